#!/usr/bin/env bash
# What one sshfs mount shows of a file that another mount of the same
# export replaced: attributes (stat, statx with AT_STATX_FORCE_SYNC,
# open + fstat) against the text read through a fresh open, with and
# without O_DIRECT (bench/replaced_file.c).  Once with sshfs's default
# options, once with those doc/network.md recommends.  Prints Markdown
# tables; asserts nothing.
#
#   bench/network_replaced.sh           # 8 rounds a row, about 3 minutes
#   bench/network_replaced.sh --quick   # 3 rounds
#   ROWS=bench/replaced_rows.sh bench/network_gluster.sh   # on GlusterFS
#
# A private sshd on 127.0.0.1 serves a directory under build/bench-network
# (bench/sshfs_share.sh).  Progress goes to stderr.
set -euo pipefail
cd "$(dirname "$0")/.."
root_dir=$PWD

rounds=8
[ "${1:-}" = "--quick" ] && rounds=3

. bench/sshfs_share.sh
start_share a b
SSHFS_OPTIONS="-o reconnect,ServerAliveInterval=15,ServerAliveCountMax=3" \
  start_share c d

A=$work/a B=$work/b label="sshfs, default options: " . bench/replaced_rows.sh
echo
A=$work/c B=$work/d label="sshfs, recommended options: " . bench/replaced_rows.sh
