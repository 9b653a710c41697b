#!/usr/bin/env bash
# Changes seen across two sshfs mounts of one export, as two machines share
# a directory: lks against a plain stat() poller, and a lock handed from one
# mount to the other.  Prints one Markdown table; asserts nothing.
#
#   bench/network_handoff.sh           # 8 rounds a row, about 4 minutes
#   bench/network_handoff.sh --quick   # 3 rounds, about 1.5 minutes
#
# LKS names the program (default build/release/lks, built if missing).  A
# private sshd on 127.0.0.1 serves a directory under build/bench-network;
# mounts A, B and C use sshfs's default options (bench/sshfs_share.sh).
# Each row changes a file through A at a random moment of the watcher's
# poll interval; lks watches through B, the poller (`[ -e ]` every 500 ms, a
# shell's stat) through C, so that neither refreshes the other's cache.
# Progress goes to stderr.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/network_start.sh

rounds=8
[ "${1:-}" = "--quick" ] && rounds=3

# --- the share --------------------------------------------------------------
. bench/sshfs_share.sh
start_share a b c
A=$work/a B=$work/b C=$work/c

# --- measures ---------------------------------------------------------------
. bench/network_rows.sh
