#!/usr/bin/env bash
# Makes examples/topdown.png, the README's picture of the sample report:
# VORNTAL runs on examples/DOWNLOAD.TXT with the default VORNTAL.CFG, as
# tools/run-sample.sh does, on a fixed day (so the picture changes only when
# the report does), and vorntal-view --png draws the report as callers see
# it, in the PC's font and palette. Needs libansilove (for --png) and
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
(cd "$run" && faketime '2026-12-22 12:00:00' "$root/build/vorntal" >/dev/null)
build/view/vorntal-view --png examples/topdown.png "$run/TOPDOWN"
echo "examples/topdown.png: $(stat -c %s examples/topdown.png) bytes"
