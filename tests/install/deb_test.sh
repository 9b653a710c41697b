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
arch=$(dpkg --print-architecture)
deb=$scratch/out/lks_${version}_$arch.deb

# Without a real maintainer cpack refuses, and says which variable to set:
# none, no address, the README's example, the old placeholder, and the
# other domains kept for examples, in any letter case.
for wrong in "" "lks tests" "Your Name <you@example.com>" \
  "the lks developers <lks@example.org>" "Ci <ci@build7.example>" \
  "Ci <ci@Example.NET>"; do
  "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" \
    -D "CPACK_DEBIAN_PACKAGE_MAINTAINER=$wrong" >"$scratch/log" 2>&1 &&
    fail "cpack made a package with the maintainer '$wrong'"
  grep -q LKS_PACKAGE_MAINTAINER "$scratch/log" ||
    fail "cpack did not name LKS_PACKAGE_MAINTAINER: $(cat "$scratch/log")"
  case $wrong in
  *[Ee]xample*)
    # CMake wraps the message: its lines joined again.
    tr -s '\n ' '  ' <"$scratch/log" | grep -q "kept for examples" ||
      fail "cpack did not say why '$wrong' is refused: $(cat "$scratch/log")"
    ;;
  esac
  [ ! -e "$deb" ] || fail "a package with the maintainer '$wrong' was left"
done

# A test's own maintainer, whatever the build tree holds: an address that
# can never be delivered.
maintainer="lks tests <tests@lks.invalid>"
"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" \
  -D "CPACK_DEBIAN_PACKAGE_MAINTAINER=$maintainer" \
  >"$scratch/log" 2>&1 || fail "cpack: $(cat "$scratch/log")"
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
[ "$(field Maintainer)" = "$maintainer" ] || fail "Maintainer: $(field Maintainer)"
# A synopsis line, then a long description of lines that fit a terminal.
[ "$(field Description | wc -l)" -ge 2 ] || fail "no long description"
[ -z "$(field Description | awk 'length > 79')" ] ||
  fail "description lines too long"

dpkg -x "$deb" "$scratch/root" || fail "dpkg -x"
check_installed "$scratch/root/usr" share/man/man1/lks.1.gz \
  share/zsh/vendor-completions/_lks
doc=$scratch/root/usr/share/doc/lks

# What Debian wants beyond the plain install.  Compressed as gzip -9n does:
# no file name (flag byte 0) and no time stamp in the header, so that the
# same sources give the same package.
gzip_n() {
  gzip -t "$1" || fail "$1 is no gzip file"
  [ "$(od -An -tx1 -j3 -N5 "$1" | tr -d ' ')" = 0000000000 ] ||
    fail "$1 holds a name or a time stamp: $(od -An -tx1 -N10 "$1")"
}
man=$scratch/root/usr/share/man/man1
gzip_n "$man/lks.1.gz"
gzip -dc "$man/lks.1.gz" | cmp -s - "$4/../../doc/lks.1" ||
  fail "lks.1.gz is not doc/lks.1"
[ ! -e "$man/lks.1" ] || fail "the man page is there uncompressed too"
# Where Debian's zsh looks, and only there.
cmp -s "$scratch/root/usr/share/zsh/vendor-completions/_lks" \
  "$4/../../completions/_lks" || fail "vendor-completions/_lks is not _lks"
[ ! -e "$scratch/root/usr/share/zsh/site-functions" ] ||
  fail "the zsh completion is in site-functions too"
grep -q '^License: Expat$' "$doc/copyright" || fail "copyright: $(cat "$doc/copyright")"
gzip_n "$doc/changelog.gz"
gzip -dc "$doc/changelog.gz" >"$scratch/changelog"
[ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)" = "$version" ] ||
  fail "the changelog has no entry for $version: add one"
[ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Maintainer)" = \
  "$maintainer" ] || fail "the changelog's maintainer is not the package's"

# A dynamic binary needs the C library, and dpkg-shlibdeps must have said
# so; a static one needs nothing, and carries lintian's override for it.
override=$scratch/root/usr/share/lintian/overrides/lks
if ldd "$scratch/root/usr/bin/lks" >/dev/null 2>&1; then
  field Depends | grep -q 'libc6' || fail "Depends: '$(field Depends)'"
  [ ! -e "$override" ] || fail "a dynamic binary with the static override"
else
  grep -q '^lks: statically-linked-binary' "$override" ||
    fail "a static binary without lintian's override"
fi

# No error and no warning from lintian, where it is installed (.ci/run
# installs it).
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$deb" >"$scratch/lintian" 2>&1 ||
    fail "lintian: $(cat "$scratch/lintian")"
else
  echo "lintian is not installed: the package was not linted"
fi
exit 0
