#!/bin/sh
# The Debian package: made by cpack from this build, named and described as
# dpkg expects, and runnable once unpacked into a scratch root.
# Usage: deb_test.sh <cpack> <build-dir> <version> <this-dir>
cpack=$1
build=$2
version=$3
. "$4/check_installed.sh"

for tool in dpkg dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || {
    echo "$tool is not installed (dpkg-dev): cannot build the package"
    exit 77
  }
done

scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" \
  >"$scratch/log" 2>&1 || fail "cpack: $(cat "$scratch/log")"
arch=$(dpkg --print-architecture)
deb=$scratch/out/lks_${version}_$arch.deb
[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$scratch/out")"

field() {
  dpkg-deb -f "$deb" "$1"
}
[ "$(field Package)" = lks ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
field Maintainer | grep -q '^[^<]* <[^@>]*@[^>]*>$' ||
  fail "Maintainer: $(field Maintainer)"
# A synopsis line, then a long description of lines that fit a terminal.
[ "$(field Description | wc -l)" -ge 2 ] || fail "no long description"
[ -z "$(field Description | awk 'length > 79')" ] ||
  fail "description lines too long"

dpkg -x "$deb" "$scratch/root" || fail "dpkg -x"
check_installed "$scratch/root/usr"

# A dynamic binary needs the C library, and dpkg-shlibdeps must have said
# so; a static one needs nothing.
if ldd "$scratch/root/usr/bin/lks" >/dev/null 2>&1; then
  field Depends | grep -q 'libc6' || fail "Depends: '$(field Depends)'"
fi
exit 0
