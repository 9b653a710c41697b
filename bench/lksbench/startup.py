"""Start-up: each lks command on its quick path beside one run of the
reference of its own kind (one stat, then exit), and lock + unlock beside
the peers' lock and release, all in the four-variable environment that
cron gives a job."""

import os

from .build import stripped_size
from .processes import CRON_ENVIRONMENT, instructions, memory, note, wall_times

# lks's command, the reference's, and the exit status the reference gives.
SINGLE = {
    "waitfor EXISTING": ([["{lks}", "waitfor", "EXISTING"]],
                         [["{ref}", "EXISTING"]], 0),
    "wait ABSENT": ([["{lks}", "wait", "ABSENT"]], [["{ref}", "ABSENT"]], 1),
    "lock FREE": ([["@rm", "L"], ["{lks}", "lock", "L"]],
                  [["@rm", "L"], ["{ref}", "L"]], 1),
    "unlock HELD": ([["@touch", "L"], ["{lks}", "unlock", "L"]],
                    [["@touch", "L"], ["{ref}", "L"]], 0),
}
# The same file work done by a C program and nothing else (bench/file_work.c),
# timed in the same loop: how much of the command's time the file system
# takes, whatever program asks.
FILE_WORK = {
    "lock FREE": [["@rm", "L"], ["{fwk}", "lock", "L"]],
    "unlock HELD": [["@touch", "L"], ["{fwk}", "unlock", "L"]],
}
PAIR = ([["{lks}", "lock", "L"], ["{lks}", "unlock", "L"]],
        [["{ref}", "L"], ["{ref}", "L"]])
PEER_JOBS = {
    "flock": [["{p}", "L.flock", "true"]],
    "lockfile": [["{p}", "-r0", "L.lockfile"], ["rm", "-f", "L.lockfile"]],
    "dotlockfile": [["{p}", "-r", "0", "L.dotlock"], ["{p}", "-u", "L.dotlock"]],
}


def fill(job, **names):
    return [[word.format(**names) for word in step] for step in job]


def measure(job, with_valgrind):
    result = {}
    if with_valgrind:
        result["instructions"] = instructions(job, env=CRON_ENVIRONMENT)
    # Five runs: the stack's pages differ by one or two from run to run.
    result["peak"], result["resident"] = memory(job, repeats=5,
                                                env=CRON_ENVIRONMENT)
    return result


def run(ctx):
    """Results keyed (kind, job, who): who is "lks", "ref" or a peer."""
    open("EXISTING", "w").close()
    results, sizes = {}, {}
    for kind, lks in ctx["lks"].items():
        ref = ctx["ref"].get(kind)
        if not ref:
            continue
        sizes[kind] = (stripped_size(lks, ctx["scratch"]),
                       stripped_size(ref, ctx["scratch"]))
        for name, (of_lks, of_ref, ref_status) in SINGLE.items():
            note(f"start-up: {name}, {kind}")
            jobs = [fill(of_lks, lks=lks), fill(of_ref, ref=ref)]
            for who, job in zip(("lks", "ref"), jobs):
                results[(kind, name, who)] = measure(job, ctx["valgrind"])
            who_timed, expect = ["lks", "ref"], [0, ref_status]
            work = ctx["helpers"].get(f"fwk-{kind}")
            if name in FILE_WORK and work:
                jobs.append(fill(FILE_WORK[name], fwk=work))
                who_timed.append("work")
                expect.append(0)
                results[(kind, name, "work")] = {}
            walls = wall_times(jobs, ctx["runs"], expect, env=CRON_ENVIRONMENT)
            for who, wall in zip(who_timed, walls):
                results[(kind, name, who)]["wall"] = wall
        note(f"start-up: lock + unlock, {kind}, beside the peers")
        jobs = {"lks": fill(PAIR[0], lks=lks), "ref": fill(PAIR[1], ref=ref)}
        for peer, path in ctx["peers"].items():
            jobs[peer] = fill(PEER_JOBS[peer], p=path)
        for who, job in jobs.items():
            results[(kind, "lock + unlock", who)] = measure(job,
                                                            ctx["valgrind"])
        expect = [0, 1] + [0] * (len(jobs) - 2)
        walls = wall_times(list(jobs.values()), ctx["runs"], expect,
                           env=CRON_ENVIRONMENT)
        for who, wall in zip(jobs, walls):
            results[(kind, "lock + unlock", who)]["wall"] = wall
    for name in ("L", "EXISTING"):
        if os.path.exists(name):
            os.unlink(name)
    return {"results": results, "sizes": sizes}
