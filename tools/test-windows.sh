#!/usr/bin/env bash
# Cross-builds VORNTAL.EXE with MinGW-w64 and tests it under Wine: every case
# below runs the Linux build and the Windows build in fresh directories over
# the same files, and the two must leave the same transcript, exit status,
# TOPDOWN and VORNTAL.CFG, byte for byte (the date on TOPDOWN's first line
# must be today's on both). Then a Windows program stands in for the BBS and
# opens the log for appending and TOPDOWN for reading while a run holds them.
# Installs the cross compiler and Wine (Debian packages) when they are missing.
# Last, the whole test suite runs again with VORNTAL.EXE making every run.
# Build directories: $VORNTAL_WIN_BUILD (build-windows, and its -suite for the
# suite) and $VORNTAL_LINUX_BUILD (build); Wine prefixes
# $VORNTAL_WINE_PREFIXES-UID (/tmp/vorntal-wine-CHECKSUM-UID, one per checkout).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
win=$root/${VORNTAL_WIN_BUILD:-build-windows}
linux=$root/${VORNTAL_LINUX_BUILD:-build}

need=()
command -v x86_64-w64-mingw32-g++ >/dev/null || need+=(g++-mingw-w64-x86-64)
command -v wine >/dev/null && [ -x /usr/lib/wine/wine64 ] || need+=(wine wine64)
# Wine's preloader, which Debian only suggests. wine64 is a program at a fixed
# address, 0x7d000000, and the kernel starts its heap anywhere in the
# gigabyte above it; Wine needs addresses in that gigabyte for itself
# (0x7ffe0000, the shared user data). The preloader holds them before the
# heap can take them; without it, a start now and then finds its heap there
# and ends at once with status 1 ("failed to map the shared user data", with
# Wine's messages on), or Wine maps over the heap and the loader finds its
# list of libraries broken at exit ("Inconsistency detected by ld.so",
# status 127). A run of this script starts Wine some 350 times.
[ -x /usr/lib/wine/wine64-preloader ] || need+=(wine64-preloader)
source tools/packages.sh
install_packages "${need[@]}"

cmake -S . -B "$win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DVORNTAL_TESTS=OFF >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win/CMakeCache.txt")
cmake --build "$win" -j"$(nproc)"
x86_64-w64-mingw32-g++ -std=c++17 -O2 -Wall -Wextra -static tests/windows/sharing.cpp \
  -o "$win/sharing.exe"
cmake -S . -B "$linux" >/dev/null
cmake --build "$linux" -j"$(nproc)" --target vorntal vorntal-view

export WINEDEBUG=-all
# One Wine prefix per user, named $VORNTAL_WINE_PREFIXES-UID: runs of this
# script at the same time on one machine need prefixes of their own, since
# each run starts and stops its prefixes' wine servers. By default each
# checkout has its own, so two clones tested at once do not collide. A
# WINEPREFIX set outside is not used: the script makes C:\BBS in its prefix.
prefixes=${VORNTAL_WINE_PREFIXES:-/tmp/vorntal-wine-$(pwd | cksum | cut -d' ' -f1)}
export WINEPREFIX=$prefixes-$(id -u)
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }

# Each prefix has one wine server from its first run to the end of the
# script, with the Windows system processes (services.exe, rpcss.exe and
# the others) started beside it here, writing to /dev/null. Left to itself,
# a server stops its system processes a second after its last program ends
# and exits three seconds later, and the next program starts them again:
# they then hold that program's standard error. A test reads a run's output
# until every writer has closed it, so each such run took five seconds (a
# test of sixty runs, minutes), its next run met the server going away, and
# a system process that lost its server wrote "wine client error" into a
# run's standard error. A server started with -p stays until it is stopped;
# one left by an earlier run of the script that was killed is stopped first.
start_wine_server() {
  wineserver -k 2>/dev/null || true
  wineserver -w
  wineserver -p </dev/null >/dev/null 2>&1 || { echo "cannot start a wine server for $WINEPREFIX" >&2; return 1; }
  wine cmd /c exit </dev/null >/dev/null 2>&1   # builds the prefix the first time (some seconds)
}
stop_wine_servers() {
  wineserver -k
  [ "$(id -u)" != 0 ] || as_nobody env WINEPREFIX="$prefixes-65534" wineserver -k
} </dev/null >/dev/null 2>&1
mkdir -p "$WINEPREFIX"
start_wine_server

work=$(mktemp -d /tmp/vorntal-windows-XXXXXX)
trap 'rm -rf "$work"; [ "$(readlink "$WINEPREFIX/drive_c/BBS")" != "$work/bbs" ] || rm -f "$WINEPREFIX/drive_c/BBS"; stop_wine_servers || true' EXIT
passed=0
failed=0

crlf() { printf '%s\r\n' "$@"; }
default_config() { crlf DOWNLOAD.TXT 20 BLUE "BLUE WHITE" "BLUE YELLOW" "BLUE BRED" >VORNTAL.CFG; }
log_line() { printf '[%s],%s,12-01-2026,19:02,%s,Z,0,%s\r\n' "$1" "$2" "$3" "$4"; }

# ---------------------------------------------------------------- cases
# Each case_NAME fills the current (empty) directory with the files of a run.

case_first_run() { :; }
case_sample_log() { cp "$root/examples/DOWNLOAD.TXT" .; }
case_config_by_path() {
  mkdir logs
  cp "$root/examples/DOWNLOAD.TXT" logs/DL.TXT
  crlf logs/DL.TXT "" 5 blue "bred bwhite" "green byellow" "Black bcyan" >VORNTAL.CFG
}
case_odd_config() {
  cp "$root/examples/DOWNLOAD.TXT" .
  printf 'DOWNLOAD.TXT\n12345\n\nbgrey\ncyan magenta NOSUCHCOLOURNAME yellow red\r\n\x1ajunk' >VORNTAL.CFG
}
case_unix_log_with_ctrl_z() {
  default_config
  {
    printf '[D],Ann,12-01-2026,19:02,A.ZIP,Z,0,100\n'
    printf '[U],Ann,12-01-2026,19:03,UP.ZIP,Z,0,50\n\n'
    printf 'X\n[D],hidden,12-01-2026,19:04,B.ZIP,Z,0,200\n'
    printf '[D],Bob,12-01-2026,19:05,TWELVECHARS1,Z,0,300   \n'
    printf '[D],Bob,12-01-2026,19:06,FAR_TOO_LONG_A_NAME.ZIP,Z,0,400\n'
    printf '[D],Eve,12-01-2026,19:07,C@X1F\x07.ZIP,Z,0,9999999\n'
    printf '[D],short\n[D],Cy,12-01-2026,19:08,A.ZIP,Z,0,\n\n'
    printf '[D],Dee,12-01-2026,19:09,a.zip,Z,0,5\x1a[D],after,12-01-2026,19:10,Z.ZIP,Z,0,1\n'
  } >DOWNLOAD.TXT
}
case_no_uploads() {
  default_config
  log_line D Ann A.ZIP 100 >DOWNLOAD.TXT
  log_line D Bob B.ZIP 200 >>DOWNLOAD.TXT
}
case_ratio_rounding() {
  default_config
  { log_line D Ann A.ZIP 240; for n in 1 2 3 4 5 6 7 8; do log_line U Ann "U$n.ZIP" 1; done; } >DOWNLOAD.TXT
}
case_no_downloads() {
  default_config
  log_line U Ann UP.ZIP 100 >DOWNLOAD.TXT
}
case_no_log() { default_config; }
case_log_is_report() {
  crlf ./TOPDOWN 20 BLUE "BLUE WHITE" "BLUE YELLOW" "BLUE BRED" >VORNTAL.CFG
  log_line D Ann A.ZIP 100 >TOPDOWN
}
case_ranking_ties() {
  crlf DOWNLOAD.TXT 150 BLUE "BLUE BWHITE" "BLUE YELLOW" "BLUE BRED" >VORNTAL.CFG
  awk 'BEGIN { for (i = 0; i < 4000; i++)
         printf "[%s],Caller %d,12-01-2026,19:02,F%04d.ZIP,Z,0,%d\r\n",
                (i % 11 == 0 ? "U" : "D"), i % 37, (i * 7919) % 613 % (1 + i % 97), 300 + i % 2900 }' \
    >DOWNLOAD.TXT
}
# A log past 4 GiB: one long line of NUL bytes (sparse, so it costs no disk),
# then real records, so both passes must read across the 32-bit offsets.
case_log_past_4gib() {
  default_config
  truncate -s 4400000000 DOWNLOAD.TXT
  { printf '\r\n'; log_line D Ann A.ZIP 100; log_line D Bob A.ZIP 300; log_line U Bob U.ZIP 9; } \
    >>DOWNLOAD.TXT
}

# ---------------------------------------------------------------- running

report() {
  if [ "$1" = ok ]; then
    passed=$((passed + 1))
    echo "ok: $2"
  else
    failed=$((failed + 1))
    echo "FAILED: $2"
  fi
}

# run_in DIR COMMAND...: runs a build in DIR, leaving stdout and the exit
# status beside DIR.
run_in() {
  local dir=$1
  shift
  local status=0
  (cd "$dir" && "$@" </dev/null >"$dir.out" 2>"$dir.err") || status=$?
  echo "$status" >"$dir.status"
}

# The date on TOPDOWN's first line becomes DATE when it is one of the days
# the runs were made on; any other date is left to fail the comparison.
blank_date() {
  local file=$1/TOPDOWN day
  [ -f "$file" ] || return 0
  for day in "${days[@]}"; do
    LC_ALL=C sed -i "1s#File Stats for $day #File Stats for DATE #" "$file"
  done
}

same_results() {
  local a=$1 b=$2 name
  cmp -s "$a.out" "$b.out" || { echo "  transcripts differ:"; diff <(cat -A "$a.out") <(cat -A "$b.out") | head -20; return 1; }
  cmp -s "$a.status" "$b.status" || { echo "  exit status $(cat "$a.status") and $(cat "$b.status")"; return 1; }
  [ "$(cat "$a.status")" = 0 ] || { echo "  exit status $(cat "$a.status")"; return 1; }
  for name in TOPDOWN VORNTAL.CFG; do
    if [ -e "$a/$name" ] || [ -e "$b/$name" ]; then
      cmp "$a/$name" "$b/$name" || { diff <(cat -A "$a/$name") <(cat -A "$b/$name") | head -20; return 1; }
    fi
  done
}

compare_case() {
  local name=$1 a=$work/$1.linux b=$work/$1.windows
  mkdir "$a" "$b"
  (cd "$a" && "case_$name")
  (cd "$b" && "case_$name")
  days=("$(date +%-m/%-d/%Y)")
  run_in "$a" "$linux/vorntal"
  run_in "$b" wine "$win/VORNTAL.EXE"
  days+=("$(date +%-m/%-d/%Y)")
  blank_date "$a"
  blank_date "$b"
  if same_results "$a" "$b"; then report ok "$name"; else report failed "$name"; fi
  rm -rf "$a" "$b"
}

for name in $(declare -F | sed -n 's/^declare -f case_//p'); do
  compare_case "$name"
done

# The sample report looks the same in the Windows build of the previewer, in
# every mode and written through -o over an older file; its --png says in one
# line that the build cannot draw. The ANSI files' SAUCE records hold the day
# each was made (the 8 bytes 46 from the end), which two runs astride
# midnight do not share.
mkdir "$work/view"
(cd "$work/view" && case_sample_log && "$linux/vorntal" >/dev/null)
view=ok
without_date() { head -c -46 "$1"; tail -c 38 "$1"; }
same_view() {
  if [ "$mode" = --ansi ]; then cmp -s <(without_date "$1") <(without_date "$2"); else cmp -s "$1" "$2"; fi
}
for mode in "" --color=always --html --ansi; do
  "$linux/view/vorntal-view" $mode "$work/view/TOPDOWN" >"$work/view/linux.txt"
  echo "last night" >"$work/view/windows.txt"
  (cd "$work/view" && wine "$win/view/vorntal-view.exe" $mode -o windows.txt TOPDOWN \
    </dev/null >/dev/null 2>&1) || true
  same_view "$work/view/linux.txt" "$work/view/windows.txt" || { echo "  vorntal-view $mode differs"; view=failed; }
done
png=$(cd "$work/view" && { wine "$win/view/vorntal-view.exe" --png top.png TOPDOWN </dev/null 2>&1; echo "status $?"; } | tr -d '\r')
[ "$png" = "$(printf 'vorntal-view: this build has no PNG support\nstatus 1')" ] || { echo "  --png: $png"; view=failed; }
report "$view" "vorntal-view"

# "/?" is the Windows build's third help word: usage, and nothing written.
# Both programs' help sends the sysop to README.TXT, not to a manual page.
mkdir "$work/help"
if (cd "$work/help" && wine "$win/VORNTAL.EXE" '/?' </dev/null >../help.out 2>/dev/null) &&
  grep -q '^Usage: vorntal' "$work/help.out" && grep -q -- 'as /? does' "$work/help.out" &&
  grep -q 'More in README\.TXT\.' "$work/help.out" &&
  wine "$win/view/vorntal-view.exe" '/?' </dev/null 2>/dev/null | grep -q 'More in README\.TXT\.' &&
  ! grep -q 'manual' "$work/help.out" && [ -z "$(ls -A "$work/help")" ]; then
  report ok "help word /?"
else
  report failed "help word /?"
fi

# /Q and /CHECK, in any letter case, are -q and --check; another / word is
# the event's own and ignored. Each runs over the sample in a folder of its
# own: /q prints nothing and writes TOPDOWN, /Check ends on the line of a
# run that would write it and writes nothing, /NODE1 makes a whole run.
slash_words() {
  local word dir
  for word in /q /Q /Check /CHECK /NODE1; do
    dir=$work/slash${word//\//-}
    mkdir "$dir"
    cp examples/DOWNLOAD.TXT examples/VORNTAL.CFG "$dir/"
    run_in "$dir" wine "$win/VORNTAL.EXE" "$word"
    [ "$(cat "$dir.status")" = 0 ] || { echo "  $word: exit status $(cat "$dir.status")"; return 1; }
    case $word in
    /[qQ])
      [ ! -s "$dir.out" ] && [ ! -s "$dir.err" ] && [ -f "$dir/TOPDOWN" ] ||
        { echo "  $word: not a quiet run"; return 1; } ;;
    /[cC]*)
      [ "$(tail -n 1 "$dir.out" | tr -d '\r')" = "A run here would write TOPDOWN." ] &&
        [ ! -e "$dir/TOPDOWN" ] || { echo "  $word: not a check"; return 1; } ;;
    *)
      grep -q 'Writing Reports to disk' "$dir.out" && [ -f "$dir/TOPDOWN" ] ||
        { echo "  $word: not a whole run"; return 1; } ;;
    esac
  done
}
if slash_words; then report ok "/Q and /CHECK"; else report failed "/Q and /CHECK"; fi

mkdir "$work/sharing"
if (cd "$work/sharing" && wine "$win/sharing.exe" "$(winepath -w "$win/VORNTAL.EXE")" </dev/null | sed 's/^/  /'; exit "${PIPESTATUS[0]}"); then
  report ok "sharing with the BBS"
else
  report failed "sharing with the BBS"
fi

# The Windows zip holds the two programs, the licence, the README and the
# sample files, and runs as unpacked, on the sample log with its VORNTAL.CFG.
(cd "$win" && cpack -G ZIP -B "$work/zip" >/dev/null)
mkdir "$work/unzipped"
(cd "$work/unzipped" && cmake -E tar xf "$work/zip/vorntal-$version-windows.zip")
cp examples/DOWNLOAD.TXT "$work/unzipped/"
if [ "$(cd "$work/zip" && cmake -E tar tf vorntal-$version-windows.zip | LC_ALL=C sort | tr '\n' ' ')" = \
  "EVENT.BAT LICENSE.TXT NIGHTLY.BAT README.TXT VORNTAL.CFG VORNTAL.EXE vorntal-view.exe " ] &&
  (cd "$work/unzipped" && wine VORNTAL.EXE </dev/null 2>/dev/null | grep -q 'Writing Reports to disk') &&
  [ "$(wine "$work/unzipped/vorntal-view.exe" --version </dev/null 2>/dev/null | tr -d '\r')" = "vorntal-view $version" ]; then
  report ok "Windows zip"
else
  report failed "Windows zip"
fi

# The zip's README.TXT and LICENSE.TXT are for TYPE and Notepad: ASCII,
# every line ending in CR LF (no bare LF, no other CR), none wider than 79
# columns.
dos_text_fault() {
  local file=$1
  [ -s "$file" ] || { echo "empty or missing"; return; }
  [ "$(LC_ALL=C tr -d '\r\n\040-\176' <"$file" | wc -c)" = 0 ] || echo "bytes other than ASCII text"
  [ "$(LC_ALL=C grep -vc $'\r$' "$file")" = 0 ] || echo "lines without CR LF"
  [ "$(tail -c 1 "$file" | od -An -c | tr -d ' ')" = '\n' ] || echo "a last line without CR LF"
  [ "$(LC_ALL=C sed 's/\r$//' "$file" | tr -dc '\r' | wc -c)" = 0 ] || echo "a CR inside a line"
  [ "$(LC_ALL=C sed 's/\r$//' "$file" | awk 'length > 79' | wc -l)" = 0 ] || echo "lines wider than 79 columns"
}
for text in README.TXT LICENSE.TXT; do
  fault=$(dos_text_fault "$work/unzipped/$text")
  if [ -z "$fault" ]; then report ok "$text"; else echo "  $text: $fault"; report failed "$text"; fi
done

# A C:\BBS for one batch's test: the batch BATCH in a start folder of its
# own ($start), the sample log, its VORNTAL.CFG and VORNTAL.EXE in $bbs_dir,
# a Linux run of the same files in $linux_run, and the day in $days. C:\BBS
# is a link to $bbs_dir, made for this test only; a C:\BBS the prefix
# already has is left alone and the test fails.
prepare_bbs() {
  local name=$1 batch=$2
  bbs=$WINEPREFIX/drive_c/BBS start=$work/$name linux_run=$work/$name.linux bbs_dir=$work/$name-bbs
  [ ! -e "$bbs" ] && [ ! -L "$bbs" ] || { echo "  $bbs exists: not touched"; return 1; }
  mkdir "$start" "$bbs_dir" "$linux_run"
  cp "examples/$batch" "$start/"
  cp examples/DOWNLOAD.TXT examples/VORNTAL.CFG "$bbs_dir/"
  cp examples/DOWNLOAD.TXT examples/VORNTAL.CFG "$linux_run/"
  cp "$win/VORNTAL.EXE" "$bbs_dir/"
  ln -s "$bbs_dir" "$bbs"
  days=("$(date +%-m/%-d/%Y)")
  run_in "$linux_run" "$linux/vorntal"
}

# EVENT.BAT as shipped, started by cmd on another drive (Z:, where the
# scratch directory is): it changes to C:\BBS, drive and folder, and runs
# VORNTAL there, which writes the transcript of a Linux run into EVENT.LOG
# and the same TOPDOWN; without C:\BBS it runs nothing and says why in
# EVENT.LOG beside itself, exit status 1.
event_bat() {
  local bbs start linux_run bbs_dir
  prepare_bbs event EVENT.BAT || return 1
  run_in "$start" wine cmd /c EVENT.BAT
  days+=("$(date +%-m/%-d/%Y)")
  rm "$bbs"
  blank_date "$linux_run"
  blank_date "$bbs_dir"
  [ "$(cat "$start.status")" = 0 ] || { echo "  with C:\BBS: exit status $(cat "$start.status")"; return 1; }
  cmp "$linux_run.out" "$bbs_dir/EVENT.LOG" || return 1
  cmp "$linux_run/TOPDOWN" "$bbs_dir/TOPDOWN" || return 1
  [ "$(ls "$start")" = EVENT.BAT ] || { echo "  written where the event started: $(ls "$start")"; return 1; }

  run_in "$start" wine cmd /c EVENT.BAT
  [ "$(cat "$start.status")" = 1 ] || { echo "  without C:\BBS: exit status $(cat "$start.status")"; return 1; }
  [ "$(cat "$start/EVENT.LOG")" = "$(printf 'Cannot change to C:\\BBS: no such folder. VORNTAL was not run.\r')" ] ||
    { echo "  without C:\BBS, EVENT.LOG: $(cat -A "$start/EVENT.LOG")"; return 1; }
  [ "$(ls "$start" | tr '\n' ' ')" = "EVENT.BAT EVENT.LOG " ] || { echo "  without C:\BBS: $(ls "$start")"; return 1; }
}
if event_bat; then report ok "EVENT.BAT"; else report failed "EVENT.BAT"; fi

# NIGHTLY.BAT, the Task Scheduler's batch, started by cmd on another drive
# as EVENT.BAT is: a good night leaves an empty NIGHTLY.LOG in C:\BBS, the
# same TOPDOWN as a Linux run and exit status 0; a night without the log
# leaves its line in NIGHTLY.LOG and VORNTAL's status, 1.
nightly_bat() {
  local bbs start linux_run bbs_dir
  prepare_bbs nightly NIGHTLY.BAT || return 1
  run_in "$start" wine cmd /c NIGHTLY.BAT
  days+=("$(date +%-m/%-d/%Y)")
  local good=$(cat "$start.status")
  rm "$bbs_dir/DOWNLOAD.TXT"
  run_in "$start" wine cmd /c NIGHTLY.BAT
  local failed_night=$(cat "$start.status") failed_log=$(cat "$bbs_dir/NIGHTLY.LOG")
  rm "$bbs"
  [ "$good" = 0 ] || { echo "  a good night: exit status $good"; return 1; }
  blank_date "$linux_run"
  blank_date "$bbs_dir"
  cmp "$linux_run/TOPDOWN" "$bbs_dir/TOPDOWN" || return 1
  [ "$failed_night" = 1 ] || { echo "  without the log: exit status $failed_night"; return 1; }
  [ "$failed_log" = "Cannot open DOWNLOAD.TXT or DOWNLOAD.TXT not found!" ] ||
    { echo "  without the log, NIGHTLY.LOG: $failed_log"; return 1; }
  [ "$(ls "$start")" = NIGHTLY.BAT ] || { echo "  written where the task started: $(ls "$start")"; return 1; }
}
if nightly_bat; then report ok "NIGHTLY.BAT"; else report failed "NIGHTLY.BAT"; fi

echo "windows: $passed passed, $failed failed"
[ "$failed" = 0 ]

# ---------------------------------------------------------------- the suite
# The whole test suite once more, every run it makes made by VORNTAL.EXE
# under Wine, each in a prefix whose server runs already (start_wine_server).
# Runs made as the unprivileged user need a prefix of that user's own.
# The unprivileged user may not be able to enter the build tree (a clone in a
# private directory), so VORNTAL.EXE runs from a directory everyone may enter.
program=$work/program
mkdir -p "$program" && chmod 755 "$work" "$program"
cp "$win/VORNTAL.EXE" "$program/"
cat >"$win/vorntal-under-wine" <<WRAPPER
#!/bin/sh
export WINEDEBUG=-all WINEPREFIX=$prefixes-\$(id -u)
exec wine "$program/VORNTAL.EXE" "\$@"
WRAPPER
chmod 755 "$win/vorntal-under-wine"
if [ "$(id -u)" = 0 ]; then
  mkdir -p "$prefixes-65534"
  chown 65534:65534 "$prefixes-65534"
  as_nobody env WINEPREFIX="$prefixes-65534" bash -c "$(declare -f start_wine_server); start_wine_server"
fi
# Left out, each for a reason of the platform, not of the program:
#   Memory.*: the run's address space is held below what Wine itself needs.
#   HostileConfig.EveryConfigurationEndsInAReportOrOneLine: one of its
#     configurations names /dev/null as the log, a path that Windows does not
#     know, so that run ends with "Cannot open /dev/null or /dev/null not
#     found!" instead of refusing a device.
#   Messages.UnreadableLogAndReportAsLogShowInvisibleBytesAsQuestionMarks:
#     it makes files whose names hold control bytes, which no Windows file
#     name may.
#   Kit.*: they try the Linux kit (manual pages, install tree, Debian
#     package); the Windows zip is tried above.
excluded='^(Memory\.|HostileConfig\.EveryConfigurationEndsInAReportOrOneLine$|Messages\.UnreadableLogAndReportAsLogShowInvisibleBytesAsQuestionMarks$|Kit\.)'
cmake -S . -B "$win-suite" -DVORNTAL_TEST_BINARY="$win/vorntal-under-wine" >/dev/null
cmake --build "$win-suite" -j"$(nproc)"
ctest --test-dir "$win-suite" --output-on-failure -j"$(nproc)" -E "$excluded"
