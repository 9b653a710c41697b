#!/bin/sh
# The Windows zip as a user gets it: made by cpack from the windows build,
# named for its version, holding lks.exe, the README, the LICENSE and the
# manual as HTML and nothing else; unpacked, its lks.exe answers --version
# and takes and releases a lock under Wine.
# Usage: zip_test.sh <windows-build-dir> [<wine>]
# WINEPREFIX must name a prefix that is set up already (.ci/run makes one).
build=$(cd "$1" && pwd) || exit 1
wine=${2:-/usr/lib/wine/wine64}

fail() {
  echo "FAIL: $*"
  exit 1
}

cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}
version=$(cache_value CMAKE_PROJECT_VERSION)
source=$(cache_value CMAKE_HOME_DIRECTORY)
cmake=$(cache_value CMAKE_COMMAND)
cpack=$(dirname "$cmake")/cpack
[ -n "$version" ] && [ -d "$source" ] || fail "$build is not a configured build"
[ -x "$wine" ] || {
  echo "$wine is not installed: cannot run lks.exe"
  exit 77
}
[ -n "$WINEPREFIX" ] || fail "WINEPREFIX is not set: no prefix of this build"

scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT

"$cpack" --config "$build/CPackConfig.cmake" -G ZIP -B "$scratch/out" \
  >"$scratch/log" 2>&1 || fail "cpack: $(cat "$scratch/log")"
zip=$scratch/out/lks-$version-win64.zip
[ -f "$zip" ] || fail "no $(basename "$zip"): $(ls "$scratch/out")"

folder=lks-$version-win64
listing=$("$cmake" -E tar tf "$zip" | LC_ALL=C sort | paste -sd ' ' -)
expected="$folder/LICENSE.txt $folder/README.md $folder/doc/"
for page in install lease network usage windows; do
  expected="$expected $folder/doc/$page.md"
done
expected="$expected $folder/lks.exe $folder/lks.html"
[ "$listing" = "$expected" ] || fail "the zip holds: $listing"
mkdir "$scratch/unpacked" &&
  (cd "$scratch/unpacked" && "$cmake" -E tar xf "$zip") || fail "cannot unpack"
unpacked=$scratch/unpacked/$folder

cmp -s "$unpacked/README.md" "$source/README.md" || fail "README.md differs"
cmp -s "$unpacked/LICENSE.txt" "$source/LICENSE" || fail "LICENSE.txt differs"
# The manual of this source tree, rendered whole.
html=$unpacked/lks.html
[ "$(head -n 1 "$html")" = "<!DOCTYPE html>" ] || fail "lks.html is not HTML"
grep -q '<title>LKS(1)</title>' "$html" || fail "lks.html is not the manual"
grep -q -- '--version' "$html" || fail "lks.html lacks --version"
tail -n 1 "$html" | grep -q '</html>' || fail "lks.html is cut short"

# Runs lks.exe in the current directory, stdout to the file out; a hang is
# ended after a minute.
run() {
  timeout 60 "$wine" "$unpacked/lks.exe" "$@" >out 2>err
}

crlf() {
  printf "$1" | sed 's/$/\r/'
}

# One try of the runs under Wine, in a directory of its own.
try_runs() {
  work=$scratch/try$1
  mkdir "$work" && cd "$work" || return 1
  run --version
  status=$?
  [ "$status" = 0 ] || { echo "--version ended with $status"; return 1; }
  crlf "lks $version\n" >expected
  cmp -s out expected || { echo "--version printed: $(od -c out)"; return 1; }

  run lock job.lck
  status=$?
  [ "$status" = 0 ] || { echo "lock ended with $status: $(cat err)"; return 1; }
  crlf "Attempting to lock job.lck.\nLocked.\n" >expected
  cmp -s out expected || { echo "lock printed: $(od -c out)"; return 1; }
  # The lock text names the unpacked lks.exe, on Wine's drive Z:.
  printf 'Z:%s lockfile.  Do not remove.\r\n' \
    "$(printf '%s' "$unpacked/lks.exe" | tr / '\\')" >expected
  cmp -s job.lck expected || { echo "lock text: $(od -c job.lck)"; return 1; }

  run unlock job.lck
  status=$?
  [ "$status" = 0 ] || { echo "unlock ended with $status"; return 1; }
  crlf "Attempting to unlock job.lck.\nUnlocked.\n" >expected
  cmp -s out expected || { echo "unlock printed: $(od -c out)"; return 1; }
  [ ! -e job.lck ] || { echo "unlock left job.lck"; return 1; }
}

# Now and then a run under Wine ends with a status that lks never gives,
# Wine's own hiccup: up to three tries, so that one does not fail the check;
# a real fault fails all three.
for attempt in 1 2 3; do
  message=$(try_runs $attempt) && exit 0
  echo "try $attempt: $message"
done
fail "lks.exe from the zip did not run as it should"
