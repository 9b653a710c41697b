#!/bin/bash
# The bash completion, sourced on its own: what it offers at each place of
# the command line.  Usage: completion_test.sh <completion-script>
set -u
export LC_ALL=C  # one sort order for the expectations
source "$1" || exit 1
script=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
scratch=$(mktemp -d) || exit 1
tools=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch" "$tools"' EXIT
cd "$scratch" || exit 1
touch -- alpha.lck alpha2.lck beta '-odd' 'with space'
mkdir adir
# A command of our own on the PATH, for the completion after "--".
printf '#!/bin/sh\n' >"$tools/zz-lks-tool"
chmod +x "$tools/zz-lks-tool"
PATH=$tools:$PATH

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

words='-f -j -n -q -r -s -t -v lock unlock wait waitfor'
# --help and --version only as the first argument.
check "--help --version $words" lks ''
check '--help --version' lks --
check 'wait waitfor' lks wa
check 'unlock' lks u
check '--help --version -f -j -n -q -r -s -t -v' lks -
check '' lks --help ''
check "$words" lks -s 5 ''
check '' lks -t 5 -s ''           # a lease: nothing to offer
check "$words" lks -n ''          # -n takes no value
check "$words" lks -F ''          # nor does -f
check 'adir alpha.lck alpha2.lck' lks -f -j 2 lock a
check '--' lks lock alpha.lck -f -
check "$words" lks -Quiet ''      # nor does -q
check '--' lks lock alpha.lck -q -
check '' lks -j ''                # a count of slots: nothing to offer
check "$words" lks -j 3 ''
check '' lks -r ''                # a count of shared holders: nothing to offer
check "$words" lks -R 3 ''
check 'adir alpha.lck alpha2.lck' lks -r 3 unlock a
check 'adir alpha.lck alpha2.lck' lks -n lock a
check '--' lks -j 2 lock alpha.lck -n -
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
# After a request, "--" and then a command: its name, then its arguments.
check '--' lks lock alpha.lck -
check '--' lks -t 5 WAIT alpha.lck --
check 'zz-lks-tool' lks lock alpha.lck -- zz-lks-t
check 'zz-lks-tool' lks -T 5 Lock b -- zz-lks-
check 'adir alpha.lck alpha2.lck' lks lock L -- zz-lks-tool a
check 'adir alpha.lck alpha2.lck' lks lock L -- zz-lks-tool -x a
check 'beta' lks lock L -- zz-lks-tool lock b  # lks's words mean nothing there
check '' lks -- zz-lks-t          # no request before it: lks refuses the line
check '' lks -t 5 -- zz-lks-t
check '' lks lock -- zz-lks-t     # "--" here is the file name
# Options may follow the file name, before the "--".
check '--' lks -t 5 LOCK alpha.lck -t 3 -
check '' lks lock L -s ''          # a lease: nothing to offer
check 'zz-lks-tool' lks lock L -t 5 -- zz-lks-t

# With the bash-completion package loaded, the command after "--" is
# completed as that command (ls's options here).  Its loader takes over the
# registration, so this runs in a shell of its own.
package=/usr/share/bash-completion/bash_completion
if [ -f "$package" ]; then
  got=$(
    source "$package" 2>/dev/null
    source "$script"
    COMP_WORDS=(lks -t 5 lock L -- ls --colo)
    COMP_CWORD=7
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    _lks 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' '
  )
  if [ "$got" != "--color --color=" ]; then
    echo "FAIL: ls's options after '--' with $package: got '$got'"
    failures=$((failures + 1))
  fi
else
  echo "note: $package is missing; the command's own completion is not tried"
fi

registered=$(complete -p lks 2>&1)
if [ "$registered" != "complete -F _lks lks" ]; then
  echo "FAIL: completion not registered for lks: $registered"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ]
