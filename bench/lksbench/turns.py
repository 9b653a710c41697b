"""Turns: how lks shares one lock among many jobs on one machine, with and
without -f, beside flock(1) in the same run.  Eight workers loop on one
lock (the turns of each), eight do ten sections each (the time of the
80), one waiter takes a lock that its holder lets go (the time from the
end of the holder's command to the start of the waiter's), and what
waiting costs: 1000 idle waiters of each kind, and one waiter in a
directory where other files come and go 2000 times a second; and what one
look costs as the waiting room fills, locally and through sshfs
(bench/network_room.sh).  Across mounts it is bench/network_turns.sh's.
Prints its own Markdown tables."""

import os
import random
import resource
import shutil
import statistics
import subprocess
import time

from .build import ROOT
from .processes import (Watch, instructions, kill_all, note, reap_first,
                        spawn, sshfs_rows, wall_times)
from .slots import schedstat
from .table import fmt_core, fmt_count, fmt_ms

WORKERS = 8
HOLD = 0.05  # each worker's section in the turns measure, far under a poll
SECTIONS = 10  # per worker in the rate measure
CROWD = 1000
CHURN_RATE = 2000
LOOPERS = 32  # workers of the looping cost, each `lks [-f] lock L -- true`
KILLED = 20  # seated waiters killed together with kill -9
ROOM = 64  # the seats of the waiting room
BENCH = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPT = os.path.join(BENCH, "network_turns.sh")
ROOM_SCRIPT = os.path.join(BENCH, "network_room.sh")
# Seats taken in the waiting room, for what one look costs as it fills.
ROOM_COUNTS = (0, 1, 8, 32, 64)
# Column, the job ({d}: the directory of seats 1 to K, {e}: the one of
# seat K alone) and its status.  Each is one run: start-up, one look, exit;
# but -t 1, which waits two pauses of 500 ms in its seat.
ROOM_JOBS = (
    ("-n lock, held, no -f", [["{lks}", "-n", "lock", "{d}/L"]], 10),
    ("-f -n lock, held: one look, no seat",
     [["{lks}", "-f", "-n", "lock", "{d}/L"]], 10),
    ("-f -t 1 lock, held, seats 1 to K taken: a seat, 3 looks, leaving it",
     [["{lks}", "-f", "-t", "1", "lock", "{d}/L"]], 10),
    ("unlock, no -f", [["@touch", "{e}/L"], ["{lks}", "unlock", "{e}/L"]], 0),
    ("-f unlock, seat K alone taken: the naming",
     [["@rm", "{e}/L.next"], ["@touch", "{e}/L"],
      ["{lks}", "-f", "unlock", "{e}/L"]], 0),
)

# A worker's loop, in sh as a script would have it: the command "$@" again
# and again until the stop file appears, then the count of sections.
LOOP = ('stop=$1 out=$2; shift 2; n=0\n'
        'while [ ! -e "$stop" ]; do "$@" >/dev/null && n=$((n + 1)); done\n'
        'echo "$n" >"$out"')
# Ten sections, then the status of the first that failed.
TEN = ('n=$1; shift; i=0\n'
       'while [ "$i" -lt "$n" ]; do "$@" >/dev/null || exit 1; i=$((i + 1)); done')


def has_turns(lks):
    """True where this lks knows -f (before it, -f is a wrong command line)."""
    done = subprocess.run([lks, "-f", "-n", "wait", "no-such-file"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return done.returncode == 0


def parties(ctx):
    """(label, function from the lock's name and a command to the argv
    that runs it under the lock)."""
    lks = ctx["lks"].get("musl") or ctx["lks"]["dynamic"]
    found = [("lks", lambda name, cmd: [lks, "lock", name, "--", *cmd])]
    if has_turns(lks):
        found.append(("lks -f",
                      lambda name, cmd: [lks, "-f", "lock", name, "--", *cmd]))
    else:
        note("turns: this lks has no -f; measuring lks without it only")
    if "flock" in ctx["peers"]:
        flock = ctx["peers"]["flock"]
        found.append(("flock", lambda name, cmd: [flock, name, *cmd]))
    return found


def wait_all(pids, seconds):
    """Reaps pids as they end, for at most seconds; kills what is left.
    Returns the pids that ended by themselves."""
    left, ended = set(pids), []
    deadline = time.monotonic() + seconds
    while left:
        pid = reap_first(list(left), max(0.0, deadline - time.monotonic()))
        if pid is None:
            break
        left.discard(pid)
        ended.append(pid)
    kill_all(list(left))
    return ended


def turns(under, directory, seconds):
    """WORKERS loops of `under(L, sleep HOLD)` for seconds: each one's turns."""
    os.mkdir(directory)
    stop = f"{directory}/stop"
    name = f"{directory}/L"
    pids = [spawn(["sh", "-c", LOOP, "sh", stop, f"{directory}/n{w}",
                   *under(name, ["sleep", str(HOLD)])], setsid=True)
            for w in range(WORKERS)]
    time.sleep(seconds)
    open(stop, "w").close()
    wait_all(pids, 30.0)
    counts = []
    for w in range(WORKERS):
        try:
            with open(f"{directory}/n{w}") as f:
                counts.append(int(f.read()))
        except (OSError, ValueError):
            counts.append(None)
    return counts


def rate(under, directory, repeats, command=("true",)):
    """WORKERS workers of SECTIONS `under(L, command)` each, all at once:
    the median seconds until the last has ended.  {d} in the command is
    the directory."""
    os.mkdir(directory)
    command = [word.replace("{d}", directory) for word in command]
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        pids = [spawn(["sh", "-c", TEN, "sh", str(SECTIONS),
                       *under(f"{directory}/L", command)], setsid=True)
                for _ in range(WORKERS)]
        ended = wait_all(pids, 120.0)
        if len(ended) < len(pids):
            note("note: rate workers did not end in 120 s")
            return None
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def read_stamps(path):
    with open(path) as f:
        return [int(line) for line in f.read().split()]


def handoff(under, mark, directory, rounds, rng):
    """One holder and one waiter a round; the seconds from the end of the
    holder's command to the start of the waiter's."""
    os.mkdir(directory)
    name, hold, take = f"{directory}/L", f"{directory}/hold", f"{directory}/take"
    watch = Watch(directory)
    latencies = []
    for _ in range(rounds):
        for path in (hold, take):
            if os.path.exists(path):
                os.unlink(path)
        watch.drain()
        # The holder's command lasts long enough for the waiter to be
        # waiting, and ends at a random moment of the waiter's poll.
        holder = spawn(under(name, [mark, hold,
                                    str(0.3 + rng.uniform(0.0, 0.5))]))
        if not watch.wait(lambda: os.path.exists(hold),
                          time.perf_counter() + 5.0):
            note("note: the handoff's holder did not start")
            kill_all([holder])
            break
        waiter = spawn(under(name, [mark, take]))
        ended = wait_all([holder, waiter], 10.0)
        if len(ended) < 2:
            note("note: a handoff did not end in 10 s")
            break
        latencies.append((read_stamps(take)[0] - read_stamps(hold)[1]) / 1e9)
    watch.close()
    return latencies


def shell_handoff(under, directory, rounds, rng, slow=None):
    """The handoff as users see it, with shell commands: the holder is
    `sh -c 'sleep 0.6 to 0.9; date +%s%N >rel'` under the lock, the waiter
    `sh -c 'date +%s%N >got'`, started 0.25 s after the holder; the
    seconds from the holder's stamp to the waiter's.  slow, where given, is
    put in front of the holder (strace: a slower holder, whose release
    comes later after its naming).  bench's C `mark` measures less: it
    stamps the clock without a shell's start, and the waiter it runs is
    started at once, not while the holder's lks is between two steps."""
    os.mkdir(directory)
    name, rel, got = f"{directory}/L", f"{directory}/rel", f"{directory}/got"
    latencies = []
    for _ in range(rounds):
        for path in (rel, got):
            if os.path.exists(path):
                os.unlink(path)
        hold = 0.6 + rng.uniform(0.0, 0.3)
        holder = spawn((slow or []) + under(
            name, ["sh", "-c", f"sleep {hold:.3f}; date +%s%N >{rel}"]))
        time.sleep(0.25)
        waiter = spawn(under(name, ["sh", "-c", f"date +%s%N >{got}"]))
        ended = wait_all([holder, waiter], 10.0)
        if len(ended) < 2:
            note("note: a shell handoff did not end in 10 s")
            break
        latencies.append((read_stamps(got)[0] - read_stamps(rel)[0]) / 1e9)
    return latencies


def holds_seat(pid):
    """Whether the -f waiter keeps a seat of the room open (it does, for
    its renewals, from its seat's creation on)."""
    try:
        return any(".q." in os.readlink(f"/proc/{pid}/fd/{fd}")
                   for fd in os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return False


def idle_cost(lks, seconds):
    """CROWD `lks -f lock` and CROWD `lks lock` at once, each crowd on a
    lock of its own that stays held: CPU of all and wake-ups a second; the
    -f ones also apart, seated and waiting outside the full room."""
    crowds = {"lks -f lock, held": ("IF", [lks, "-f", "lock", "IF/L"]),
              "lks lock, held": ("IP", [lks, "lock", "IP/L"])}
    groups = {}
    for label, (directory, argv) in crowds.items():
        os.mkdir(directory)
        with open(f"{directory}/L", "w") as f:
            f.write(f"{os.getpid()} bench\n")
    note(f"turns: {CROWD} waiters of each kind for {seconds} s")
    try:
        for label, (_, argv) in crowds.items():
            groups[label] = [spawn(argv) for _ in range(CROWD)]
        time.sleep(3.0)  # past start-up and joining: only the waiting counts
        seated = [p for p in groups["lks -f lock, held"] if holds_seat(p)]
        parts = dict(groups)
        parts["lks -f lock, held: those seated"] = seated
        parts["lks -f lock, held: those outside the full room"] = [
            p for p in groups["lks -f lock, held"] if p not in set(seated)]
        return sample(parts, seconds)
    finally:
        kill_all([p for pids in groups.values() for p in pids])


def sample(groups, seconds):
    before = {k: [schedstat(p) for p in pids] for k, pids in groups.items()}
    start = time.monotonic()
    time.sleep(seconds)
    after = {k: [schedstat(p) for p in pids] for k, pids in groups.items()}
    elapsed = time.monotonic() - start
    results = {}
    for label in groups:
        pairs = [(b, a) for b, a in zip(before[label], after[label])
                 if b and a]
        if not pairs:
            continue
        used = sum(a[0] - b[0] for b, a in pairs) / 1e9
        results[label] = {
            "alive": len(pairs), "all": used / elapsed,
            "per_waiter": used / len(pairs) / elapsed,
            "wakes": sum(a[1] - b[1] for b, a in pairs) / len(pairs) / elapsed}
        if len(pairs) < len(groups[label]):
            note(f"note: only {len(pairs)} of {label} lasted")
    return results


def busy_cost(lks, churn, seconds):
    """One `lks -f lock` and one `lks lock` waiting in a directory where
    churn creates and removes CHURN_RATE other files a second."""
    os.mkdir("B")
    with open("B/L", "w") as f:
        f.write(f"{os.getpid()} bench\n")
    note(f"turns: one waiter of each kind beside {CHURN_RATE} creations a"
         f" second, {seconds} s")
    pids = []
    try:
        busy = spawn([churn, "B", str(CHURN_RATE)])
        pids.append(busy)
        groups = {"lks -f lock, held": [spawn([lks, "-f", "lock", "B/L"])],
                  "lks lock, held": [spawn([lks, "lock", "B/L"])]}
        pids += [p for g in groups.values() for p in g]
        time.sleep(1.0)
        results = sample(groups, seconds)
        results["churn"] = sample({"churn": [busy]}, 1.0).get("churn")
        return results
    finally:
        kill_all(pids)


def looping_cost(lks, seconds):
    """LOOPERS shell loops of `lks [-f] lock L -- true` for seconds, as
    scripts run them: the CPU of all of it (lks, the shells, true: what
    the machine pays) a second, the sections done, and the CPU a section."""
    results = {}
    for i, (label, flags) in enumerate((("lks lock", []),
                                        ("lks -f lock", ["-f"]))):
        directory = f"LC{i}"
        os.mkdir(directory)
        stop = f"{directory}/stop"
        note(f"turns: {LOOPERS} looping `{label} -- true` for {seconds} s")
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.monotonic()
        pids = [spawn(["sh", "-c", LOOP, "sh", stop, f"{directory}/n{w}",
                       lks, *flags, "lock", f"{directory}/L", "--", "true"])
                for w in range(LOOPERS)]
        time.sleep(seconds)
        open(stop, "w").close()
        ended = wait_all(pids, 60.0)
        elapsed = time.monotonic() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        used = (after.ru_utime - before.ru_utime
                + after.ru_stime - before.ru_stime)
        sections = 0
        for w in range(LOOPERS):
            try:
                with open(f"{directory}/n{w}") as f:
                    sections += int(f.read())
            except (OSError, ValueError):
                pass
        if len(ended) < len(pids):
            note(f"note: {len(pids) - len(ended)} loops of {label} were killed")
        results[label] = {"all": used / elapsed, "sections": sections,
                          "per_section": used / max(sections, 1)}
    return results


def render_looping(results, seconds):
    lines = [f"| {LOOPERS} looping `-- true` for {seconds} s | CPU of all,"
             " % of one core | sections | CPU a section |", "|---|---|---|---|"]
    for label, r in results.items():
        lines.append(f"| {label} | {fmt_core(r['all'])} | {r['sections']} |"
                     f" {fmt_ms(r['per_section'])} |")
    plain, turns_ = results.get("lks lock"), results.get("lks -f lock")
    if plain and turns_ and plain["all"]:
        lines.append(f"| -f / plain | {turns_['all'] / plain['all']:.2f}× |"
                     " | |")
    return "\n".join(lines) + "\n\nTarget: -f at most 1.5× plain."


def seated_in(directory, seat, pid, seconds=10.0):
    """Waits until pid's seat `seat` is there and the run holds it open."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if os.path.exists(f"{directory}/L.q.{seat}") and holds_seat(pid):
            return True
        time.sleep(0.01)
    return False


def killed_together(lks):
    """KILLED `lks -f lock` waiters behind a lock held by hand, seated one
    after the other, killed together with kill -9; the release names the
    first of them.  The seconds until a newcomer's command starts, and
    what is left."""
    directory = "KT"
    os.mkdir(directory)
    with open(f"{directory}/L", "w") as f:
        f.write(f"{os.getpid()} bench\n")
    note(f"turns: {KILLED} seated waiters killed together")
    pids = []
    for k in range(1, KILLED + 1):
        pid = spawn([lks, "-f", "lock", f"{directory}/L", "--", "true"])
        pids.append(pid)
        if not seated_in(directory, k, pid):
            kill_all(pids)
            return None
    kill_all(pids)
    subprocess.run([lks, "-q", "-f", "unlock", f"{directory}/L"], check=False)
    start = time.monotonic()
    subprocess.run([lks, "-q", "-f", "-t", "120", "lock", f"{directory}/L",
                    "--", "true"], check=False)
    return {"seconds": time.monotonic() - start,
            "left": sorted(os.listdir(directory))}


def planted(lks):
    """ROOM links (to nothing), FIFOs or directories planted at every seat,
    and at the named one of a naming written by hand, the lock free: the
    seconds until a `lks -f lock L -- true` has run, and what is left of
    the planted."""
    results = {}
    kinds = (("links", lambda p: os.symlink("nowhere", p)),
             ("FIFOs", os.mkfifo), ("directories", os.mkdir))
    for i, (kind, make) in enumerate(kinds):
        directory = f"PL{i}"
        os.mkdir(directory)
        for k in range(1, ROOM + 1):
            make(f"{directory}/L.q.{k}")
        with open(f"{directory}/L.next", "w") as f:
            f.write("1")
        start = time.monotonic()
        subprocess.run([lks, "-q", "-f", "-t", "120", "lock",
                        f"{directory}/L", "--", "true"], check=False)
        results[kind] = {"seconds": time.monotonic() - start,
                         "left": sum(1 for n in os.listdir(directory)
                                     if ".q." in n)}
    return results


def render_dead(killed, planted_):
    lines = ["| dead and planted seats | seconds to the command | seats left |",
             "|---|---|---|"]
    if killed:
        lines.append(f"| {KILLED} seated waiters killed with kill -9, the first"
                     f" named | {killed['seconds']:.2f} |"
                     f" {sum(1 for n in killed['left'] if '.q.' in n)} |")
    for kind, r in planted_.items():
        lines.append(f"| {ROOM} {kind} at the seats, seat 1 named, the lock"
                     f" free | {r['seconds']:.2f} | {r['left']} |")
    return "\n".join(lines) + ("\n\nTarget: the command within 5 s; the"
                               " links gone (FIFOs and directories lks never"
                               " deletes).")


def shut_out(lks, seconds):
    """ROOM + 1 workers looping `lks -f lock L -- ...` fill the room (one
    holds the lock, ROOM sit); one more run starts, shut out: the sections
    the others did before its command ran, in rounds of the room."""
    directory = "SO"
    os.mkdir(directory)
    stop = f"{directory}/stop"
    note(f"turns: a run shut out of a room of {ROOM} looping workers")
    pids = [spawn(["sh", "-c", LOOP, "sh", stop, f"{directory}/n{w}", lks,
                   "-f", "lock", f"{directory}/L", "--", "sh", "-c",
                   f"echo >>{directory}/ran"]) for w in range(ROOM + 1)]
    try:
        time.sleep(3.0)
        with open(f"{directory}/ran") as f:
            done = len(f.read().splitlines())
        start = time.monotonic()
        subprocess.run([lks, "-q", "-f", "-t", str(int(seconds) * 10), "lock",
                        f"{directory}/L", "--", "sh", "-c",
                        f"echo me >>{directory}/ran"], check=False,
                       timeout=seconds * 10 + 30)
        waited = time.monotonic() - start
    finally:
        open(stop, "w").close()
        wait_all(pids, 60.0)
    with open(f"{directory}/ran") as f:
        ran = f.read().splitlines()
    mine = ran.index("me") if "me" in ran else len(ran)
    # The sections of the others from its start to its own, in rounds.
    return {"seconds": waited, "rounds": max(0, mine - done) / (ROOM + 1),
            "in": "me" in ran}


def render_shut_out(r):
    if not r:
        return ""
    return ("| a run shut out of a full room | seconds to its command |"
            " rounds of the room before it |\n|---|---|---|\n"
            f"| {ROOM + 1} looping `-f` workers, one more run |"
            f" {r['seconds']:.2f} | {r['rounds']:.2f}"
            f"{'' if r['in'] else ' (never in)'} |\n\n"
            "Target: in within one round of the room.")


def fill_room(directory, seats, held):
    """A directory holding the lock L (when held) and seats L.q.N."""
    os.mkdir(directory)
    if held:
        with open(f"{directory}/L", "w") as f:
            f.write(f"{os.getpid()} bench\n")
    for seat in seats:
        with open(f"{directory}/L.q.{seat}", "w") as f:
            f.write(f"{os.getpid()} bench\n")


def room_looks(ctx, lks):
    """One look of each ROOM_JOBS job against the seats taken."""
    results = {}
    # -t 1 sleeps a second a run: few runs, since its instructions tell
    # more than its time locally.
    runs = max(5, ctx["runs"] // 20)
    for k in ROOM_COUNTS:
        d, e = f"Q{k}", f"S{k}"
        fill_room(d, range(1, k + 1), True)
        fill_room(e, [k] if k else [], False)
        jobs = [[[word.format(lks=lks, d=d, e=e) for word in step]
                 for step in job] for _, job, _ in ROOM_JOBS]
        note(f"turns: one look with {k} seats taken")
        walls = wall_times(jobs, runs, [status for _, _, status in ROOM_JOBS])
        for (name, _, _), job, wall in zip(ROOM_JOBS, jobs, walls):
            entry = results.setdefault((k, name), {"wall": wall})
            if ctx["valgrind"]:
                if os.path.exists(f"{e}/L.next"):
                    os.unlink(f"{e}/L.next")
                open(f"{e}/L", "a").close()
                entry["instructions"] = instructions(job)
    return results


def render_room(looks):
    names = [name for name, _, _ in ROOM_JOBS]
    lines = []
    for measure, label, fmt in (("instructions", "instructions", fmt_count),
                                ("wall", "wall time, median", fmt_ms)):
        if not any(measure in v for v in looks.values()):
            continue
        lines += [f"| K seats: one run, {label} | " + " | ".join(names) + " |",
                  "|---" * (len(names) + 1) + "|"]
        for k in ROOM_COUNTS:
            lines.append(f"| {k} | " + " | ".join(
                fmt(looks.get((k, name), {}).get(measure)) for name in names)
                + " |")
        lines.append("")
    return "\n".join(lines).rstrip()


def room_on_sshfs(ctx, lks):
    return sshfs_rows(ctx, lks, ROOM_SCRIPT, "the room's looks")


def wine_handoff(lks, rounds, rng):
    """lks.exe under Wine waits for a lock that this machine's lks holds
    and lets go with unlock: the time from the start of the unlock to the
    lock's creation by lks.exe, with and without -f.  Needs the windows
    preset's build and the Wine prefix that .ci/run prepares."""
    exe = os.path.join(ROOT, "build", "windows", "lks.exe")
    prefix = os.path.join(ROOT, "build", "windows", "wine-prefix")
    wine = shutil.which("wine64") or "/usr/lib/wine/wine64"
    if not (os.path.exists(exe) and os.path.isdir(prefix)
            and os.access(wine, os.X_OK)):
        note("skipping the handoff to lks.exe: it needs build/windows/lks.exe,"
             " its Wine prefix and wine64")
        return None
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    # Wine's server and services start with the first program: not timed.
    subprocess.run([wine, exe, "-n", "wait", "none"], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    results = {}
    for label, flags in (("lks.exe", []), ("lks.exe -f", ["-f"])):
        directory = "WF" if flags else "WP"
        os.mkdir(directory)
        watch = Watch(directory)
        name = f"{directory}/L"
        latencies = []
        for _ in range(rounds):
            subprocess.run([lks, *flags, "lock", name],
                           stdout=subprocess.DEVNULL)
            waiter = spawn([wine, exe, *flags, "-t", "30", "lock",
                            f"{directory}\\L"], env=env)
            seated = (lambda: os.path.exists(f"{name}.q.1")) if flags else (
                lambda: False)
            watch.wait(seated, time.perf_counter() + 3.0)
            time.sleep(1.0 + rng.uniform(0.0, 0.5))  # waiting, in its poll
            watch.drain()
            start = time.perf_counter()
            subprocess.run([lks, *flags, "unlock", name],
                           stdout=subprocess.DEVNULL)
            if not watch.wait(lambda: os.path.exists(name), start + 5.0):
                note(f"note: {label} did not take the lock in 5 s")
                kill_all([waiter])
                break
            latencies.append(time.perf_counter() - start)
            wait_all([waiter], 10.0)
            subprocess.run([lks, *flags, "unlock", name],
                           stdout=subprocess.DEVNULL)
        watch.close()
        results[label] = latencies
    return results


def render_wine(results):
    lines = ["| this machine's lks lets go, lks.exe under Wine takes it: from"
             " the start of the unlock to the lock's creation | median |"
             " most | rounds |", "|---|---|---|---|"]
    for label, latencies in results.items():
        if latencies:
            lines.append(f"| {label} | {fmt_ms(statistics.median(latencies))}"
                         f" | {fmt_ms(max(latencies))} | {len(latencies)} |")
    return "\n".join(lines)


def on_mounts(ctx, lks):
    """The cross-mount rows: sshfs, then GlusterFS under its machine-wide
    lock, then CephFS.  Each round may wait 12 s, so --quick leaves them
    out."""
    if ctx["quick"]:
        note("turns: the cross-mount rows are left out of --quick")
        return ""
    tables = []
    for fs in ("sshfs", "gluster", "ceph"):
        done = subprocess.run(["bash", SCRIPT, fs], stdout=subprocess.PIPE,
                              text=True, env=dict(os.environ, LKS=lks))
        if done.returncode != 0:
            note(f"skipping the turns across {fs} mounts: it needs root,"
                 " /dev/fuse and the servers")
            continue
        tables.append(done.stdout.strip())
    return "\n\n".join(tables)


def fmt_s(value):
    return "–" if value is None else f"{value:.2f} s"


def spread(counts):
    """"fewest / mean" of a list of turns."""
    known = [c for c in counts if c is not None]
    if not known or not statistics.mean(known):
        return "–"
    return f"{min(known)} / {statistics.mean(known):.1f} = " \
           f"{min(known) / statistics.mean(known):.2f}"


def render(labels, results):
    lines = ["| measure | " + " | ".join(labels) + " | target |",
             "|---" * (len(labels) + 2) + "|"]

    def row(title, values, target=""):
        lines.append(f"| {title} | " + " | ".join(values) + f" | {target} |")

    row(f"turns, {WORKERS} workers looping `lock -- sleep {HOLD}` for "
        f"{results['seconds']:g} s: each one's",
        [" ".join("–" if c is None else str(c) for c in results["turns"][l])
         for l in labels])
    row("turns: fewest / mean", [spread(results["turns"][l]) for l in labels],
        "≥ 0.5")
    row(f"rate: {WORKERS * SECTIONS} `lock -- true` sections over {WORKERS}"
        " workers, median of 3", [fmt_s(results["rate"][l]) for l in labels],
        "≤ 4× flock")
    for title, pick in (("median", statistics.median),
                        ("most", max)):
        row(f"handoff, one waiter: end of the holder's command to the start"
            f" of the waiter's, {title}",
            [fmt_ms(pick(results["handoff"][l]))
             if results["handoff"][l] else "–" for l in labels],
            "≤ 5 ms or ≤ 2× flock" if title == "median" else "")
    row(f"rate: {WORKERS * SECTIONS} `lock -- sh -c 'echo >>ran'` sections"
        f" over {WORKERS} workers, median of 3",
        [fmt_s(results["rate_shell"][l]) for l in labels], "≤ 1.5× flock")
    for key, who in (("shell", "a shell holder"),
                     ("shell_slow", "a slow holder (strace)")):
        for title, pick in (("median", statistics.median), ("most", max)):
            row(f"handoff between shell commands, {who}: {title}",
                [fmt_ms(pick(results[key][l])) if results[key].get(l)
                 else "–" for l in labels],
                "≤ flock + 1 ms" if title == "median" else "≤ 50 ms")
    return "\n".join(lines)


def render_cost(title, results, target):
    lines = [f"| {title} | CPU of all, % of one core | CPU per waiter |"
             " wake-ups a second, one waiter |", "|---|---|---|---|"]
    for label, r in results.items():
        if r is None or label == "churn":
            continue
        lines.append(f"| {label} | {fmt_core(r['all'])} | "
                     f"{fmt_core(r['per_waiter'])} | {r['wakes']:.2f} |")
    if results.get("churn"):
        lines.append(f"| (the churn itself) | {fmt_core(results['churn']['all'])}"
                     " | | |")
    return "\n".join(lines) + (f"\n\nTarget: {target}." if target else "")


def run(ctx):
    lks = ctx["lks"].get("musl") or ctx["lks"]["dynamic"]
    mark, churn = ctx["helpers"]["mark"], ctx["helpers"]["churn"]
    seconds = ctx["wait_seconds"]
    rounds = 10 if ctx["quick"] else 20
    found = parties(ctx)
    results = {"seconds": seconds, "turns": {}, "rate": {}, "handoff": {},
               "rate_shell": {}, "shell": {}, "shell_slow": {}}
    strace = shutil.which("strace")
    slow = [strace, "-f", "-qq", "-o", "/dev/null"] if strace else None
    for i, (label, under) in enumerate(found):
        note(f"turns, {label}: {WORKERS} workers for {seconds} s")
        results["turns"][label] = turns(under, f"T{i}", seconds)
        note(f"turns, {label}: {WORKERS * SECTIONS} sections")
        results["rate"][label] = rate(under, f"R{i}", 3)
        note(f"turns, {label}: {rounds} handoffs")
        results["handoff"][label] = handoff(under, mark, f"TH{i}", rounds,
                                            random.Random(27))
        note(f"turns, {label}: {WORKERS * SECTIONS} shell sections")
        results["rate_shell"][label] = rate(
            under, f"RS{i}", 3, ["sh", "-c", "echo >>{d}/ran"])
        note(f"turns, {label}: {rounds} handoffs between shell commands")
        results["shell"][label] = shell_handoff(under, f"TS{i}", rounds,
                                                random.Random(27))
        if slow:
            results["shell_slow"][label] = shell_handoff(
                under, f"TSS{i}", rounds, random.Random(27), slow)
    labels = [label for label, _ in found]
    parts = [render(labels, results)]
    if "lks -f" in labels:
        parts.append(render_cost(f"{CROWD} waiting", idle_cost(lks, seconds),
                                 "-f at most 1.5× plain"))
        parts.append(render_cost(f"one waiting, {CHURN_RATE} other creations"
                                 " a second in its directory",
                                 busy_cost(lks, churn, seconds),
                                 "-f at most 2 % of one core"))
        parts.append(render_looping(looping_cost(lks, seconds), seconds))
        parts.append(render_dead(killed_together(lks), planted(lks)))
        parts.append(render_shut_out(shut_out(lks, seconds)))
        parts.append(render_room(room_looks(ctx, lks)))
        wine = wine_handoff(lks, rounds, random.Random(27))
        if wine:
            parts.append(render_wine(wine))
        parts.append(room_on_sshfs(ctx, lks))
    parts.append(on_mounts(ctx, lks))
    return "\n\n".join(p for p in parts if p)
