#!/usr/bin/env bash
# The sysop's kit, tried as a sysop gets it: the manual pages pass the
# linter, `cmake --install` and the Debian package give working programs
# with their pages and example files, the package passes lintian, and a copy
# of the source tree builds and runs the sample without GoogleTest.
#   bash tests/kit.sh CASE BUILD_DIR SOURCE_DIR VERSION
# CASE: man-pages, install-tree, debian-package or without-googletest;
# VERSION: the build's project version, which the programs must show.
set -euo pipefail
case_name=$1
build=$(cd "$2" && pwd)
source=$(cd "$3" && pwd)
version=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAILED: $*"
  exit 1
}

# Runs the installed vorntal as the nightly event would, in a fresh
# directory, on the installed sample log and configuration, and looks at the
# report with the installed previewer.
sample_run() {
  local bin=$1 doc=$2 run=$scratch/run
  mkdir "$run"
  cp "$doc/DOWNLOAD.TXT" "$doc/VORNTAL.CFG" "$run/"
  (cd "$run" && "$bin/vorntal" >transcript </dev/null) || fail "vorntal exited $?"
  grep -q 'Writing Reports to disk\.\.\.\.' "$run/transcript" || fail "no report: $(cat "$run/transcript")"
  LC_ALL=C grep -q 'Top 20 Downloaded Files' "$run/TOPDOWN" || fail "TOPDOWN has no table"
  "$bin/vorntal-view" "$run/TOPDOWN" >"$run/preview" || fail "vorntal-view exited $?"
  grep -q 'PKZ204G.EXE' "$run/preview" || fail "the preview shows no file name"
  echo "sample run: report written and previewed"
}

versions() {
  local bin=$1
  [ "$("$bin/vorntal" --version)" = "VORNTAL $version" ] || fail "vorntal --version: $("$bin/vorntal" --version)"
  [ "$("$bin/vorntal-view" --version)" = "vorntal-view $version" ] || fail "vorntal-view --version"
  echo "versions: VORNTAL $version, vorntal-view $version"
}

# Every file the install puts down, below the prefix.
installed_files="bin/vorntal bin/vorntal-view share/man/man1/vorntal.1.gz share/man/man1/vorntal-view.1.gz
share/doc/vorntal/README.md share/doc/vorntal/LICENSE share/doc/vorntal/examples/topdown.png share/doc/vorntal/examples/topusers.png
share/doc/vorntal/copyright share/doc/vorntal/changelog.gz
share/doc/vorntal/VORNTAL.CFG share/doc/vorntal/EVENT.BAT share/doc/vorntal/DOWNLOAD.TXT"

expect_files() {
  local root=$1 listing=$2 file
  for file in $installed_files; do
    grep -qx "$root/$file" <<<"$listing" || fail "$root/$file is missing"
  done
}

# The installed manual pages are the tree's, gzipped.
pages_unpack() {
  local man1=$1 page
  for page in vorntal vorntal-view; do
    gzip -dc "$man1/$page.1.gz" | cmp -s - "$source/man/$page.1" || fail "$man1/$page.1.gz is not man/$page.1"
  done
}

# Every file the installed README links to (a Markdown link or picture to a
# relative path) is installed beside it.
readme_links_resolve() {
  local doc=$1 target
  for target in $(grep -o '](\([^)#:]*\))' "$doc/README.md" | sed 's/^](//; s/)$//'); do
    [ -f "$doc/$target" ] || fail "README.md links to $target, which is not installed"
  done
  echo "README: every link leads to an installed file"
}

# Each row of a page's tables, rendered 80 columns wide, stands on one line:
# its cells in order, with only spaces between them. A cell too wide for
# the page would wrap onto a line of its own.
tables_fit() {
  local page=$1 renderer=$2 rendered row pattern
  rendered=$(cat)
  while IFS= read -r row; do
    pattern=$(sed 's/[][\.*^$?+(){}|/]/\\&/g; s/ Ta /[[:space:]]+/g' <<<"$row")
    grep -Eq "$pattern" <<<"$rendered" || fail "$page.1 at 80 columns ($renderer): the row \"$row\" wraps"
  done < <(awk '/^\.Bl -column/ { on = 1; next } /^\.El/ { on = 0 }
                on && /^\.It / { sub(/^\.It /, ""); gsub(/Sy /, ""); print }' "$source/man/$page.1")
}

case_man_pages() {
  local tool
  for tool in mandoc man col; do
    command -v $tool >/dev/null || fail "$tool is not installed (tools/test.sh installs it)"
  done
  local makewhatis
  makewhatis=$(PATH=$PATH:/usr/sbin:/sbin command -v makewhatis) ||
    fail "makewhatis is not installed (Debian: mandoc)"
  # The linter looks up each .Xr in a manual database, by default the
  # machine's: what it says would then depend on what is installed there and
  # on how old its database is. So the pages are linted against a manual
  # tree of their own, which holds just the two of them and their database;
  # .Xr of any other page is then reported.
  local tree=$scratch/man page out
  mkdir -p "$tree/man1"
  cp "$source/man/vorntal.1" "$source/man/vorntal-view.1" "$tree/man1/"
  "$makewhatis" "$tree" || fail "makewhatis $tree"
  for page in vorntal vorntal-view; do
    out=$(mandoc -Tlint -W style -M "$tree" "$source/man/$page.1" 2>&1) && [ -z "$out" ] ||
      fail "mandoc -Tlint $page.1: $out"
    grep -q '^\.Sh DIAGNOSTICS' "$source/man/$page.1" || fail "$page.1 has no DIAGNOSTICS"
    mandoc -O width=80 "$source/man/$page.1" | col -b | tables_fit "$page" mandoc
    MANWIDTH=80 man -l "$source/man/$page.1" 2>/dev/null | col -b | tables_fit "$page" groff
  done
  echo "man pages: lint clean, tables within 80 columns"
}

case_install_tree() {
  local prefix=$scratch/prefix
  cmake --install "$build" --prefix "$prefix" >/dev/null
  expect_files "$prefix" "$(find "$prefix" -type f)"
  pages_unpack "$prefix/share/man/man1"
  versions "$prefix/bin"
  readme_links_resolve "$prefix/share/doc/vorntal"
  sample_run "$prefix/bin" "$prefix/share/doc/vorntal"
}

case_debian_package() {
  command -v dpkg-deb >/dev/null || fail "dpkg-deb is not installed"
  (cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null)
  local deb=$scratch/package/vorntal_${version}_amd64.deb
  [ -f "$deb" ] || fail "no vorntal_${version}_amd64.deb: $(ls "$scratch/package")"
  expect_files ./usr "$(dpkg-deb -c "$deb" | awk '{ print $6 }')"
  [ "$(dpkg-deb -f "$deb" Package Version Architecture)" = "Package: vorntal
Version: $version
Architecture: amd64" ] || fail "control fields: $(dpkg-deb -f "$deb")"
  # Errors and warnings fail; lintian's informational tags do not.
  command -v lintian >/dev/null || fail "lintian is not installed (tools/test.sh installs it)"
  local tags
  tags=$(lintian --pedantic --fail-on none "$deb" 2>/dev/null | grep '^[EW]: ' || true)
  [ -z "$tags" ] || fail "lintian --pedantic: $tags"
  echo "debian package: lintian --pedantic finds no error and no warning"
  dpkg-deb -x "$deb" "$scratch/root"
  pages_unpack "$scratch/root/usr/share/man/man1"
  versions "$scratch/root/usr/bin"
  readme_links_resolve "$scratch/root/usr/share/doc/vorntal"
  sample_run "$scratch/root/usr/bin" "$scratch/root/usr/share/doc/vorntal"
  # A previewer built with libansilove draws with it: the package must bring
  # the library along.
  if grep -q '^ANSILOVE_LIBRARY:FILEPATH=/' "$build/CMakeCache.txt"; then
    dpkg-deb -f "$deb" Depends | grep -qw libansilove1 ||
      fail "the package does not depend on libansilove1: $(dpkg-deb -f "$deb" Depends)"
    "$scratch/root/usr/bin/vorntal-view" --png "$scratch/top.png" "$scratch/run/TOPDOWN" ||
      fail "the installed vorntal-view --png exited $?"
    echo "debian package: depends on libansilove1, draws the sample"
  fi
}

case_without_googletest() {
  local tree=$scratch/tree
  mkdir "$tree"
  (cd "$source" && git ls-files -co --exclude-standard -z | xargs -0 cp --parents -t "$tree")
  (cd "$tree" && bash tools/run-sample.sh -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$scratch/out" 2>&1) ||
    fail "run-sample.sh: $(tail -5 "$scratch/out")"
  grep -q 'Writing Reports to disk\.\.\.\.' "$scratch/out" || fail "no report"
  grep -q 'Top 20 Downloaded Files' "$scratch/out" || fail "no report shown"
  [ ! -e "$tree/build/tests" ] || fail "tests were configured without GoogleTest"
  echo "without GoogleTest: run-sample.sh built and ran the sample"
}

"case_${case_name//-/_}"
