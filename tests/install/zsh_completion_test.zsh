# The zsh completion, from the installed tree: an interactive zsh on a
# pseudo-terminal, with the installed site-functions directory in its
# fpath and compinit run as a user's .zshrc does, is sent each command
# line and a completion key; what it offers is read back from a file.
# Usage: zsh -f zsh_completion_test.zsh <site-functions-dir>
site=$1
[[ -f $site/_lks ]] || { print "FAIL: no _lks in $site"; exit 1 }
zmodload zsh/zpty || { print "zsh/zpty is missing: cannot drive zsh"; exit 77 }
zmodload zsh/datetime

scratch=$(mktemp -d) || exit 1
trap 'zpty -d lks 2>/dev/null; rm -rf $scratch' EXIT
# A command of our own, with a completion of its own, so that what comes
# after -- is known.
mkdir $scratch/bin $scratch/work || exit 1
print '#!/bin/sh' >$scratch/bin/lksfakecmd
chmod +x $scratch/bin/lksfakecmd

# Each completion appends the words that it offers, then a line "<end>".
# The key asks for completion through a widget that only adds that line;
# compadd is wrapped to note what each call adds (calls that only filter,
# with -O, -A or -D, are left alone).
cat >$scratch/rc <<EOF
PS1='> '
bindkey -e
cd $scratch/work
PATH=$scratch/bin:\$PATH
fpath=($site \$fpath)
autoload -Uz compinit && compinit -u -D
# Never list or ask: a question would take the next key.
unsetopt auto_list list_ambiguous beep
_lksfakecmd() { compadd one two three }
compdef _lksfakecmd lksfakecmd
compadd() {
  local -a options=("\${(@)argv[1,\${argv[(i)--]}-1]}")
  if (( \${options[(I)-[[:alpha:]]#[ADO][[:alpha:]]#]} )); then
    builtin compadd "\$@"
    return
  fi
  local -a offered
  builtin compadd -O offered "\$@"
  print -rl -- \$offered >>$scratch/offered
  builtin compadd "\$@"
}
_lks_test_complete() {
  _main_complete
  print -r -- '<end>' >>$scratch/offered
}
zle -C lks-test-complete complete-word _lks_test_complete
bindkey '^T' lks-test-complete
print -r -- ready >$scratch/ready
EOF
cd $scratch/work || exit 1
touch -- alpha.lck alpha2.lck beta -odd 'with space'
mkdir adir

drain() {
  local chunk
  while zpty -rt lks chunk; do :; done
}

# Waits, reading the terminal meanwhile, until the file holds n "<end>"
# lines, or 20 s pass.
await_ends() {
  local n=$1 until=$((EPOCHREALTIME + 20))
  while (( EPOCHREALTIME < until )); do
    drain
    [[ -f $scratch/offered &&
       ${#${(M)${(f)"$(<$scratch/offered)"}:#<end>}} -ge $n ]] && return 0
    sleep 0.05
  done
  return 1
}

zpty lks zsh -f -i || { print "FAIL: cannot start zsh on a pty"; exit 1 }
zpty -w lks "source $scratch/rc"
until=$((EPOCHREALTIME + 20))
while [[ ! -f $scratch/ready ]] && (( EPOCHREALTIME < until )); do
  drain
  sleep 0.05
done
[[ -f $scratch/ready ]] || { print "FAIL: the interactive zsh did not start"; exit 1 }

failures=0 cases=0 seen=0
# check "<expected, sorted, blank-separated>" "<command line up to the cursor>"
check() {
  local expected=$1 line=$2 got
  cases=$((cases + 1))
  # The line, the completion key, then Ctrl-U to clear the line again.
  zpty -wn lks "$line"$'\x14\x15'
  if ! await_ends $cases; then
    print -r -- "FAIL: '$line': no answer from zsh"
    exit 1
  fi
  # What this case added: the lines after the previous case's end.
  local -a all=("${(@f)$(<$scratch/offered)}")
  got=${(j: :)${(ou)all[seen+1,-2]}}
  seen=${#all}
  if [[ $got != $expected ]]; then
    print -r -- "FAIL: '$line': expected '$expected', got '$got'"
    failures=$((failures + 1))
  fi
}

words='-f -j -n -q -r -s -t -v lock unlock wait waitfor'
check "--help --version $words" 'lks '
check '--help --version' 'lks --'
check 'wait waitfor' 'lks wa'
check 'unlock' 'lks u'
check "$words" 'lks -t 5 '
check "$words" 'lks -timeout 5 -T 1 '
check '' 'lks -t '                # a timeout: nothing to offer
check "$words" 'lks -s 5 '
check '' 'lks -s '                # a lease: nothing to offer
check "$words" 'lks -n '          # -n takes no value
check "$words" 'lks -F '          # nor does -f
check 'adir alpha.lck alpha2.lck' 'lks -f -j 2 lock a'
check '' 'lks -j '                # a count of slots: nothing to offer
check "$words" 'lks -j 3 '
check '' 'lks -r '                # a count of shared holders: nothing to offer
check "$words" 'lks -R 3 '
check 'adir alpha.lck alpha2.lck' 'lks -r 3 unlock a'
check 'adir alpha.lck alpha2.lck' 'lks -n lock a'
check 'adir alpha.lck alpha2.lck' 'lks lock a'
check 'adir alpha.lck alpha2.lck' 'lks -T 5 WAIT a'
check '-odd' 'lks unlock -o'      # a file name, though it looks like an option
check 'with\ space' 'lks waitfor wi'  # quoted, as zsh inserts it
check '-odd adir alpha.lck alpha2.lck beta with\ space' 'lks waitfor '
check '--' 'lks lock alpha.lck '  # the command is complete: only -- may follow
check '--' 'lks -t 5 LOCK alpha.lck -t 3 '
check '' 'lks lock alpha.lck unlock '
check '' 'lks -? '
check '' 'lks --help '
check '' 'lks bogus '
check '' 'lks -- '                # no command word before --
check '' 'lks -t 5 -- '
# After --, a command and then what that command's own completion offers.
check 'lksfakecmd' 'lks lock alpha.lck -- lksfake'
check 'one three two' 'lks lock alpha.lck -- lksfakecmd '
check 'three two' 'lks -t 5 waitfor alpha.lck -- lksfakecmd t'
check 'one three two' 'lks lock alpha.lck -- lksfakecmd lock '
check 'one three two' 'lks lock alpha.lck -- lksfakecmd -- '

(( failures == 0 ))
