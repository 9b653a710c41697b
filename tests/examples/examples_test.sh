#!/bin/sh
# Runs one of the scripts in examples/ against the built lks, in a scratch
# directory, and checks what it promises.
# Usage: examples_test.sh <lks> <examples-dir> <critical_section | handshake | timed_lock>
LKS=${LKS_PROGRAM:-$1}  # the program under test, as for the e2e cases
examples=$2
export LKS
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1

fail() {
  echo "FAIL: $*"
  exit 1
}

case $3 in
  critical_section)
    # Each copy reads, pauses a second and writes back: without the lock
    # the copies overlap and the counter ends below 3.
    pids=
    for i in 1 2 3; do
      "$examples/critical_section.sh" counter >"out$i" 2>&1 &
      pids="$pids $!"
    done
    for pid in $pids; do
      wait "$pid" || fail "a copy ended with $?: $(cat out*)"
    done
    [ "$(cat counter)" = 3 ] || fail "counter is $(cat counter), not 3"
    [ ! -e counter.lck ] || fail "the lock was left behind"
    [ -z "$(cat out1 out2 out3)" ] || fail "unexpected output: $(cat out*)"
    ;;
  handshake)
    out=$("$examples/handshake.sh" "$scratch") || fail "ended with $?: $out"
    expected="consumer got: item 1
consumer got: item 2
consumer got: item 3"
    [ "$out" = "$expected" ] || fail "output was: $out"
    [ -z "$(ls -A)" ] || fail "files left: $(ls -A)"
    ;;
  timed_lock)
    printf 'held by someone else\n' >job.lck
    "$examples/timed_lock.sh" job.lck 1 >out 2>err
    status=$?
    [ "$status" = 10 ] || fail "a held lock ended with $status, not 10"
    grep -q 'job.lck is still held after 1 s; giving up.$' err ||
      fail "no message on stderr: $(cat err)"
    [ ! -s out ] || fail "the job ran: $(cat out)"
    [ "$(cat job.lck)" = "held by someone else" ] ||
      fail "the other holder's lock was touched"

    rm job.lck
    "$examples/timed_lock.sh" job.lck 1 >out 2>err ||
      fail "a free lock ended with $?: $(cat out err)"
    [ "$(cat out)" = "Running the job." ] || fail "output was: $(cat out)"
    [ ! -s err ] || fail "stderr: $(cat err)"
    [ ! -e job.lck ] || fail "the lock was left behind"
    ;;
  *)
    fail "no such example: $3"
    ;;
esac
