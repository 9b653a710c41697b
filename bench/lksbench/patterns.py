"""Patterns: waitfor with a wildcard in a directory of many files, where
the match is the first entry, the last, or none; an exact name there and
in an empty directory, beside one stat of the reference."""

import os

from .processes import instructions, note, wall_times

def run(ctx):
    lks = ctx["lks"].get("musl") or ctx["lks"]["dynamic"]
    ref = ctx["ref"].get("musl") or ctx["ref"]["dynamic"]
    files = ctx["files"]
    note(f"patterns: making {files:,} files")
    os.mkdir("P")
    os.mkdir("E")
    for i in range(files):
        os.close(os.open(f"P/f{i:06d}", os.O_CREAT | os.O_WRONLY, 0o644))
    # readdir's order, which is the order lks sees them in.
    with os.scandir("P") as listing:
        names = [entry.name for entry in listing]
    first, last = names[0], names[-1]
    jobs = {
        "waitfor, match is the first entry": ([lks, "waitfor", f"P/{first}*"], 0),
        "waitfor, match is the last entry": ([lks, "waitfor", f"P/{last}*"], 0),
        "waitfor, nothing matches": ([lks, "-t", "-1", "waitfor", "P/none*"], 10),
        "wait, exact name": ([lks, "wait", "P/absent"], 0),
        "wait, exact name, in an empty directory instead": (
            [lks, "wait", "E/absent"], 0),
    }
    runs = max(10, ctx["runs"] // 4)
    reference = [[ref, "P/absent"]]
    results = {"files": files}
    for name, (argv, status) in jobs.items():
        note(f"patterns: {name}")
        walls = wall_times([[argv], reference], runs, [status, 1])
        results[name] = {"wall": walls[0]}
        results.setdefault("ref", {})["wall"] = walls[1]
        if ctx["valgrind"]:
            results[name]["instructions"] = instructions([argv])
    if ctx["valgrind"]:
        results["ref"]["instructions"] = instructions(reference)
    return results
