"""Waiting: N copies of `lks waitfor NEVER` beside N copies of the
reference waiter and of each peer waiting for a lock that stays held; CPU
from the scheduler's account, probes from strace -c on one more copy."""

import fcntl
import os
import shutil
import signal
import subprocess
import time

from .processes import (cpu_ns, kill_all, note, spawn, strace_counts,
                        wait_until_traced)

# Calls through which each program looks at the file while it waits.
PROBE_CALLS = {"newfstatat", "stat", "lstat", "statx", "open", "openat",
               "link", "linkat", "flock", "access", "faccessat2"}
COUNTS = (1, 100, 1000)


def commands(lks, waiter, peers):
    found = {"lks": [lks, "waitfor", "NEVER"], "ref": [waiter, "NEVER"]}
    if "flock" in peers:
        found["flock"] = [peers["flock"], "W.flock", "true"]
    if "lockfile" in peers:
        found["lockfile"] = [peers["lockfile"], "W.lockfile"]
    if "dotlockfile" in peers:
        found["dotlockfile"] = [peers["dotlockfile"], "W.dotlock"]
    return found


def run(ctx):
    lks = ctx["lks"].get("musl") or ctx["lks"]["dynamic"]
    seconds = ctx["wait_seconds"]
    # What each program waits on: a name that never appears for lks, a lock
    # that stays held for the peers.
    held = open("W.flock", "w")
    fcntl.flock(held, fcntl.LOCK_EX)
    for name in ("W.lockfile", "W.dotlock"):
        with open(name, "w") as f:
            f.write(f"{os.getpid()}\n")  # a live holder: not stale
    programs = commands(lks, ctx["helpers"]["waiter"], ctx["peers"])
    strace = shutil.which("strace")
    if not strace:
        note("skipping probe counts: strace not installed")
    results = {}
    for n in COUNTS:
        note(f"waiting: {n} of each for {seconds} s")
        groups = {name: [spawn(argv) for _ in range(n)]
                  for name, argv in programs.items()}
        # One more of each, traced, so that the tracing slows no counted one.
        traced = {name: spawn(argv) for name, argv in programs.items()}
        time.sleep(1.0)  # past start-up: only the waiting is counted
        tracers = {}
        if strace:
            for name, pid in traced.items():
                out = f"strace-{name}.txt"
                tracers[name] = (subprocess.Popen(
                    [strace, "-c", "-f", "-o", out, "-p", str(pid)],
                    stderr=subprocess.DEVNULL), out)
                if not wait_until_traced(pid):
                    note(f"note: strace did not attach to {name}")
        before = {name: [cpu_ns(p) for p in pids]
                  for name, pids in groups.items()}
        start = time.monotonic()
        time.sleep(seconds)
        after = {name: [cpu_ns(p) for p in pids]
                 for name, pids in groups.items()}
        elapsed = time.monotonic() - start
        for tracer, _ in tracers.values():
            tracer.send_signal(signal.SIGINT)
            tracer.wait()
        for name in programs:
            pairs = [(b, a) for b, a in zip(before[name], after[name])
                     if b is not None and a is not None]
            used = sum(a - b for b, a in pairs) / 1e9
            entry = {"alive": len(pairs)}
            if pairs:
                entry["per_waiter"] = used / len(pairs) / elapsed
                entry["all"] = used / elapsed
            if name in tracers:
                calls = strace_counts(tracers[name][1])
                entry["probes"] = sum(v for k, v in calls.items()
                                      if k in PROBE_CALLS) / elapsed
            results[(n, name)] = entry
            if len(pairs) < n:
                note(f"note: only {len(pairs)} of {n} {name} waiters lasted")
        kill_all([p for pids in groups.values() for p in pids] +
                 list(traced.values()))
    held.close()
    return results


