#!/usr/bin/env bash
# Builds VORNTAL and runs every test. With --sanitize the build and the run
# use AddressSanitizer and UndefinedBehaviorSanitizer, and any report fails.
# What the tests need beyond the compiler is installed when it is missing
# (Debian packages): GoogleTest; mandoc and man-db (groff) to lint the
# manual pages and lay them out 80 columns wide, with col from
# bsdextrautils; lintian for the Debian package; strace to count the
# previewer's writes; ansilove; python3 to parse the JSON.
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
source tools/packages.sh
tools=()
command -v mandoc >/dev/null || tools+=(mandoc)
command -v man >/dev/null || tools+=(man-db)
command -v col >/dev/null || tools+=(bsdextrautils)
command -v lintian >/dev/null || tools+=(lintian)
command -v strace >/dev/null || tools+=(strace)
# Every JSON the suite writes is read back by Python's json module.
command -v python3 >/dev/null || tools+=(python3)
install_packages "${tools[@]}"
# What the tests draw and look with (Debian packages): ansilove draws
# TOPDOWN as callers see it (the report tests, the previewer's ANSI twin);
# the previewer's --png needs its library, its web page Chromium and the
# font the page asks for; ImageMagick reads the pictures. A test whose tool
# is missing says so and is skipped.
need=()
[ -f /usr/include/ansilove.h ] || need+=(libansilove-dev)
command -v ansilove >/dev/null || need+=(ansilove)
command -v chromium >/dev/null || need+=(chromium)
[ -f /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf ] || need+=(fonts-dejavu-core)
# (a convert elsewhere on PATH may be a stand-in, not ImageMagick)
[ -x /usr/bin/convert ] || need+=(imagemagick)
install_packages "${need[@]}" || echo "could not install ${need[*]}: the tests that need them are skipped"
if ! cmake -S . -B "$dir" "${flags[@]}" >/dev/null 2>&1; then
  install_packages libgtest-dev
  cmake -S . -B "$dir" "${flags[@]}" >/dev/null
fi
cmake --build "$dir" -j"$(nproc)"
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)"
