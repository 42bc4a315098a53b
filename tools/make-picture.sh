#!/usr/bin/env bash
# Makes examples/topdown.png and examples/topusers.png, the README's pictures
# of the sample report and the sample callers' bulletin: VORNTAL runs on
# examples/DOWNLOAD.TXT with the default VORNTAL.CFG, as tools/run-sample.sh
# does, with --callers TOPUSERS, on a fixed day (so a picture changes only
# when its screen does), and vorntal-view --png draws each screen as callers
# see it, in the PC's font and palette. Needs libansilove (for --png) and
# faketime, Debian packages installed when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
need=()
command -v faketime >/dev/null || need+=(faketime)
[ -f /usr/include/ansilove.h ] || need+=(libansilove-dev)
source tools/packages.sh
install_packages "${need[@]}"
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target vorntal vorntal-view >/dev/null
run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT
cp examples/DOWNLOAD.TXT "$run/"
(cd "$run" && faketime '2026-12-22 12:00:00' "$root/build/vorntal" --callers TOPUSERS >/dev/null)
for screen in TOPDOWN TOPUSERS; do
  picture=examples/${screen,,}.png
  build/view/vorntal-view --png "$picture" "$run/$screen"
  echo "$picture: $(stat -c %s "$picture") bytes"
done
