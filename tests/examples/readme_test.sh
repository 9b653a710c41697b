#!/bin/sh
# Runs every example of the README's "Recipes" section against the built
# lks, so that none can rot: each sh block, and each crontab line's
# command.  The examples name system directories
# (/srv, /var/lock): each runs here in a scratch root that holds them, with
# those paths moved into it and the built lks first on the PATH; any other
# path fails the test rather than touch the machine.  A block with a trap is
# a critical section, and its "# ..." line stands for the work done under
# the lock: the cases below put theirs there.  Every other block must end
# with 0 where what it waits for has happened.
# Usage: readme_test.sh <lks> <README.md>
# LKS_PROGRAM, when set, names another build of lks to hold to the same.
lks=$(readlink -f "${LKS_PROGRAM:-$1}") || exit 1
readme=$2
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
mkdir "$scratch/bin" && ln -s "$lks" "$scratch/bin/lks" || exit 1
PATH=$scratch/bin:$PATH
export PATH
# The commands that the examples run under lks stand for a site's own:
# these only note that they ran, and with what.
for command in "$scratch/deploy.sh" "$scratch/build.sh" \
  "$scratch/bin/import_report" "$scratch/report" "$scratch/bin/read-job" \
  "$scratch/bin/rebuild"; do
  printf '#!/bin/sh\necho "${0##*/} $*" >>"%s/ran"\n' "$scratch" >"$command" &&
    chmod +x "$command" || exit 1
done

fail() {
  echo "FAIL: $*"
  exit 1
}

# example1.sh, example2.sh, ...: the blocks of the section, paths moved;
# of a crontab line, the command after its five time fields.
awk -v dir="$scratch" '
  /^## / { in_section = $0 == "## Recipes" }
  in_section && /^```(sh|crontab)$/ {
    file = dir "/example" ++n ".sh"; crontab = $0 == "```crontab"; next
  }
  file != "" && /^```$/ { close(file); file = ""; next }
  file != "" && crontab { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, "") }
  file != "" { print > file }
' "$readme"
set -- "$scratch"/example*.sh
[ -f "$1" ] || fail "no sh block under '## Recipes' in $readme"
for example; do
  sed -E "s#(^|[[:space:]'\"])/(srv|var/lock)/#\\1$root/\\2/#g" "$example" \
    >"$example.moved" && mv "$example.moved" "$example"
  stray=$(sed -e "s#$root/##g" -e 's#/dev/null##g' "$example" |
    grep -E '(^|[^[:alnum:]._-])/[[:alpha:]]')
  [ -z "$stray" ] || fail "$(basename "$example") names a path outside the" \
    "scratch root: $stray"
done

# run <script> <what>: runs it from the scratch directory, stopped (with
# all it started) after 60 s, which only a hang takes; sets $status, out
# and err.
run() {
  (cd "$scratch" && timeout -k 5 60 sh "$1" >"$scratch/out" 2>"$scratch/err")
  status=$?
  [ "$status" != 124 ] || fail "$2 hung: $(cat "$scratch/out" "$scratch/err")"
}

# A fresh root: the directories the examples use, the producer's flag there
# and the backup's lock gone.
fresh_root() {
  rm -rf "$root" "$scratch"/released "$scratch"/worked "$scratch"/ran
  mkdir -p "$root/srv/incoming" "$root/srv/out" "$root/srv/ci/locks" \
    "$root/srv/bin" "$root/var/lock" || exit 1
  cp "$scratch/report" "$root/srv/bin/report" || exit 1
  : >"$root/srv/incoming/ready.flag"
  : >"$root/srv/out/report.csv"
}

# with_work <example> <commands>: the critical section with its work.
with_work() {
  grep -q '^# \.\.\.' "$1" || fail "$(basename "$1") has no '# ...' line"
  awk -v work="$2" '/^# \.\.\./ { print work; next } { print }' "$1" \
    >"$scratch/section.sh"
}

sections=0
for example; do
  name=$(basename "$example")
  if ! grep -q '^trap ' "$example"; then
    fresh_root
    run "$example" "$name"
    [ "$status" = 0 ] || fail "$name ended with $status: $(cat "$scratch/out")"
    [ ! -s "$scratch/err" ] || fail "$name wrote to stderr: $(cat "$scratch/err")"
    # A command after "--" ran, once for each such line.
    commands=$(grep -c -e ' -- ' "$example")
    ran=$(cat "$scratch/ran" 2>/dev/null | wc -l)
    [ "$ran" -eq "$commands" ] ||
      fail "$name ran $ran of its $commands commands: $(cat "$scratch/out")"
    continue
  fi
  sections=$((sections + 1))
  lock=$(sed -n 's/^lks .* lock \([^ ]*\) .*/\1/p' "$example")
  [ -n "$lock" ] || fail "$name takes no lock that this test can see"

  # The work is done under the lock, and the lock is released at the exit.
  fresh_root
  with_work "$example" "[ -e '$lock' ] && : >'$scratch/worked'"
  run "$scratch/section.sh" "$name"
  [ "$status" = 0 ] || fail "$name ended with $status: $(cat "$scratch/out")"
  [ -e "$scratch/worked" ] || fail "$name worked without holding its lock"
  [ ! -e "$lock" ] || fail "$name left its lock behind"
  [ ! -s "$scratch/out" ] && [ ! -s "$scratch/err" ] ||
    fail "$name printed: $(cat "$scratch/out" "$scratch/err")"

  # Someone removes the lock before the exit: the unlock looks once and
  # the script ends, instead of waiting for a lock that never comes back.
  fresh_root
  with_work "$example" "rm '$lock'"
  run "$scratch/section.sh" "$name, lock removed,"
  [ "$status" = 0 ] || fail "$name, lock removed: ended with $status"
  [ ! -e "$lock" ] || fail "$name, lock removed: a lock is back"

  # A lock held by another: the script waits until it is released, then
  # does its work.
  fresh_root
  echo "held by another" >"$lock"
  (sleep 1 && : >"$scratch/released" && rm "$lock") &
  releaser=$!
  with_work "$example" "[ -e '$scratch/released' ] && : >'$scratch/worked'"
  run "$scratch/section.sh" "$name, lock held,"
  wait "$releaser"
  [ "$status" = 0 ] || fail "$name, lock held: ended with $status"
  [ -e "$scratch/worked" ] || fail "$name, lock held: worked before its release"
  [ ! -e "$lock" ] || fail "$name, lock held: left a lock behind"
  # Interrupted under dash, /bin/sh on Debian, whose EXIT trap alone does
  # not run when a signal ends the script: the recipe's own traps must
  # release the lock.  The work waits on a child, as a script's long step
  # does, so that the signal is taken at once.
  fresh_root
  shell=$(command -v dash || echo sh)
  with_work "$example" "sleep 30 & echo \$! >'$scratch/sleeper'; wait"
  (cd "$scratch" && exec "$shell" "$scratch/section.sh" >"$scratch/out" 2>&1) &
  interrupted=$!
  tries=0
  until [ -s "$scratch/sleeper" ]; do
    tries=$((tries + 1))
    [ "$tries" -lt 600 ] || fail "$name, interrupted: never started its work"
    sleep 0.1
  done
  [ -e "$lock" ] || fail "$name, interrupted: worked without its lock"
  kill -TERM "$interrupted"
  wait "$interrupted" 2>/dev/null  # not the shell's own word on the signal
  status=$?
  kill "$(cat "$scratch/sleeper")" 2>/dev/null
  [ "$status" = 143 ] || fail "$name, interrupted: ended with $status"
  [ ! -e "$lock" ] || fail "$name, interrupted under $shell: left its lock behind"
done
[ "$sections" -gt 0 ] || fail "no critical section among the examples"
exit 0
