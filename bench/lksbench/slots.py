"""Slots: what one poll of `-j N` costs against N, the N slots all absent
(`-j N wait`) or all held (`-n -j N lock`), beside one read of the same
directory (a pattern that matches nothing, `-n waitfor 'S.zz*'`); and 1000
waiters on `-j 8` beside 1000 on a plain lock, CPU from the scheduler's
account.  The same through an sshfs mount is bench/network_slots.sh's,
which starts its own sshd on 127.0.0.1.  Prints its own Markdown tables."""

import os
import time

from .processes import (instructions, kill_all, note, spawn, sshfs_rows,
                        wall_times)
from .table import fmt_core, fmt_count, fmt_ms

COUNTS = (1, 8, 64, 256, 1000)
# Column, the command (N and the two directories filled in) and its status.
# Every command is one look: start-up, one poll, exit.
JOBS = (
    ("one stat, no -j", ["-n", "waitfor", "{absent}/S"], 10),
    ("N probes, slots absent", ["-j", "{n}", "wait", "{absent}/S"], 0),
    ("N probes, slots held", ["-n", "-j", "{n}", "lock", "{held}/S"], 10),
    ("one read, no slot there", ["-n", "waitfor", "{absent}/S.zz*"], 10),
    ("one read, N slots there", ["-n", "waitfor", "{held}/S.zz*"], 10),
)
CROWD = 1000
CROWD_SLOTS = 8
SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(
    __file__))), "network_slots.sh")


def hold(directory, count):
    """A directory whose slots S.1 to S.count exist, as holders leave them."""
    os.mkdir(directory)
    for slot in range(1, count + 1):
        with open(f"{directory}/S.{slot}", "w") as f:
            f.write(f"{os.getpid()} bench\n")


def one_poll(ctx, lks):
    results = {}
    runs = max(10, ctx["runs"] // 4)
    for n in COUNTS:
        absent, held = f"A{n}", f"H{n}"
        os.mkdir(absent)
        hold(held, n)
        jobs = [[[lks, *(word.format(n=n, absent=absent, held=held)
                         for word in argv)]] for _, argv, _ in JOBS]
        note(f"slots: one poll, N = {n}")
        walls = wall_times(jobs, runs, [status for _, _, status in JOBS])
        for (name, _, _), job, wall in zip(JOBS, jobs, walls):
            entry = results.setdefault((n, name), {"wall": wall})
            if ctx["valgrind"]:
                entry["instructions"] = instructions(job)
    return results


def schedstat(pid):
    """CPU ns and the number of times the process was run: each poll of a
    waiter is one wake-up, so the second counts its polls."""
    try:
        with open(f"/proc/{pid}/schedstat") as f:
            fields = f.read().split()
        return int(fields[0]), int(fields[2])
    except OSError:
        return None


def crowd(ctx, lks):
    """CROWD waiters of each kind at once, for the same seconds."""
    hold("J", CROWD_SLOTS)
    os.mkdir("K")
    with open("K/L", "w") as f:
        f.write(f"{os.getpid()} bench\n")
    programs = {f"-j {CROWD_SLOTS} lock, all {CROWD_SLOTS} slots held":
                [lks, "-j", str(CROWD_SLOTS), "lock", "J/S"],
                "plain lock, held": [lks, "lock", "K/L"]}
    seconds = ctx["wait_seconds"]
    note(f"slots: {CROWD} of each waiting for {seconds} s")
    groups = {name: [spawn(argv) for _ in range(CROWD)]
              for name, argv in programs.items()}
    results = {}
    try:
        time.sleep(1.0)  # past start-up: only the waiting is counted
        before = {name: [schedstat(p) for p in pids]
                  for name, pids in groups.items()}
        start = time.monotonic()
        time.sleep(seconds)
        after = {name: [schedstat(p) for p in pids]
                 for name, pids in groups.items()}
        elapsed = time.monotonic() - start
        for name in programs:
            pairs = [(b, a) for b, a in zip(before[name], after[name])
                     if b and a]
            if not pairs:
                continue
            used = sum(a[0] - b[0] for b, a in pairs) / 1e9
            polls = sum(a[1] - b[1] for b, a in pairs)
            results[name] = {"alive": len(pairs),
                             "all": used / elapsed,
                             "per_waiter": used / len(pairs) / elapsed,
                             "per_poll": used / polls if polls else None,
                             "polls": polls / len(pairs) / elapsed}
            if len(pairs) < CROWD:
                note(f"note: only {len(pairs)} of {CROWD} {name} lasted")
    finally:
        kill_all([p for pids in groups.values() for p in pids])
    return results


def render(polls, waiters):
    names = [name for name, _, _ in JOBS]
    lines = []
    for measure, label, fmt in (("instructions", "instructions", fmt_count),
                                ("wall", "wall time, median", fmt_ms)):
        if not any(measure in v for v in polls.values()):
            continue
        lines += [f"| N: one look, {label} | " + " | ".join(names) + " |",
                  "|---" * (len(names) + 1) + "|"]
        for n in COUNTS:
            lines.append(f"| {n} | " + " | ".join(
                fmt(polls.get((n, name), {}).get(measure)) for name in names)
                + " |")
        lines.append("")
    if waiters:
        lines += [f"| {CROWD} waiting | CPU of all, % of one core "
                  "| CPU per waiter | CPU per poll | polls per second, "
                  "one waiter |", "|---|---|---|---|---|"]
        for name, r in waiters.items():
            lines.append(f"| {name} | {fmt_core(r['all'])} | "
                         f"{fmt_core(r['per_waiter'])} | "
                         f"{fmt_ms(r['per_poll'])} | {r['polls']:.2f} |")
    return "\n".join(lines).rstrip()


def on_sshfs(ctx, lks):
    return sshfs_rows(ctx, lks, SCRIPT, "slots")


def run(ctx):
    lks = ctx["lks"].get("musl") or ctx["lks"]["dynamic"]
    local = render(one_poll(ctx, lks), crowd(ctx, lks))
    return "\n\n".join(part for part in (local, on_sshfs(ctx, lks)) if part)
