# Shell helpers shared by the whole-run benchmarks (sourced, not run). The
# caller sets $build (the build directory) and calls prepare_bench first.

# prepare_bench NAME: a Release build of vorntal, the log generator and
# vorntal-passes (and the previewer) in $build, and in $build-exact a build of
# vorntal that merges every table through the name quicksort, whose reports
# the faster merge must match byte for byte; sets $vorntal, $view, $exact and
# $passes to them
# and $tmp to a new scratch directory, removed when the script ends.
prepare_bench() {
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake -S . -B "$build-exact" -DCMAKE_BUILD_TYPE=Release -DVORNTAL_EXACT_NAME_SORT=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" --target vorntal vorntal-view vorntal-loggen vorntal-passes >/dev/null
  cmake --build "$build-exact" -j"$(nproc)" --target vorntal >/dev/null
  vorntal=$PWD/$build/vorntal
  view=$PWD/$build/view/vorntal-view
  exact=$PWD/$build-exact/vorntal
  passes=$PWD/$build/bench/vorntal-passes
  tmp=$(mktemp -d "/tmp/vorntal-$1.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
}

# run_dir NAME LOG: a directory for runs of VORNTAL, with a configuration
# naming LOG; prints its path.
run_dir() {
  mkdir -p "$tmp/$1"
  printf '%s\r\n20\r\nBLUE\r\nBLUE WHITE\r\nBLUE YELLOW\r\nBLUE BRED\r\n' "$2" >"$tmp/$1/VORNTAL.CFG"
  echo "$tmp/$1"
}

# timed NAME COMMAND...: one run, its output dropped; appends "seconds
# kilobytes" to $tmp/NAME.times: the wall time by date (finer than time's
# hundredths), the peak memory by /usr/bin/time -v.
timed() {
  local name=$1 start end
  shift
  start=$(date +%s.%N)
  /usr/bin/time -v -o "$tmp/time.out" "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" '/Maximum resident set size/ { kb = $NF }
       END { printf "%.4f %d\n", e - s, kb }' "$tmp/time.out" >>"$tmp/$name.times"
}

# median FILE COLUMN
median() {
  sort -g -k"$2,$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'
}

# ratio A B: median time of A over median time of B.
ratio() {
  awk -v a="$(median "$tmp/$1.times" 1)" -v b="$(median "$tmp/$2.times" 1)" \
    'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'
}

same() { cmp -s "$1" "$2" && echo "identical" || echo "DIFFERENT"; }
