#!/usr/bin/env bash
# Whole-run comparison: VORNTAL against what a sysop would run instead, on one
# generated log, all timed in the same session with /usr/bin/time -v.
#
#   bash bench/whole-run.sh [LINES [RUNS]]      (defaults: 14000000 lines, 5 runs)
#
# Builds VORNTAL (Release) in $BUILD (default build-bench) and, for the
# comparison of reports, a build that merges every table through the name
# quicksort in $BUILD-exact. Writes a shuffled log and an up-down one (names
# rising, then falling) of LINES lines under /tmp, removed at the end. Each
# round, after one warm-up round, times in turn:
#   vorntal          the whole run on the shuffled log
#   vorntal updown   the whole run on the up-down log
#   passes           the counting and parsing passes alone (bench/passes.cpp)
#   pipeline         grep '^.D' | cut -d, -f5 | sort | uniq -c | sort -rn | head
#   wc -l            the log read once, and twice (the floor for two passes)
# then prints the medians (wall time, peak memory of the largest process),
# the ratios against the targets, and whether both runs' TOPDOWN files are
# byte for byte those of the quicksort build. Up-down logs are too slow for
# the quicksort beyond a few hundred thousand lines, so above 400000 lines
# the quicksort build reads a shuffled copy of the up-down log: the same
# downloads, hence the same report.
set -euo pipefail
cd "$(dirname "$0")/.."
lines=${1:-14000000}
runs=${2:-5}
build=${BUILD:-build-bench}
source bench/common.sh

prepare_bench whole-run
"$build/tools/vorntal-loggen" "$lines" 1 shuffled >"$tmp/shuffled.txt"
"$build/tools/vorntal-loggen" "$lines" 1 updown >"$tmp/updown.txt"

fast_dir=$(run_dir fast "$tmp/shuffled.txt")
updown_dir=$(run_dir updown "$tmp/updown.txt")

pipeline="grep '^.D' '$tmp/shuffled.txt' | cut -d, -f5 | LC_ALL=C sort | uniq -c | LC_ALL=C sort -rn | head -20"
round() {
  (cd "$fast_dir" && timed vorntal "$vorntal")
  (cd "$updown_dir" && timed updown "$vorntal")
  timed passes "$passes" "$tmp/shuffled.txt"
  timed pipeline sh -c "$pipeline"
  timed wc1 wc -l "$tmp/shuffled.txt"
  timed wc2 sh -c "wc -l '$tmp/shuffled.txt'; wc -l '$tmp/shuffled.txt'"
}
round
rm -f "$tmp"/*.times
for ((r = 1; r <= runs; r++)); do
  round
done

downloads=$(cd "$fast_dir" && "$vorntal" | tr -d '\b' | awk '/^Downloads :/ { print $3 }')
cp "$fast_dir/TOPDOWN" "$tmp/fast.TOPDOWN"
(cd "$updown_dir" && "$vorntal" >/dev/null && cp TOPDOWN "$tmp/updown.TOPDOWN")
exact_dir=$(run_dir exact "$tmp/shuffled.txt")
(cd "$exact_dir" && "$exact" >/dev/null)
if [ "$lines" -le 400000 ]; then
  exact_updown_dir=$(run_dir exact-updown "$tmp/updown.txt")
  updown_reference="the up-down log itself"
else
  awk 'BEGIN { srand(1) } { printf "%.12f\t%s\n", rand(), $0 }' "$tmp/updown.txt" |
    LC_ALL=C sort -k1,1 | cut -f2- >"$tmp/updown-shuffled.txt"
  exact_updown_dir=$(run_dir exact-updown "$tmp/updown-shuffled.txt")
  updown_reference="a shuffled copy of the up-down log"
fi
(cd "$exact_updown_dir" && "$exact" >/dev/null)

echo "Log: $lines lines, $downloads downloads, $(($(stat -c %s "$tmp/shuffled.txt") / 1000000)) MB;" \
  "$(nproc) cores; medians of $runs runs after one warm-up"
printf '%-48s %8s %10s\n' "command" "seconds" "peak MiB"
for name in vorntal updown passes pipeline wc1 wc2; do
  case $name in
    vorntal) what="vorntal (shuffled log)" ;;
    updown) what="vorntal (up-down log)" ;;
    passes) what="vorntal's two passes alone" ;;
    pipeline) what="grep | cut | sort | uniq -c | sort -rn | head" ;;
    wc1) what="wc -l once" ;;
    wc2) what="wc -l twice" ;;
  esac
  printf '%-48s %8.2f %10.1f\n' "$what" "$(median "$tmp/$name.times" 1)" \
    "$(echo "$(median "$tmp/$name.times" 2)" | awk '{ print $1 / 1024 }')"
done

peak_kb=$(median "$tmp/vorntal.times" 2)
limit_kb=$(awk -v d="$downloads" 'BEGIN { printf "%d", (24 * d + 32 * 1048576) / 1024 }')
echo
echo "pipeline / vorntal:            $(ratio pipeline vorntal)x faster   (target: at least 5x)"
echo "two passes / wc -l once:       $(ratio passes wc1)x            (target: at most 6x)"
echo "two passes / wc -l twice:      $(ratio passes wc2)x"
echo "up-down / shuffled log:        $(ratio updown vorntal)x            (target: at most 2x)"
echo "vorntal peak memory:           $((peak_kb / 1024)) MiB of $((limit_kb / 1024)) MiB allowed" \
  "(24 bytes a download + 32 MiB): $(awk -v p="$peak_kb" -v l="$limit_kb" \
  'BEGIN { print (p <= l ? "within" : "OVER") }')"
echo "TOPDOWN, shuffled log:         $(same "$tmp/fast.TOPDOWN" "$exact_dir/TOPDOWN") to the quicksort build's"
echo "TOPDOWN, up-down log:          $(same "$tmp/updown.TOPDOWN" "$exact_updown_dir/TOPDOWN")" \
  "to the quicksort build's on $updown_reference"
