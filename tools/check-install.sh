#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and checks what a user gets: the
# installed door answers --version, every installed manual page formats, and the
# Debian package holds the programs, the manual pages and the documentation.
#   tools/check-install.sh BUILD_DIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() {
  echo "$0: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null
for program in natter nattercfg ansiview; do
  [ -x "$prefix/bin/$program" ] || fail "$program is not installed in $prefix/bin"
done
"$prefix/bin/natter" --version
pages=("$prefix"/share/man/man1/*.1)
[ ${#pages[@]} -eq 3 ] || fail "expected 3 manual pages, found: ${pages[*]}"
for page in "${pages[@]}"; do
  MANPAGER=cat MANWIDTH=80 man -l "$page" 2>&1 >/dev/null | grep . && fail "man -l $page complains"
  MANPAGER=cat MANWIDTH=80 man -l "$page" | head -3
done
[ -f "$prefix/share/doc/natter/samples/natter1.cfg" ] || fail "the samples are not installed"

(cd "$build" && cpack -G DEB >/dev/null) || fail "cpack -G DEB failed"
deb=$(ls "$build"/natter_*.deb)
dpkg-deb -I "$deb" | grep -E "Package|Version|Depends|Maintainer|Description"
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/natter ./usr/bin/nattercfg ./usr/bin/ansiview \
            ./usr/share/man/man1/natter.1 ./usr/share/man/man1/ansiview.1 \
            ./usr/share/doc/natter/README.md ./usr/share/doc/natter/samples/NATTER.ANS; do
  grep -q " $path\$" <<<"$contents" || fail "$deb lacks $path"
done
echo "installed and packaged: $deb"
