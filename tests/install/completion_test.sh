#!/bin/bash
# The bash completion, sourced on its own: what it offers at each place of
# the command line.  Usage: completion_test.sh <completion-script>
set -u
export LC_ALL=C  # one sort order for the expectations
source "$1" || exit 1
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
touch -- alpha.lck alpha2.lck beta '-odd' 'with space'
mkdir adir

failures=0
# check "<expected, sorted, blank-separated>" word... (the last word is the
# one under the cursor)
check() {
  local expected=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _lks
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' ')
  if [ "$got" != "$expected" ]; then
    echo "FAIL: '$*': expected '$expected', got '$got'"
    failures=$((failures + 1))
  fi
}

words='-t lock unlock wait waitfor'
check "$words" lks ''
check 'wait waitfor' lks wa
check 'unlock' lks u
check '-t' lks -
check "$words" lks -t 5 ''
check "$words" lks -timeout 5 -T 1 ''
check '' lks -t ''               # a timeout: nothing to offer
check '' lks -t 5 -t ''
check 'adir alpha.lck alpha2.lck' lks lock a
check 'adir alpha.lck alpha2.lck' lks -T 5 WAIT a
check '-odd' lks unlock -o       # a file name, though it looks like an option
check 'with space' lks waitfor wi
check '-odd adir alpha.lck alpha2.lck beta with space' lks waitfor ''
check '' lks lock alpha.lck ''   # the command is complete
check '' lks -? ''
check '' lks bogus ''

registered=$(complete -p lks 2>&1)
if [ "$registered" != "complete -F _lks lks" ]; then
  echo "FAIL: completion not registered for lks: $registered"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ]
