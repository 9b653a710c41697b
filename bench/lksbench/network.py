"""Changes seen across two sshfs mounts of one export: lks against a plain
stat() poller, and a lock handed from one mount to the other.  The work is
bench/network_handoff.sh's, which starts its own sshd on 127.0.0.1; this
module runs it against the musl build and keeps its table."""

import os
import subprocess

from .processes import note

SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(
    __file__))), "network_handoff.sh")


def run(ctx):
    lks = ctx["lks"].get("musl") or ctx["lks"].get("dynamic")
    argv = ["bash", SCRIPT] + (["--quick"] if ctx["quick"] else [])
    done = subprocess.run(argv, env=dict(os.environ, LKS=lks),
                          stdout=subprocess.PIPE, text=True)
    if done.returncode != 0:
        note("skipping the network measure: it needs root, /dev/fuse, sshd"
             " and sshfs")
        return None
    return done.stdout.strip()
