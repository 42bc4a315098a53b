#!/usr/bin/env bash
# Every speed target in one run, each figure a ratio of times measured in the
# same rounds: the whole run against the pipeline and the two passes against
# `wc -l` twice at 14M lines, the growth from 14M to 56M lines, the time per
# million lines from 1M to 56M against the figure at 14M, the spread of nine
# back-to-back runs, the peak memory beyond 24 bytes a download, and the
# shapes that cost more (30-character names, a name for every download,
# names drawn evenly rather than by popularity, names sharing their first
# eight bytes one past what a hash pass holds), and the previewer writing a
# 9999-row report to a file with -o against the same mode into a file on the
# same file system through standard output; then, in rounds of their own,
# the run with the callers' bulletin (--callers) against the plain run of
# this build on logs of 14M lines with 2,000 to 10M callers, and the memory
# the callers take; and the run with the JSON (--json) against the plain run
# on the 14M log and on a name per download.
#
#   bash bench/targets.sh [RUNS]         (default: 5 rounds after one warm-up)
#
# REFERENCE=DIR times the release build in DIR (its vorntal and
# bench/vorntal-passes, e.g. of an earlier commit) beside this tree's in the
# same rounds, prints both columns, and checks that both write the same
# TOPDOWN and transcript on every log here and on damaged logs, and the same
# VORNTAL.CFG when it is missing; SAME_AS=DIR compares against the build in
# DIR instead (a build of the commit just before a change, when the one timed
# is older). CPUS=LIST pins every timed command with taskset (e.g. CPUS=4-7),
# VORNTAL, which runs on one processor, to the first of them, so that it is not
# moved from one to another. ONLY=json runs the --json block alone (on the
# 14M log and a name per download, and with REFERENCE the comparison of those
# two logs and the damaged ones); JSON_DIR=DIR makes its run directories in
# DIR, for its figures on DIR's file system. About 13 GB of logs under /tmp,
# removed at the end;
# the logs stay in the page cache while they are timed, so give the machine
# the memory for them.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
build=${BUILD:-build-bench}
source bench/common.sh

prepare_bench targets
programs=(new)
declare -A program_of=([new]=$vorntal) passes_of=([new]=$passes)
if [ -n "${REFERENCE:-}" ]; then
  programs=(ref new)
  program_of[ref]=$(cd "$REFERENCE" && pwd)/vorntal
  passes_of[ref]=$(cd "$REFERENCE" && pwd)/bench/vorntal-passes
  same_as=$(cd "${SAME_AS:-$REFERENCE}" && pwd)/vorntal
fi
pin=() pin_one=()
if [ -n "${CPUS:-}" ]; then
  pin=(taskset -c "$CPUS")
  pin_one=(taskset -c "${CPUS%%[,-]*}")
fi

# log name: loggen's arguments
declare -A made=(
  [1M]="1000000 1 shuffled" [3.5M]="3500000 1 shuffled" [7M]="7000000 1 shuffled"
  [14M]="14000000 1 shuffled" [28M]="28000000 1 shuffled" [56M]="56000000 1 shuffled"
  [long]="14000000 1 long" [12.5M]="12500000 1 shuffled" [distinct]="12500000 1 distinct"
  [even]="12500000 1 even:625000"
  [prefix49152]="3000000 1 prefix:49152" [prefix49153]="3000000 1 prefix:49153"
)
sizes=(1M 3.5M 7M 14M 28M 56M)
timed_logs=("${sizes[@]}" long 12.5M distinct even prefix49152 prefix49153)
only=${ONLY:-}
[ "$only" != json ] || timed_logs=(14M distinct)
for log in "${timed_logs[@]}"; do
  # shellcheck disable=SC2086
  "$build/tools/vorntal-loggen" ${made[$log]} >"$tmp/$log.txt"
  for p in "${programs[@]}"; do
    run_dir "$p.$log" "$tmp/$log.txt" >/dev/null
  done
done
# The figures of the targets, one line each: what, target, then each program's.
figure() {
  local what=$1 target=$2
  shift 2
  printf '%-58s %-10s' "$what" "$target"
  for value in "$@"; do printf '%10s' "$value"; done
  echo
}

if [ "$only" != json ]; then
  for n in 49152 49153; do    # every name of the shape is in the log
    got=$(grep -a '^.D' "$tmp/prefix$n.txt" | cut -d, -f5 | LC_ALL=C sort -u | wc -l)
    [ "$got" = "$n" ] || { echo "prefix$n.txt holds $got names, not $n" >&2; exit 1; }
  done

  # The previewer's report: 9999 rows of the 1M log's names.
  view_dir=$(run_dir view "$tmp/1M.txt")
  sed -i '2s/.*/9999\r/' "$view_dir/VORNTAL.CFG"
  (cd "$view_dir" && "$vorntal" >/dev/null)
  view_modes=(terminal html ansi)
  declare -A view_flag=([terminal]="--color=always" [html]="--html" [ansi]="--ansi")

  sync    # the logs written out before anything is timed
  log14=$tmp/14M.txt
  pipeline="grep '^.D' '$log14' | cut -d, -f5 | LC_ALL=C sort | uniq -c | LC_ALL=C sort -rn | head -20"
  round() {
    for p in "${programs[@]}"; do
      for log in "${timed_logs[@]}"; do
        (cd "$tmp/$p.$log" && timed "$p.$log" "${pin_one[@]}" "${program_of[$p]}")
      done
      timed "$p.passes" "${pin_one[@]}" "${passes_of[$p]}" "$log14"
    done
    timed pipeline "${pin[@]}" sh -c "$pipeline"
    timed wc2 "${pin[@]}" sh -c "wc -l '$log14'; wc -l '$log14'"
    local mode
    for mode in "${view_modes[@]}"; do
      timed "view.$mode.stdout" "${pin_one[@]}" sh -c \
        "'$view' ${view_flag[$mode]} '$view_dir/TOPDOWN' > '$view_dir/out.stdout'"
      timed "view.$mode.o" "${pin_one[@]}" "$view" ${view_flag[$mode]} -o "$view_dir/out.o" \
        "$view_dir/TOPDOWN"
    done
  }
  round
  rm -f "$tmp"/*.times
  for ((r = 1; r <= runs; r++)); do
    round
  done
  for p in "${programs[@]}"; do    # nine whole runs back to back
    for ((r = 1; r <= 9; r++)); do
      (cd "$tmp/$p.14M" && timed "$p.spread" "${pin_one[@]}" "${program_of[$p]}")
    done
  done

  seconds() { median "$tmp/$1.times" 1; }
  downloads() { grep -ac '^.D' "$tmp/$1.txt"; }
  lines_of() { echo "${made[$1]}" | awk '{ print $1 / 1000000 }'; }

  echo "Machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)," \
    "transparent huge pages $(sed 's/.*\[\(.*\)\].*/\1/' /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo unknown)," \
    "${CPUS:+pinned to CPUs $CPUS, }medians of $runs rounds after one warm-up"
  printf '%-26s' "seconds"
  for p in "${programs[@]}"; do printf '%12s' "$p"; done
  echo
  for log in "${timed_logs[@]}" passes spread; do
    printf '%-26s' "$log"
    for p in "${programs[@]}"; do printf '%12.3f' "$(seconds "$p.$log")"; done
    echo
  done
  printf '%-26s%12.3f\n%-26s%12.3f\n' pipeline "$(seconds pipeline)" "wc -l twice" "$(seconds wc2)"

  per_million_worst() {
    local p=$1 at14 worst=0 log
    at14=$(awk -v t="$(seconds "$p.14M")" 'BEGIN { print t / 14 }')
    for log in "${sizes[@]}"; do
      worst=$(awk -v w="$worst" -v t="$(seconds "$p.$log")" -v l="$(lines_of "$log")" -v r="$at14" \
        'BEGIN { x = t / l / r; print (x > w ? x : w) }')
    done
    printf '%.2fx' "$worst"
  }
  spread() {
    sort -g "$tmp/$1.spread.times" | awk '{ v[NR] = $1 } END { printf "%.2fx", v[NR] / v[1] }'
  }
  extra_mib() {
    awk -v kb="$(median "$tmp/$1.times" 2)" -v d="$2" 'BEGIN { printf "%.1f", (kb * 1024 - 24 * d) / 1048576 }'
  }
  d14=$(downloads 14M)
  d56=$(downloads 56M)
  echo
  printf '%-58s %-10s' "figure" "target"
  for p in "${programs[@]}"; do printf '%10s' "$p"; done
  echo
  figure "whole run, the pipeline's time over VORNTAL's (14M)" "at least 7" \
    $(for p in "${programs[@]}"; do echo "$(ratio pipeline "$p.14M")x"; done)
  figure "two passes over wc -l twice (14M)" "at most 3.2" \
    $(for p in "${programs[@]}"; do echo "$(ratio "$p.passes" wc2)x"; done)
  figure "growth of the whole run from 14M to 56M lines" "at most 4.3" \
    $(for p in "${programs[@]}"; do echo "$(ratio "$p.56M" "$p.14M")x"; done)
  figure "time per million lines 1M..56M, worst over 14M's" "at most 1.25" \
    $(for p in "${programs[@]}"; do per_million_worst "$p"; echo; done)
  figure "spread of 9 back-to-back runs at 14M, slowest/fastest" "at most 1.3" \
    $(for p in "${programs[@]}"; do spread "$p"; echo; done)
  figure "peak memory beyond 24 B a download, MiB (14M)" "at most 4.5" \
    $(for p in "${programs[@]}"; do extra_mib "$p.14M" "$d14"; echo; done)
  figure "peak memory beyond 24 B a download, MiB (56M)" "at most 4.5" \
    $(for p in "${programs[@]}"; do extra_mib "$p.56M" "$d56"; echo; done)
  figure "30-character names over 8.3 names (14M lines)" "at most 1.2" \
    $(for p in "${programs[@]}"; do echo "$(ratio "$p.long" "$p.14M")x"; done)
  figure "a name per download over 625k names (12.5M lines)" "at most 1.5" \
    $(for p in "${programs[@]}"; do echo "$(ratio "$p.distinct" "$p.12.5M")x"; done)
  figure "625k names drawn evenly over drawn by popularity (12.5M)" "at most 1.1" \
    $(for p in "${programs[@]}"; do echo "$(ratio "$p.even" "$p.12.5M")x"; done)
  figure "49,153 names sharing 8 bytes over 49,152 (3M lines)" "at most 1.3" \
    $(for p in "${programs[@]}"; do echo "$(ratio "$p.prefix49153" "$p.prefix49152")x"; done)
  for mode in "${view_modes[@]}"; do
    figure "vorntal-view $mode -o over standard output (9999 rows)" "at most 1.5" \
      "$(ratio "view.$mode.o" "view.$mode.stdout")x"
  done
  echo "per million lines over 14M's, by size: $(for p in "${programs[@]}"; do
    printf '%s' "$p"
    for log in "${sizes[@]}"; do
      printf ' %s %.2f' "$log" "$(awk -v t="$(seconds "$p.$log")" -v l="$(lines_of "$log")" \
        -v t14="$(seconds "$p.14M")" 'BEGIN { print t / l / (t14 / 14) }')"
    done
    printf '; '
  done)"

  # The callers' bulletin: this build with --callers over itself without, on
  # one log per number of callers, in rounds of their own after a warm-up;
  # the peak memory beyond the plain run's per different caller.
  callers_logs=(2000 10000 100000 1000000 10000000)
  for n in "${callers_logs[@]}"; do
    "$build/tools/vorntal-loggen" 14000000 1 "callers:$n" >"$tmp/callers$n.txt"
    run_dir "callers$n" "$tmp/callers$n.txt" >/dev/null
  done
  sync
  for ((r = 0; r <= runs; r++)); do
    for n in "${callers_logs[@]}"; do
      (cd "$tmp/callers$n" && timed "plain.callers$n" "${pin_one[@]}" "$vorntal" &&
        timed "with.callers$n" "${pin_one[@]}" "$vorntal" --callers TOPUSERS)
    done
    [ "$r" -gt 0 ] || rm -f "$tmp"/plain.callers*.times "$tmp"/with.callers*.times
  done
  echo
  figure "--callers over the plain run, 2,000 callers (14M lines)" "at most 1.25" \
    "$(ratio with.callers2000 plain.callers2000)x"
  for n in "${callers_logs[@]:1}"; do
    figure "--callers over the plain run, $n callers (14M lines)" "at most 2" \
      "$(ratio "with.callers$n" "plain.callers$n")x"
  done
  different_callers=$(cut -d, -f2 "$tmp/callers10000000.txt" | LC_ALL=C sort -u | wc -l)
  echo "peak memory of --callers beyond the plain run, 10M callers: $(awk \
    -v w="$(median "$tmp/with.callers10000000.times" 2)" -v p="$(median "$tmp/plain.callers10000000.times" 2)" \
    -v n="$different_callers" 'BEGIN { printf "%.0f bytes a caller (%d callers)", (w - p) * 1024 / n, n }')"
fi

# The JSON: this build with --json over itself without, on the 14M log and on
# the log of a name per download (every name in the JSON), in rounds of their
# own after a warm-up, in run directories under $JSON_DIR (default $tmp),
# whose file system the lines name.
json_logs=(14M distinct)
json_dir=$tmp
if [ -n "${JSON_DIR:-}" ]; then
  json_dir=$(mktemp -d "$JSON_DIR/vorntal-json.XXXXXX")
  trap 'rm -rf "$tmp" "$json_dir"' EXIT
fi
for log in "${json_logs[@]}"; do
  tmp=$json_dir run_dir "json.$log" "$tmp/$log.txt" >/dev/null
done
for ((r = 0; r <= runs; r++)); do
  for log in "${json_logs[@]}"; do
    (cd "$json_dir/json.$log" && timed "plain.json.$log" "${pin_one[@]}" "$vorntal" &&
      timed "with.json.$log" "${pin_one[@]}" "$vorntal" --json stats.json)
  done
  [ "$r" -gt 0 ] || rm -f "$tmp"/plain.json.*.times "$tmp"/with.json.*.times
done
file_system=$(df -T "$json_dir" | awk 'NR == 2 { print $2 }')
echo
figure "--json over the plain run (14M lines, $file_system)" "at most 1.2" \
  "$(ratio with.json.14M plain.json.14M)x"
figure "--json over the plain run, a name per download ($file_system)" "at most 1.5" \
  "$(ratio with.json.distinct plain.json.distinct)x"

[ "${#programs[@]}" -gt 1 ] || exit 0
# Byte for byte: both builds on every log above and on damaged ones; the
# default VORNTAL.CFG of a run without one.
declare -A damaged=(
  [cut]="1000000 1 shuffled 1" [bad]="1000000 1 shuffled 5%" [updown]="1000000 1 updown"
  [updown_cut]="1000000 1 updown 1" [colliding]="1000000 1 colliding"
)
for log in "${!damaged[@]}"; do
  # shellcheck disable=SC2086
  "$build/tools/vorntal-loggen" ${damaged[$log]} >"$tmp/$log.txt"
done
echo
different=0
program_of[same]=$same_as
for log in "${timed_logs[@]}" "${!damaged[@]}"; do
  for p in same new; do
    run_dir "same.$p.$log" "$tmp/$log.txt" >/dev/null
    (cd "$tmp/same.$p.$log" && "${program_of[$p]}" >transcript)
  done
  for file in TOPDOWN transcript; do
    if ! cmp -s "$tmp/same.same.$log/$file" "$tmp/same.new.$log/$file"; then
      echo "$file DIFFERS on the $log log"
      different=1
    fi
  done
done
for p in same new; do
  mkdir "$tmp/default.$p"
  cp "$tmp/${timed_logs[0]}.txt" "$tmp/default.$p/DOWNLOAD.TXT"
  (cd "$tmp/default.$p" && "${program_of[$p]}" >transcript)
done
for file in VORNTAL.CFG TOPDOWN transcript; do
  if ! cmp -s "$tmp/default.same/$file" "$tmp/default.new/$file"; then
    echo "$file DIFFERS in the run without VORNTAL.CFG"
    different=1
  fi
done
[ "$different" = 0 ] && echo "TOPDOWN, transcript and VORNTAL.CFG: identical to those of $same_as on" \
  "every log (${timed_logs[*]} ${!damaged[*]})"
exit "$different"
