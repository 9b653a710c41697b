# fish completion for lks
#
# Reads the tokens before the cursor as lks reads its command line: an
# option is known by its first two characters, words and options are
# case-insensitive, the argument after a command word, -t, -s, -j or -r is its
# value whatever it looks like, and -n, -v, -f and -q take none.  After the file name, -- ends lks's own
# arguments; what follows is a command, completed as fish completes one
# after sudo or command.

# Prints what the cursor's token is: word, timeout, name, named (the
# request is complete), nothing, or "command" and on the next line the
# index of the command's first token.
function __lks_expect
    set -l tokens (commandline -opc)
    set -l expect word
    for i in (seq 2 (count $tokens))
        set -l token (string lower -- $tokens[$i])
        switch $expect
            case word named
                switch $token
                    case wait waitfor lock unlock
                        # One command is enough.
                        test $expect = word; and set expect name
                        or set expect nothing
                    case '-t*' '-s*' '-j*' '-r*'
                        test $expect = word; and set expect timeout
                        or set expect named_timeout
                    case '-n*' '-v*' '-f*' '-q*'
                        # Takes no value: the next token is read as this one.
                    case --
                        # Without a command word first, lks stops at the --.
                        test $expect = named
                        and printf '%s\n' command (math $i + 1)
                        or echo nothing
                        return
                    case '*'
                        set expect nothing # --help, -? or a mistake
                end
            case timeout
                set expect word
            case named_timeout name
                set expect named
            case nothing
                break
        end
    end
    echo $expect
end

function __lks_complete
    set -l expect (__lks_expect)
    switch $expect[1]
        case word
            printf '%s\t%s\n' wait 'Wait until no such file exists' \
                waitfor 'Wait until the file exists' \
                lock 'Wait until no such file exists, then create it' \
                unlock 'Wait until the file exists, then delete it' \
                -n 'Look once, and give up at once if the condition does not hold' \
                -t 'Give up after a number of seconds' \
                -s 'A lease: free a lock left unchanged that many seconds' \
                -j 'At most that many holders at once, through numbered slots' \
                -r 'A shared hold, one of at most that many; unlock NAME.r.K leaves' \
                -f 'Waiters take turns, and wake as soon as the file changes' \
                -v 'Say on standard error why the wait goes on' \
                -q 'Print no progress messages'
            if test (count (commandline -opc)) -eq 1
                printf '%s\t%s\n' --help 'Print the usage text' \
                    --version 'Print the version'
            end
        case named
            printf '%s\t%s\n' -- 'Run a command once the request is carried out'
        case command
            set -l command (commandline -opc)
            set command $command[$expect[2]..-1]
            complete -C (string join ' ' -- (string escape -- $command) (commandline -ct))
    end
end

function __lks_at
    test (__lks_expect)[1] = $argv[1]
end

complete -c lks -f -a '(__lks_complete)'
# fish's own file completion, which also takes a name that begins with a
# hyphen as a name.
complete -c lks -n '__lks_at name' -F
