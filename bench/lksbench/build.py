"""Building the programs: lks from its presets, the C helpers from bench/*.c,
and finding the peers.  Everything lands in the scratch directory under
names of one length, so that no program pays more than another for
reading its own name at start-up."""

import os
import shutil
import subprocess

from .processes import note

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
BENCH = os.path.join(ROOT, "bench")
PEERS = ("flock", "lockfile", "dotlockfile")
# Each lks build and the reference of its own kind.
KINDS = {"musl": "release", "dynamic": "release-dynamic"}
MUSL_GCC = "musl-gcc"


def build_lks(scratch, build=True):
    """lks-musl and lks-dynamic, copied from build/<preset>/lks."""
    found = {}
    for kind, preset in KINDS.items():
        if build:
            note(f"building lks, preset {preset}")
            for step in (["cmake", "--preset", preset],
                         ["cmake", "--build", "--preset", preset,
                          "--target", "lks"]):
                done = subprocess.run(step, cwd=ROOT, stdout=subprocess.DEVNULL)
                if done.returncode != 0:
                    break
        built = os.path.join(ROOT, "build", preset, "lks")
        if not os.path.exists(built):
            note(f"skipping the {kind} build: no {built}")
            continue
        found[kind] = os.path.join(scratch, f"lks-{kind}")
        shutil.copy2(built, found[kind])
    return found


def build_helpers(scratch):
    """The reference (one stat, then exit) and the file work of lock and
    unlock alone of each kind, the polling reference waiter, the launcher
    that measures children, and mark and churn (bench/mark.c,
    bench/churn.c)."""
    cc = shutil.which("cc") or shutil.which("gcc")
    musl = shutil.which(MUSL_GCC)
    if not musl:
        note("skipping the musl reference: musl-gcc (musl-tools) missing")
    plans = [("ref-dynamic", cc, "reference.c", []),
             ("fwk-dynamic", cc, "file_work.c", []),
             ("measure", cc, "measure.c", ["-static"])]
    if musl:
        plans += [("ref-musl", musl, "reference.c", ["-static"]),
                  ("fwk-musl", musl, "file_work.c", ["-static"])]
    # The small static ones: a waiter, and the holders' and waiters'
    # commands and the busy directory of the turns measure.
    for name in ("waiter", "mark", "churn"):
        plans += [(name, musl or cc, f"{name}.c", ["-static"])]
    built = {}
    for name, compiler, source, flags in plans:
        out = os.path.join(scratch, name)
        subprocess.run([compiler, "-O2", *flags, "-o", out,
                        os.path.join(BENCH, source)], check=True)
        built[name] = out
    return built


def stripped_size(path, scratch):
    copy = os.path.join(scratch, "stripped-" + os.path.basename(path))
    subprocess.run(["strip", "-o", copy, path], check=True)
    size = os.path.getsize(copy)
    os.unlink(copy)
    return size


def find_peers():
    found = {}
    for name in PEERS:
        path = shutil.which(name)
        if path:
            found[name] = path
        else:
            note(f"skipping {name}: not installed")
    return found
