#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and checks what a user gets: the
# installed door answers --version, every installed manual page formats, and the
# Debian package holds the programs, the manual pages and the documentation, is
# hardened (PIE, RELRO bound at start, stack protector, fortified calls) and
# lintian finds no error or warning in it. For a Release build.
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
# A cross build's programs run under its emulator (cmake/toolchain-*.cmake).
emulator=$(sed -n 's/^NATTER_CROSS_EMULATOR:[A-Z]*=//p' "$build/CMakeCache.txt")
for program in natter nattercfg ansiview; do
  [ -x "$prefix/bin/$program" ] || fail "$program is not installed in $prefix/bin"
done
${emulator:+"$emulator"} "$prefix/bin/natter" --version
pages=("$prefix"/share/man/man1/*.1.gz)
[ ${#pages[@]} -eq 3 ] || fail "expected 3 manual pages, found: ${pages[*]}"
for page in "${pages[@]}"; do
  MANPAGER=cat MANWIDTH=80 man -l "$page" 2>&1 >/dev/null | grep . && fail "man -l $page complains"
  MANPAGER=cat MANWIDTH=80 man -l "$page" | head -3
done
[ -f "$prefix/share/doc/natter/samples/natter1.cfg" ] || fail "the samples are not installed"

command -v lintian >/dev/null || fail "lintian is not installed (tools/setup.sh --package)"
(cd "$build" && cpack -G DEB >/dev/null) || fail "cpack -G DEB failed"
deb=$(ls "$build"/natter_*.deb)
dpkg-deb -I "$deb" | grep -E "Package|Version|Depends|Maintainer|Description"
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/natter ./usr/bin/nattercfg ./usr/bin/ansiview \
            ./usr/share/man/man1/natter.1.gz ./usr/share/man/man1/ansiview.1.gz \
            ./usr/share/doc/natter/copyright ./usr/share/doc/natter/changelog.gz \
            ./usr/share/doc/natter/README.md ./usr/share/doc/natter/samples/NATTER.ANS \
            ./usr/share/doc/natter/samples/doorfiles/DOOR32.SYS \
            ./usr/share/doc/natter/docs/boards.md ./usr/share/doc/natter/examples/README.multiuser \
            ./usr/share/doc/natter/examples/natter.socket ./usr/share/doc/natter/examples/natter@.service \
            ./usr/share/doc/natter/examples/xinetd.natter ./usr/share/doc/natter/examples/natter.tmpfiles \
            ./usr/share/doc/natter/examples/natter.sysusers ./usr/share/doc/natter/examples/natter-sysop.sh \
            ./usr/share/doc/natter/examples/natter.logrotate; do
  grep -q " $path\$" <<<"$contents" || fail "$deb lacks $path"
done
# Installing enables nothing: no service, timer, rotation or profile takes effect.
grep -E " \./(etc|lib|usr/lib)/" <<<"$contents" && fail "$deb installs where a file takes effect"

# The description as written, punctuation and all (the first line is the summary).
source_dir=$(dirname "$0")/..
dpkg-deb -f "$deb" Description | tail -n +2 | sed 's/^ //' |
  diff -u "$source_dir/packaging/description" - ||
  fail "the package's description differs from packaging/description"
version=$(dpkg-deb -f "$deb" Version)
unpacked="$prefix/deb"
dpkg-deb -x "$deb" "$unpacked"
latest=$(zcat "$unpacked/usr/share/doc/natter/changelog.gz" | sed -n 1p)
[[ "$latest" == "natter ($version) "* ]] ||
  fail "the changelog's latest entry is not for version $version: $latest"

# What hardening-check looks for, read with readelf (binutils, there with the
# compiler) instead of pulling in devscripts.
for program in natter nattercfg ansiview; do
  file="$unpacked/usr/bin/$program"
  dynamic=$(readelf -dW "$file")
  segments=$(readelf -lW "$file")
  symbols=$(readelf --dyn-syms -W "$file")
  grep -q "FLAGS_1.*PIE" <<<"$dynamic" || fail "$program is not a PIE"
  grep -q GNU_RELRO <<<"$segments" || fail "$program has no RELRO segment"
  grep -qE "BIND_NOW|FLAGS_1.* NOW" <<<"$dynamic" || fail "$program is not bound at start"
  grep -q " __stack_chk_fail" <<<"$symbols" || fail "$program has no stack protector"
  grep -qE " __[a-z0-9_]+_chk(@| |$)" <<<"$symbols" || fail "$program calls no fortified function"
done
echo "hardened: PIE, RELRO, BIND_NOW, stack protector and fortify in all three programs"

# Informational tags are shown too; an error or a warning fails.
status=0
report=$(lintian --fail-on error,warning --display-info "$deb" 2>&1) || status=$?
grep -v "running with root privileges" <<<"$report" || true
[ "$status" -eq 0 ] || fail "lintian reports errors or warnings on $deb (status $status)"
echo "installed and packaged: $deb"
