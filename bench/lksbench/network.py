"""Changes seen across mounts of one shared directory: lks against a plain
stat() poller, and a lock handed from one mount to the other, on sshfs and
on GlusterFS and on CephFS.  The work is bench/network_handoff.sh's (a
private sshd on 127.0.0.1), bench/network_gluster.sh's (a private glusterd
and a replica-3 volume) and bench/network_ceph.sh's (a private monitor, OSD
and MDS on 127.0.0.4, three ceph-fuse mounts); this module runs each
against the musl build and keeps their tables."""

import os
import subprocess

from .processes import note

BENCH = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPTS = (("sshfs", "network_handoff.sh",
            "root, /dev/fuse, sshd and sshfs"),
           ("GlusterFS", "network_gluster.sh",
            "root, /dev/fuse, glusterfs-server and glusterfs-client, and"
            " port 24007 free"),
           ("CephFS", "network_ceph.sh",
            "root, /dev/fuse, ceph-mon, ceph-osd, ceph-mds and ceph-fuse"))


def run(ctx):
    lks = ctx["lks"].get("musl") or ctx["lks"].get("dynamic")
    tables = []
    for title, script, needs in SCRIPTS:
        argv = ["bash", os.path.join(BENCH, script)]
        argv += ["--quick"] if ctx["quick"] else []
        done = subprocess.run(argv, env=dict(os.environ, LKS=lks),
                              stdout=subprocess.PIPE, text=True)
        if done.returncode != 0:
            note(f"skipping the {title} measure: it needs {needs}")
            continue
        tables.append(f"{title}:\n\n{done.stdout.strip()}")
    return "\n\n".join(tables) or None
