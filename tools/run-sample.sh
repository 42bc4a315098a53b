#!/usr/bin/env bash
# Builds VORNTAL and runs it on the sample log in examples/, in a fresh
# directory under build/sample, then shows the report without its colour codes.
# It needs CMake and a C++17 compiler only; any arguments go to CMake's
# configure step (-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON, say).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build "$@" >/dev/null
cmake --build build -j"$(nproc)" --target vorntal
rm -rf build/sample && mkdir -p build/sample
cp examples/DOWNLOAD.TXT build/sample/
(cd build/sample && ../vorntal)
echo "--- build/sample/TOPDOWN, as text without the colour codes:"
LC_ALL=C sed 's/@X..//g; s/\r$//' build/sample/TOPDOWN | iconv -f CP437 -t UTF-8
