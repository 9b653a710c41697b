#!/bin/sh
# The zsh or the fish completion as a user gets it: `cmake --install` into
# a scratch root, then the shell, with the installed bin/ on its PATH, finds
# the completion where it looks for a package's and is asked what it offers.
# Usage: shell_completion_test.sh <cmake> <build-dir> <this-dir> <zsh|fish>
cmake=$1
build=$2
here=$3
shell=$4
command -v "$shell" >/dev/null || {
  echo "$shell is not installed: cannot test its completion"
  exit 77
}

scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
DESTDIR=$scratch/root "$cmake" --install "$build" --prefix /opt/lks \
  >"$scratch/log" 2>&1 || {
  echo "FAIL: cmake --install: $(cat "$scratch/log")"
  exit 1
}
prefix=$scratch/root/opt/lks
PATH=$prefix/bin:$PATH
export PATH

case $shell in
zsh)
  # -f: none of this machine's or this user's start-up files.
  exec zsh -f "$here/zsh_completion_test.zsh" "$prefix/share/zsh/site-functions"
  ;;
fish)
  # A home of its own, so that no user's configuration or completions
  # come in, and fish writes its variables to the scratch directory.
  mkdir "$scratch/home" || exit 1
  HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config \
    XDG_DATA_HOME=$scratch/home/.local/share XDG_DATA_DIRS=$prefix/share \
    fish "$here/fish_completion_test.fish"
  ;;
esac
