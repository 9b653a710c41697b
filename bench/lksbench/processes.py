"""Starting and measuring processes: children that the run must end
whatever happens, callgrind's instruction counts, bench/measure's wall
times and memory, the scheduler's CPU account, and waiting for a file or
a process through the kernel rather than by polling."""

import ctypes
import getpass
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import time

DEVNULL_ACTIONS = [(os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
                   (os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0),
                   (os.POSIX_SPAWN_OPEN, 2, "/dev/null", os.O_WRONLY, 0)]
LIVE = set()  # children still to be ended, also when the run is cut short
SETTINGS = {}  # "scratch" and "measure", set once the helpers are built
# What cron gives a job, and so what most runs of lks start with: the
# start-up is measured in it, not in the caller's long environment.
CRON_ENVIRONMENT = {"HOME": os.path.expanduser("~"),
                    "LOGNAME": getpass.getuser(), "PATH": "/usr/bin:/bin",
                    "SHELL": "/bin/sh"}


def note(text):
    print(text, file=sys.stderr, flush=True)


def sshfs_rows(ctx, lks, script, what):
    """The Markdown rows that one of the network scripts prints through its
    private sshfs share, or "" with a note where the machine cannot run
    it."""
    argv = ["bash", script] + (["--quick"] if ctx["quick"] else [])
    done = subprocess.run(argv, stdout=subprocess.PIPE, text=True,
                          env=dict(os.environ, LKS=lks,
                                   MEASURE=SETTINGS["measure"]))
    if done.returncode != 0:
        note(f"skipping {what} on sshfs: it needs root, /dev/fuse, sshd and"
             " sshfs")
        return ""
    return done.stdout.strip()


def spawn(argv, env=None, **options):
    pid = os.posix_spawnp(argv[0], argv, os.environ if env is None else env,
                          file_actions=DEVNULL_ACTIONS, **options)
    LIVE.add(pid)
    return pid


def kill_all(pids):
    """Ends children, with their own children where they lead a group."""
    pids = list(pids)
    for pid in pids:
        try:
            os.killpg(pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    for pid in pids:
        try:
            os.waitpid(pid, 0)
        except ChildProcessError:
            pass
        LIVE.discard(pid)


def reap_first(pids, seconds):
    """Waits at most seconds for the first of pids to end, through pidfds
    (no polling); reaps it and returns its pid, or None."""
    fds = {}
    try:
        for pid in pids:
            try:
                fds[os.pidfd_open(pid)] = pid
            except ProcessLookupError:
                pass
        ready, _, _ = select.select(list(fds), [], [], seconds)
        if not ready:
            return None
        pid = fds[ready[0]]
        os.waitpid(pid, 0)
        LIVE.discard(pid)
        return pid
    finally:
        for fd in fds:
            os.close(fd)


class Watch:
    """inotify on one directory: wait() sleeps in the kernel until an entry
    is created there (or the time is up), instead of asking in a loop."""
    IN_CREATE, IN_MOVED_TO = 0x100, 0x80
    IN_NONBLOCK, IN_CLOEXEC = 0o4000, 0o2000000

    def __init__(self, directory):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(self.IN_NONBLOCK | self.IN_CLOEXEC)
        if self.fd < 0 or self.libc.inotify_add_watch(
                self.fd, os.fsencode(directory),
                self.IN_CREATE | self.IN_MOVED_TO) < 0:
            raise OSError(ctypes.get_errno(), "inotify")

    def drain(self):
        try:
            while os.read(self.fd, 65536):
                pass
        except BlockingIOError:
            pass

    def wait(self, found, deadline):
        """Returns found()'s first true answer, or None at the deadline."""
        while True:
            answer = found()
            if answer:
                return answer
            left = deadline - time.perf_counter()
            if left <= 0:
                return None
            select.select([self.fd], [], [], left)
            self.drain()

    def close(self):
        os.close(self.fd)


def wait_until_traced(pid, seconds=5.0):
    """True once a tracer is attached to pid (TracerPid in its status)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("TracerPid:") and line.split()[1] != "0":
                        return True
        except OSError:
            return False
        time.sleep(0.01)
    return False


def plain_copy(path):
    """valgrind will not run a set-group-ID program (lockfile and
    dotlockfile are, for the mail spool); a copy without the bit, run by
    root as the original would be, does the same work."""
    path = shutil.which(path) or path
    if not os.stat(path).st_mode & (0o4000 | 0o2000):
        return path
    copy = os.path.join(SETTINGS["scratch"], "plain-" + os.path.basename(path))
    if not os.path.exists(copy):
        shutil.copyfile(path, copy)
        os.chmod(copy, 0o755)
    return copy


def local_step(step):
    """Does a job's "@rm NAME" or "@touch NAME" step here; False for a
    command (bench/measure does the same for the runs it makes)."""
    if step[0] == "@rm":
        if os.path.lexists(step[1]):
            os.unlink(step[1])
        return True
    if step[0] == "@touch":
        open(step[1], "a").close()
        return True
    return False


def instructions(job, env=None):
    """callgrind's Collected totals of the job's commands, added up; env is
    the commands' environment (the caller's when None)."""
    total = 0
    for step in job:
        if local_step(step):
            continue
        result = subprocess.run(
            ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
             plain_copy(step[0]), *step[1:]],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
            env=env)
        found = re.search(r"Collected : (\d+)", result.stderr)
        if not found:
            return None
        total += int(found.group(1))
    return total


def job_words(job):
    words = []
    for step in job:
        words += [*step, ";"]
    return words[:-1]


def memory(job, repeats=3, env=None):
    """Peak resident set (VmHWM) and resident set at exit (smaps_rollup),
    in KiB, each the most that one command of the job reached; the median
    of repeats runs of the whole job."""
    peaks, residents = [], []
    for _ in range(repeats):
        out = subprocess.run([SETTINGS["measure"], "memory", *job_words(job)],
                             stdout=subprocess.PIPE, text=True, check=True,
                             env=env).stdout.split("\n")
        lines = [line.split() for line in out if line]
        peaks.append(max(int(line[0]) for line in lines))
        residents.append(max(int(line[1]) for line in lines))
    return statistics.median(peaks), statistics.median(residents)


def wall_times(jobs, runs, expect, env=None):
    """Median wall seconds of each job, the jobs interleaved run by run so
    that a shared machine's drift falls on all of them alike.  expect
    holds each job's expected exit status of its commands."""
    argv = [SETTINGS["measure"], "wall", str(runs)]
    for i, job in enumerate(jobs):
        if i:
            argv.append("::")
        argv += job_words(job)
    out = subprocess.run(argv, stdout=subprocess.PIPE, text=True,
                         check=True, env=env).stdout.split("\n")
    totals = [[0.0] * runs for _ in jobs]
    seen = [0] * len(jobs)
    commands = [sum(1 for s in job if not s[0].startswith("@")) for job in jobs]
    for line in out:
        if not line:
            continue
        j, ns, status = (int(x) for x in line.split())
        if status != expect[j]:
            note(f"note: {' '.join(job_words(jobs[j]))} ended with {status}")
        totals[j][seen[j] // commands[j]] += ns / 1e9
        seen[j] += 1
    return [statistics.median(t) for t in totals]


def cpu_ns(pid):
    """CPU time the process has used, in ns, from the scheduler's own
    account (tick-based counters are far too coarse for a sleeper)."""
    try:
        with open(f"/proc/{pid}/schedstat") as f:
            return int(f.read().split()[0])
    except OSError:
        return None


def strace_counts(path):
    counts = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and fields[3].isdigit():
                counts[fields[-1]] = int(fields[3])
    return counts
