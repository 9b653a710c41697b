# The fish completion, from the installed tree: fish finds lks.fish in the
# vendor_completions.d of a directory on XDG_DATA_DIRS, as it finds a
# package's, and is asked what it offers at each place of the command line.
# Usage: XDG_DATA_DIRS=<prefix>/share fish fish_completion_test.fish
set -l installed (string split : -- $XDG_DATA_DIRS)[1]/fish/vendor_completions.d
if not test -f $installed/lks.fish
    echo "FAIL: no lks.fish in $installed"
    exit 1
end
if not contains -- $installed $fish_complete_path
    echo "FAIL: fish does not look in $installed"
    exit 1
end

set -g scratch (mktemp -d); or exit 1
function cleanup --on-event fish_exit
    rm -rf $scratch
end
mkdir $scratch/bin $scratch/work; or exit 1
# A command of our own, with a completion of its own, so that what comes
# after -- is known.
echo '#!/bin/sh' >$scratch/bin/lksfakecmd
chmod +x $scratch/bin/lksfakecmd
set -gx PATH $scratch/bin $PATH
complete -c lksfakecmd -f -a 'one two three'
cd $scratch/work; or exit 1
touch -- alpha.lck alpha2.lck beta -odd 'with space'
mkdir adir

set -g failures 0
# check "<expected, sorted, blank-separated>" "<command line up to the cursor>"
function check
    set -l expected $argv[1]
    set -l line $argv[2]
    set -l got (complete -C "$line" | string replace -r '\t.*' '' |
        LC_ALL=C sort -u | string join ' ')
    if test "$got" != "$expected"
        echo "FAIL: '$line': expected '$expected', got '$got'"
        set failures (math $failures + 1)
    end
end

set -l words '-f -j -n -q -r -s -t -v lock unlock wait waitfor'
check "--help --version $words" 'lks '
check '--help --version' 'lks --'
check 'wait waitfor' 'lks wa'
check unlock 'lks u'
check $words 'lks -t 5 '
check $words 'lks -timeout 5 -T 1 '
check '' 'lks -t ' # a timeout: nothing to offer
check $words 'lks -s 5 '
check '' 'lks -s ' # a lease: nothing to offer
check $words 'lks -n ' # -n takes no value
check $words 'lks -F ' # nor does -f
check 'adir/ alpha.lck alpha2.lck' 'lks -f -j 2 lock a'
check '' 'lks -j ' # a count of slots: nothing to offer
check $words 'lks -j 3 '
check '' 'lks -r ' # a count of shared holders: nothing to offer
check $words 'lks -R 3 '
check 'adir/ alpha.lck alpha2.lck' 'lks -r 3 unlock a'
check 'adir/ alpha.lck alpha2.lck' 'lks -n lock a'
check 'adir/ alpha.lck alpha2.lck' 'lks lock a'
check 'adir/ alpha.lck alpha2.lck' 'lks -T 5 WAIT a'
check -odd 'lks unlock -o' # a file name, though it looks like an option
check 'with space' 'lks waitfor wi'
check '-odd adir/ alpha.lck alpha2.lck beta with space' 'lks waitfor '
check -- 'lks lock alpha.lck ' # the command is complete: only -- may follow
check -- 'lks -t 5 LOCK alpha.lck -t 3 '
check '' 'lks lock alpha.lck unlock '
check '' 'lks -? '
check '' 'lks --help '
check '' 'lks bogus '
check '' 'lks -- ' # no command word before --
check '' 'lks -t 5 -- '
# After --, a command and then what that command's own completion offers.
check lksfakecmd 'lks lock alpha.lck -- lksfake'
check 'one three two' 'lks lock alpha.lck -- lksfakecmd '
check 'three two' 'lks -t 5 waitfor alpha.lck -- lksfakecmd t'
check 'one three two' 'lks lock alpha.lck -- lksfakecmd lock '
check 'one three two' "lks lock alpha.lck -- lksfakecmd 'with space' "

test $failures -eq 0
