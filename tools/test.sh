#!/usr/bin/env bash
# Builds VORNTAL and runs every test. With --sanitize the build and the run
# use AddressSanitizer and UndefinedBehaviorSanitizer, and any report fails.
# The tests need GoogleTest: the script installs it (Debian: libgtest-dev)
# when it is missing, and stops if it still cannot be found.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
flags=(-DVORNTAL_TESTS=ON)
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-sanitize
  flags+=(-DVORNTAL_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
if ! cmake -S . -B "$dir" "${flags[@]}" >/dev/null 2>&1; then
  if command -v apt-get >/dev/null; then
    echo "installing libgtest-dev"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends libgtest-dev >/dev/null
  fi
  cmake -S . -B "$dir" "${flags[@]}" >/dev/null
fi
cmake --build "$dir" -j"$(nproc)"
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)"
