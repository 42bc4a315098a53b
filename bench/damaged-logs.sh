#!/usr/bin/env bash
# Damaged and hostile logs against their clean counterparts: a log with one
# line cut short, one with 5% of its lines cut short, an up-down log (names
# rising, then falling) with one line cut short, and a log whose names are
# crafted to fall in one slot of an unseeded name hash. Each damaged log is
# the clean one with only that changed (tools/loggen.cpp), so the ratio of
# their times is what the damage costs; the target is at most 1.5.
#
#   bash bench/damaged-logs.sh [LINES [RUNS]]    (defaults: 1000000 lines, 7 runs)
#
# Builds VORNTAL (Release) in $BUILD (default build-bench) and the build that
# merges every table through the name quicksort in $BUILD-exact. Each round,
# after one warm-up round, times VORNTAL once on every log, from the page
# cache; then it prints the medians, the ratios, how many of the counted
# downloads the parsing pass stored (bench/passes.cpp), and whether each
# damaged log's TOPDOWN is byte for byte the quicksort build's on the same
# log. The quicksort needs about a minute on the damaged up-down log of a
# million lines (its time grows with the square of the table there).
set -euo pipefail
cd "$(dirname "$0")/.."
lines=${1:-1000000}
runs=${2:-7}
build=${BUILD:-build-bench}
source bench/common.sh

prepare_bench damaged-logs
# name: loggen's order and damage
declare -A made=(
  [clean]="shuffled" [cut]="shuffled 1" [bad]="shuffled 5%"
  [updown]="updown" [updown_cut]="updown 1" [colliding]="colliding"
)
logs=(clean cut bad updown updown_cut colliding)
for name in "${logs[@]}"; do
  # shellcheck disable=SC2086
  "$build/tools/vorntal-loggen" "$lines" 1 ${made[$name]} >"$tmp/$name.txt"
  run_dir "$name" "$tmp/$name.txt" >/dev/null
done

round() {
  for name in "${logs[@]}"; do
    (cd "$tmp/$name" && timed "$name" "$vorntal")
  done
}
round
rm -f "$tmp"/*.times
for ((r = 1; r <= runs; r++)); do
  round
done

echo "Logs of $lines lines; $(nproc) cores; medians of $runs runs after one warm-up"
printf '%-40s %8s %10s   %s\n' "log" "seconds" "peak MiB" "downloads stored / counted"
for name in "${logs[@]}"; do
  case $name in
    clean) what="shuffled" ;;
    cut) what="shuffled, one line cut short" ;;
    bad) what="shuffled, 5% of lines cut short" ;;
    updown) what="up-down" ;;
    updown_cut) what="up-down, one line cut short" ;;
    colliding) what="shuffled, colliding names" ;;
  esac
  stored=$("$passes" "$tmp/$name.txt" 2>&1 >/dev/null | awk '{ gsub(",", ""); print $6 " / " $2 }')
  printf '%-40s %8.3f %10.1f   %s\n' "$what" "$(median "$tmp/$name.times" 1)" \
    "$(echo "$(median "$tmp/$name.times" 2)" | awk '{ print $1 / 1024 }')" "$stored"
done

echo
for pair in "cut clean" "bad clean" "updown_cut updown" "colliding clean"; do
  set -- $pair
  r=$(ratio "$1" "$2")
  printf '%-28s %6sx   (target: at most 1.5x) %s\n' "$1 / $2:" "$r" \
    "$(awk -v r="$r" 'BEGIN { print (r <= 1.5 ? "met" : "MISSED") }')"
done

echo
for name in cut bad updown_cut colliding; do
  cp "$tmp/$name/TOPDOWN" "$tmp/$name.TOPDOWN"
  (cd "$tmp/$name" && "$exact" >/dev/null)
  printf '%-28s %s\n' "TOPDOWN, $name:" "$(same "$tmp/$name.TOPDOWN" "$tmp/$name/TOPDOWN") to the quicksort build's"
done
