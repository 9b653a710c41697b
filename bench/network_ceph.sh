#!/usr/bin/env bash
# Changes seen across three ceph-fuse mounts of one CephFS, as machines
# share a directory: the rows of bench/network_rows.sh, as
# bench/network_handoff.sh measures them on sshfs and
# bench/network_gluster.sh on GlusterFS.  Prints one Markdown table;
# asserts nothing.
#
#   bench/network_ceph.sh           # 8 rounds a row
#   bench/network_ceph.sh --quick   # 3 rounds
#
# LKS names the program (default build/release/lks, built if missing).  The
# cluster is bench/ceph_cluster.sh's: one monitor, one OSD in memory and one
# MDS on 127.0.0.4, mounts A, B and C with ceph-fuse's default options.  It
# needs root, /dev/fuse and the Ceph daemons and ceph-fuse.  Progress goes
# to stderr.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/network_start.sh

rounds=8
[ "${1:-}" = "--quick" ] && rounds=3

. bench/ceph_cluster.sh
start_cluster a b c
A=$work/a B=$work/b C=$work/c

. bench/network_rows.sh
