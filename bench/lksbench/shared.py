"""Shared holds: what a join (`-r 4 lock`) and a leave (`-r 4 unlock
NAME.r.K`) cost beside a plain lock and unlock, locally and through sshfs
(bench/network_shared.sh); and four readers looping against one writer
(each `-r 4 lock -- sleep`, the writer a plain `lock` now and then), with
and without -f: how long the writer waits at most and how the time is
shared.  Prints its own Markdown tables."""

import os
import statistics
import subprocess
import time

from .processes import (LIVE, SETTINGS, instructions, kill_all, note,
                        reap_first, spawn, sshfs_rows)
from .table import fmt_count, fmt_ms

BENCH = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPT = os.path.join(BENCH, "network_shared.sh")
ROOM = 4
READERS = 4
READ_HOLD = 0.2   # each reader's section, back to back: a stream of readers
WRITE_HOLD = 0.2  # the writer's section
WRITE_PAUSE = 0.5  # the writer's pause after each section
# Column, the two commands ({d}: the job's directory) and their statuses:
# a take and its release, each timed on its own.  The joins beside three
# readers find the lock shared and slots 1 to 3 taken.
PAIRS = (
    ("lock / unlock, no -r", ["lock", "{d}/L"], ["unlock", "{d}/L"]),
    ("-r 4: the first join / the last leave",
     ["-r", "4", "lock", "{d}/L"], ["-r", "4", "unlock", "{d}/L.r.1"]),
    ("-r 4: a join beside 3 readers / a leave that is not the last",
     ["-r", "4", "lock", "{d}/L"], ["-r", "4", "unlock", "{d}/L.r.4"]),
)


def has_shared(lks):
    """True where this lks knows -r (before it, a wrong command line)."""
    done = subprocess.run([lks, "-r", "2", "-n", "unlock", "none.r.1"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return done.returncode != 255


def pair_times(lks, directories, runs):
    """Median wall seconds of each PAIRS command, both of a pair timed on
    their own, the pairs interleaved run by run by bench/measure."""
    argv = [SETTINGS["measure"], "wall", str(runs)]
    for i, ((_, take, release), d) in enumerate(zip(PAIRS, directories)):
        if i:
            argv.append("::")
        argv += [lks, *(w.format(d=d) for w in take), ";",
                 lks, *(w.format(d=d) for w in release)]
    out = subprocess.run(argv, stdout=subprocess.PIPE, text=True,
                         check=True).stdout.split("\n")
    times = [([], []) for _ in PAIRS]
    for line in out:
        if not line:
            continue
        j, ns, status = (int(x) for x in line.split())
        if status != 0:
            note(f"note: a command of {PAIRS[j][0]} ended with {status}")
        pair = times[j]
        # A job's lines come in its order: the take, then the release.
        (pair[0] if len(pair[0]) == len(pair[1]) else pair[1]).append(ns / 1e9)
    return [(statistics.median(t), statistics.median(r)) for t, r in times]


def beside_three(lks, directory):
    """A directory where three readers are in: L shared, L.r.1 to 3."""
    os.mkdir(directory)
    for _ in range(3):
        subprocess.run([lks, "-r", str(ROOM), "lock", f"{directory}/L"],
                       stdout=subprocess.DEVNULL, check=True)


def costs(ctx, lks):
    directories = ["P", "F", "S"]
    os.mkdir("P")
    os.mkdir("F")
    beside_three(lks, "S")
    runs = max(20, ctx["runs"] // 2)
    note(f"shared: a join and a leave, {runs} runs each")
    walls = pair_times(lks, directories, runs)
    results = []
    for (label, take, release), d, wall in zip(PAIRS, directories, walls):
        entry = {"label": label, "wall": wall}
        if ctx["valgrind"]:
            entry["instructions"] = (
                instructions([[lks, *(w.format(d=d) for w in take)]]),
                instructions([[lks, *(w.format(d=d) for w in release)]]))
        results.append(entry)
    return results


def render_costs(results, title):
    lines = [f"| {title} | take | release |", "|---|---|---|"]
    for r in results:
        lines.append(f"| {r['label']}, wall time, median | "
                     f"{fmt_ms(r['wall'][0])} | {fmt_ms(r['wall'][1])} |")
    for r in results:
        if "instructions" in r:
            lines.append(f"| {r['label']}, instructions | "
                         f"{fmt_count(r['instructions'][0])} | "
                         f"{fmt_count(r['instructions'][1])} |")
    return "\n".join(lines)


# A reader's loop: its sections back to back until the stop file appears,
# each one stamped by mark into a file of its own.
READER = ('stop=$1 out=$2; shift 2; i=0\n'
          'while [ ! -e "$stop" ]; do\n'
          '  "$@" "$out.$i" ' + str(READ_HOLD) + ' >/dev/null; i=$((i + 1))\n'
          'done')


def stamps(path):
    try:
        with open(path) as f:
            values = [int(v) for v in f.read().split()]
        return values if len(values) == 2 else None
    except OSError:
        return None


def covered(intervals, start, end):
    """Seconds of [start, end] inside at least one of intervals (ns)."""
    total, reach = 0, start
    for a, b in sorted(intervals):
        a, b = max(a, reach), min(b, end)
        if b > a:
            total += b - a
            reach = b
    return total / 1e9


def stream(lks, mark, flags, directory, seconds):
    """READERS readers looping and one writer that takes the lock, holds
    it WRITE_HOLD and pauses WRITE_PAUSE, for seconds: the writer's waits
    (None for one that did not get in before the end) and the share of
    the time with a reader inside, the writer inside, nobody."""
    os.mkdir(directory)
    stop, name = f"{directory}/stop", f"{directory}/L"
    readers = [spawn(["sh", "-c", READER, "sh", stop, f"{directory}/r{k}",
                      lks, *flags, "-r", str(ROOM), "-t", "60", "lock", name,
                      "--", mark], setsid=True) for k in range(READERS)]
    time.sleep(1.0)  # every reader at it
    start = time.monotonic_ns()
    end = start + int(seconds * 1e9)
    waits, writes, turn = [], [], 0
    while time.monotonic_ns() < end:
        asked = time.monotonic_ns()
        left = max(1, int((end - asked) / 1e9) + 1)
        out = f"{directory}/w{turn}"
        writer = spawn([lks, *flags, "-t", str(left), "lock", name, "--",
                        mark, out, str(WRITE_HOLD)])
        reap_first([writer], left + 30.0)
        LIVE.discard(writer)
        got = stamps(out)
        if got is None:
            waits.append(None)
            break
        waits.append((got[0] - asked) / 1e9)
        writes.append(tuple(got))
        turn += 1
        time.sleep(WRITE_PAUSE)
    end = min(end, time.monotonic_ns())
    open(stop, "w").close()
    ended = []
    for pid in readers:
        if reap_first([pid], 30.0) is not None:
            ended.append(pid)
    kill_all([p for p in readers if p not in ended])
    reads = []
    for entry in os.listdir(directory):
        if entry.startswith("r"):
            got = stamps(f"{directory}/{entry}")
            if got:
                reads.append(tuple(got))
    span = (end - start) / 1e9
    # The handoffs: from the writer's end to the next reader's start, and
    # from the end of the last reader before the writer to its start.
    to_readers = [min((a for a, _ in reads if a >= w_end), default=None)
                  for _, w_end in writes]
    to_readers = [(a - w[1]) / 1e9 for a, w in zip(to_readers, writes)
                  if a is not None]
    to_writer = [max((b for _, b in reads if b <= w_start), default=None)
                 for w_start, _ in writes]
    to_writer = [(w[0] - b) / 1e9 for b, w in zip(to_writer, writes)
                 if b is not None]
    read_share = covered(reads, start, end) / span
    write_share = covered(writes, start, end) / span
    return {"waits": waits, "writes": len(writes),
            "reads": sum(1 for a, b in reads if start <= a < end),
            "read_share": read_share, "write_share": write_share,
            "idle_share": max(0.0, 1.0 - read_share - write_share),
            "to_readers": to_readers, "to_writer": to_writer}


def median_ms(values):
    return fmt_ms(statistics.median(values)) if values else "–"


def render_stream(results, seconds):
    lines = [f"| {READERS} readers `-r {ROOM} lock -- sleep {READ_HOLD}` back"
             f" to back, one writer `lock -- sleep {WRITE_HOLD}` every"
             f" {WRITE_PAUSE} s, {seconds:g} s | the writer's holds | its"
             " longest wait | its median wait | readers' holds | time with"
             " a reader in | with the writer in | with nobody in | last"
             " reader's end to the writer's start, median | the writer's end"
             " to the next reader's start, median |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    for label, r in results.items():
        known = [w for w in r["waits"] if w is not None]
        longest = ("not in by the end" if None in r["waits"]
                   else fmt_ms(max(known)) if known else "–")
        lines.append(
            f"| {label} | {r['writes']} | {longest} | "
            f"{fmt_ms(statistics.median(known)) if known else '–'} | "
            f"{r['reads']} | {r['read_share']:.0%} | {r['write_share']:.0%} |"
            f" {r['idle_share']:.0%} | {median_ms(r['to_writer'])} |"
            f" {median_ms(r['to_readers'])} |")
    return "\n".join(lines)


def on_sshfs(ctx, lks):
    return sshfs_rows(ctx, lks, SCRIPT, "the shared holds")


def run(ctx):
    lks = ctx["lks"].get("musl") or ctx["lks"]["dynamic"]
    if not has_shared(lks):
        note("shared: this lks has no -r; nothing to measure")
        return ""
    parts = [render_costs(costs(ctx, lks), "one run, locally")]
    seconds = ctx["wait_seconds"] * 2
    results = {}
    for label, flags in (("lks -r 4 / lks", []), ("lks -f -r 4 / lks -f",
                                                  ["-f"])):
        note(f"shared: {READERS} readers and a writer, {label}, {seconds:g} s")
        results[label] = stream(lks, ctx["helpers"]["mark"], flags,
                                "T" + str(len(results)), seconds)
    parts.append(render_stream(results, seconds))
    parts.append(on_sshfs(ctx, lks))
    return "\n\n".join(p for p in parts if p)
