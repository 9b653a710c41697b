# Shared by install_test.sh and deb_test.sh: checks an installed tree and
# runs the lks in it.  Source it, then call
# check_installed <prefix-dir> [<man page> [<zsh completion>]], the man
# page's path under the prefix being share/man/man1/lks.1 unless the
# package compressed it, and the zsh completion's
# share/zsh/site-functions/_lks unless the package moved it.

fail() {
  echo "FAIL: $*"
  exit 1
}

check_installed() {
  prefix=$1
  for file in bin/lks "${2:-share/man/man1/lks.1}" \
              share/bash-completion/completions/lks \
              "${3:-share/zsh/site-functions/_lks}" \
              share/fish/vendor_completions.d/lks.fish \
              share/doc/lks/README.md share/doc/lks/LICENSE \
              share/doc/lks/doc/lease.md share/doc/lks/doc/windows.md \
              share/doc/lks/examples/critical_section.sh \
              share/doc/lks/examples/handshake.sh \
              share/doc/lks/examples/timed_lock.sh; do
    [ -f "$prefix/$file" ] || fail "$file is not installed"
  done
  [ -x "$prefix/bin/lks" ] || fail "bin/lks is not executable"
  # Every page that the installed README links to is installed where the
  # link leads.
  for link in $(grep -o '](\([^)#:]*\)[)#]' "$prefix/share/doc/lks/README.md" |
    sed 's/^](//; s/[)#]$//' | sort -u); do
    [ -e "$prefix/share/doc/lks/$link" ] ||
      fail "the installed README links to $link, which is not installed"
  done

  # Run it where it is, from a directory of its own.
  work=$(mktemp -d) || exit 1
  (
    cd "$work" || exit 1
    bin=$(readlink -f "$prefix/bin/lks")

    out=$("$bin" -t -1 waitfor missing)
    status=$?
    [ "$status" = 10 ] || fail "waitfor on a missing file ended with $status"
    [ "$out" = "Waiting until missing." ] || fail "waitfor printed: $out"

    "$bin" -? x >out
    status=$?
    [ "$status" = 255 ] || fail "-? x ended with $status"
    [ "$(head -n 1 out)" = Lockstile ] || fail "-? printed: $(cat out)"

    out=$("$bin" lock job.lck) || fail "lock ended with $?"
    [ "$out" = "Attempting to lock job.lck.
Locked." ] || fail "lock printed: $out"
    # The lock text names the installed file, not the build's.
    printf '%s lockfile.  Do not remove.\r\n' "$bin" >expected
    cmp -s job.lck expected || fail "lock text: $(od -c job.lck)"
    "$bin" unlock job.lck >/dev/null || fail "unlock ended with $?"
    [ ! -e job.lck ] || fail "unlock left job.lck"
  )
  status=$?
  rm -rf "$work"
  [ "$status" = 0 ] || exit "$status"
}
