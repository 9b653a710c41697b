#!/bin/sh
# `cmake --install` into a scratch root through DESTDIR: every file lands
# where a Unix user and bash-completion look, and the installed lks runs.
# Usage: install_test.sh <cmake> <build-dir> <this-dir>
cmake=$1
build=$2
. "$3/check_installed.sh"

scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT

DESTDIR=$scratch/root "$cmake" --install "$build" --prefix /opt/lks \
  >"$scratch/log" 2>&1 || fail "cmake --install: $(cat "$scratch/log")"
check_installed "$scratch/root/opt/lks"
# Nothing outside the prefix.
[ "$(ls -A "$scratch/root")" = opt ] || fail "installed outside the prefix"
