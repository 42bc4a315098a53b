#!/usr/bin/env bash
# Makes doc/sample-report.png, the picture of the sample report in the
# README: VORNTAL runs on examples/DOWNLOAD.TXT with examples/VORNTAL.CFG on
# a fixed day (so the picture changes only when the report does), and the
# report is drawn as callers see it, in the PC's font and palette, by
# vorntal-view --png where this build has it, by ansilove otherwise
# (Debian: ansilove and faketime, installed when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
need=()
command -v faketime >/dev/null || need+=(faketime)
command -v ansilove >/dev/null || need+=(ansilove)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing ${need[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
cmake -S . -B build >/dev/null
cmake --build build -j8 --target vorntal vorntal-view >/dev/null
run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT
cp examples/DOWNLOAD.TXT examples/VORNTAL.CFG "$run/"
(cd "$run" && faketime '2026-12-22 12:00:00' "$root/build/vorntal" >/dev/null)
mkdir -p doc
if ! build/tools/vorntal-view --png "$run/picture.png" "$run/TOPDOWN" 2>/dev/null; then
  ansilove -q -t pcb -o "$run/picture.png" "$run/TOPDOWN"
fi
cp "$run/picture.png" doc/sample-report.png
echo "doc/sample-report.png: $(stat -c %s doc/sample-report.png) bytes"
