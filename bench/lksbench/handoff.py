"""Handoff: the lock is released at a random moment while N waiters wait
for it, and timed until the next holder has it; each winner is replaced by
a new waiter.  lks's waiters poll; flock's wait in the kernel, and its
holder is killed instead of unlocking, its next holder writing a mark."""

import fcntl
import os
import random
import signal
import statistics
import time

from .processes import LIVE, Watch, kill_all, note, reap_first, spawn

COUNTS = (1, 10, 50)
DEADLINE = 5.0  # seconds for a round: far beyond any poll


def summary(latencies, worst_skip):
    latencies = sorted(latencies)
    if not latencies:
        return None
    return {"median": statistics.median(latencies),
            "p95": latencies[min(len(latencies) - 1,
                                 int(0.95 * len(latencies)))],
            "skip": worst_skip}


def pass_over(waiters, winner):
    """Counts a round for every waiter but the winner; the most rounds
    that one waiter has waited through."""
    del waiters[winner]
    for pid in waiters:
        waiters[pid] += 1
    return max(waiters.values(), default=0)


def start_waiters(start, n, rng):
    """n waiters that come at random times, not all in step: each one's
    poll cycle starts when it does."""
    waiters = {}
    for _ in range(n):
        waiters[start()] = 0
        time.sleep(rng.uniform(0.0, 0.5 / n))
    time.sleep(0.6)  # each has probed and found the lock held
    return waiters


def of_lks(lks, n, rounds, rng):
    name = f"H{n}"
    open(name, "w").close()  # the benchmark holds the lock first
    watch = Watch(".")
    waiters = start_waiters(lambda: spawn([lks, "lock", name]), n, rng)
    latencies, worst_skip = [], 0
    for _ in range(rounds):
        # A random hold puts the release at a random point of the waiters'
        # poll cycles, as a real holder's work would.
        time.sleep(rng.uniform(0.0, 0.5))
        watch.drain()
        start = time.perf_counter()
        os.unlink(name)
        deadline = start + DEADLINE
        if not watch.wait(lambda: os.path.exists(name), deadline):
            note(f"note: no lks waiter of {n} took the lock in time")
            break
        latencies.append(time.perf_counter() - start)
        # The new holder ends right after creating the file.
        winner = reap_first(list(waiters), DEADLINE)
        if winner is None:
            note(f"note: the lks holder of {n} did not end")
            break
        worst_skip = max(worst_skip, pass_over(waiters, winner))
        waiters[spawn([lks, "lock", name])] = 0
    watch.close()
    kill_all(list(waiters))
    os.unlink(name)
    return summary(latencies, worst_skip)


def of_flock(flock, n, rounds, rng):
    name = f"F{n}"
    held = open(name, "w")
    fcntl.flock(held, fcntl.LOCK_EX)
    os.makedirs("marks", exist_ok=True)
    watch = Watch("marks")

    def start_waiter():
        # In a session of its own, so that killing the group ends the shell
        # and the sleep too, which hold the lock with it.
        return spawn([flock, name, "sh", "-c",
                      ": > marks/$PPID; exec sleep 600"], setsid=True)

    def mark():
        marks = os.listdir("marks")
        return int(marks[0]) if marks else None

    waiters = start_waiters(start_waiter, n, rng)
    holder, latencies, worst_skip = None, [], 0
    for _ in range(rounds):
        time.sleep(rng.uniform(0.0, 0.5))
        watch.drain()
        start = time.perf_counter()
        if holder is None:
            held.close()
        else:
            os.killpg(holder, signal.SIGKILL)
        winner = watch.wait(mark, start + DEADLINE)
        if winner is None:
            note(f"note: flock handoff with {n} waiters stalled")
            break
        latencies.append(time.perf_counter() - start)
        os.unlink(f"marks/{winner}")
        if holder is not None:
            os.waitpid(holder, 0)
            LIVE.discard(holder)
        worst_skip = max(worst_skip, pass_over(waiters, winner))
        holder = winner
        waiters[start_waiter()] = 0
    watch.close()
    kill_all(list(waiters) + ([holder] if holder else []))
    held.close()
    for left in os.listdir("marks"):
        os.unlink(f"marks/{left}")
    return summary(latencies, worst_skip)


def run(ctx):
    lks = ctx["lks"].get("musl") or ctx["lks"]["dynamic"]
    results = {"lks": {}, "flock": {}}
    for n in COUNTS:
        note(f"handoff: {n} waiters, {ctx['handoffs']} rounds")
        results["lks"][n] = of_lks(lks, n, ctx["handoffs"], random.Random(5))
        if "flock" in ctx["peers"]:
            note(f"handoff, flock: {n} waiters, {ctx['handoffs']} rounds")
            results["flock"][n] = of_flock(ctx["peers"]["flock"], n,
                                           ctx["handoffs"], random.Random(5))
    return results
