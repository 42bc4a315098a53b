#!/usr/bin/env bash
# Fuzzes whole VORNTAL runs: libFuzzer feeds arbitrary configuration and log
# bytes to the program's own functions, built with AddressSanitizer and
# UndefinedBehaviorSanitizer, starting from the seeds in fuzz/corpus. Any
# finding (a crash, a sanitizer report, a broken rule, a run over 10 s)
# fails the script; the input that caused it is left in the build directory.
#
#   bash tools/fuzz.sh                 the CI session: 120 seconds
#   bash tools/fuzz.sh 3600            an hour
#   bash tools/fuzz.sh 3600 -fork=8    an hour on eight cores (any further
#                                      arguments go to libFuzzer)
#
# A session runs one fuzzing process per core, up to four.
#
# The build directory is build-fuzz (VORNTAL_FUZZ_BUILD names another one);
# inputs that reach new code are kept in its corpus/ for the next session.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-120}
shift || true
dir=${VORNTAL_FUZZ_BUILD:-build-fuzz}

# clang with its libFuzzer runtime (Debian: clang and libclang-rt-14-dev).
have_libfuzzer() {
  local probe
  probe=$(mktemp -d)
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }' \
    >"$probe/probe.cpp"
  clang++ -fsanitize=fuzzer "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1
  local ok=$?
  rm -rf "$probe"
  return $ok
}
source tools/packages.sh
have_libfuzzer || install_packages clang libclang-rt-14-dev

cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DVORNTAL_FUZZ=ON -DVORNTAL_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" --target vorntal_fuzz -j"$(nproc)"

rm -rf "$dir/findings"
mkdir -p "$dir/corpus" "$dir/findings"
# Absolute paths throughout: each run works in a scratch directory of its own.
out=$(cd "$dir" && pwd)
log="$out/fuzz.log"
workers=$(nproc)
[ "$workers" -gt 4 ] && workers=4
fork=()
[ "$workers" -gt 1 ] && fork=(-fork="$workers")
# The runs' scratch directories, removed after the session (libFuzzer ends
# its worker processes without letting them clean up).
VORNTAL_FUZZ_SCRATCH=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
export VORNTAL_FUZZ_SCRATCH
trap 'rm -rf "$VORNTAL_FUZZ_SCRATCH"' EXIT
status=0
ASAN_OPTIONS=detect_leaks=1 "$out/fuzz/vorntal_fuzz" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
  -dict="$root/fuzz/vorntal.dict" -artifact_prefix="$out/findings/" \
  -print_final_stats=1 "${fork[@]}" "$@" "$out/corpus" "$root/fuzz/corpus" 2>"$log" || status=$?

runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
if [ -z "$runs" ]; then
  runs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#' || true)
fi
if [ "$status" -ne 0 ] || ls "$dir/findings" | grep -q .; then
  tail -n 60 "$log"
  echo "fuzz: FINDING after ${runs:-?} inputs; input(s) in $dir/findings, full log in $dir/fuzz.log"
  exit 1
fi
echo "fuzz: ${runs:-?} inputs in ${seconds} s, no finding (corpus: $(ls "$dir/corpus" | wc -l) kept inputs)"
