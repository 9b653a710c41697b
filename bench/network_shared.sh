#!/usr/bin/env bash
# What a join (-r 4 lock) and a leave (-r 4 unlock NAME.r.K) cost through
# an sshfs mount, beside a plain lock and unlock there.  Prints one
# Markdown table; asserts nothing.
#
#   bench/network_shared.sh           # 40 runs a median, under a minute
#   bench/network_shared.sh --quick   # 10 runs
#
# LKS names the program (default build/release/lks, built if missing),
# MEASURE bench/measure (built here if not given).  The share is
# bench/sshfs_share.sh's, mounted once: each command is one run (start-up,
# its looks and changes through the mount, exit), the take and the
# release timed on their own, the three pairs interleaved run by run.
# Progress goes to stderr.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/network_start.sh

runs=40
[ "${1:-}" = "--quick" ] && runs=10

. bench/sshfs_share.sh
build_measure
start_share a
A=$work/a

mkdir "$A/p" "$A/f" "$A/s"
# Three readers in: the joins there find the lock shared, slots 1 to 3
# taken, and take slot 4.
for _ in 1 2 3; do "$lks" -r 4 lock "$A/s/L" >/dev/null; done

echo "shared holds through sshfs: $runs runs ..." >&2
# Median ms of the take and of the release of each job's lines ("job ns
# status", the take then the release) on stdin, a row a job.
"$measure" wall "$runs" \
  "$lks" lock "$A/p/L" ";" "$lks" unlock "$A/p/L" :: \
  "$lks" -r 4 lock "$A/f/L" ";" "$lks" -r 4 unlock "$A/f/L.r.1" :: \
  "$lks" -r 4 lock "$A/s/L" ";" "$lks" -r 4 unlock "$A/s/L.r.4" |
  awk '$3 != 0 { print "note: job " $1 " ended with " $3 > "/dev/stderr" }
    { k = seen[$1]++ % 2; v[$1, k, ++n[$1, k]] = $2 / 1e6 }
    function median(j, k,   c, i, t, a, b, x) {
      c = n[j, k]
      for (i = 1; i <= c; ++i) x[i] = v[j, k, i]
      for (a = 2; a <= c; ++a) for (b = a; b > 1 && x[b - 1] > x[b]; --b) {
        t = x[b]; x[b] = x[b - 1]; x[b - 1] = t }
      return c % 2 ? x[(c + 1) / 2] : (x[c / 2] + x[c / 2 + 1]) / 2
    }
    END {
      split("lock / unlock, no -r|-r 4: the first join / the last leave|-r 4: a join beside 3 readers / a leave that is not the last", label, "|")
      print "| one run through sshfs | take | release |"
      print "|---|---|---|"
      for (j = 0; j < 3; ++j)
        printf "| %s, wall time, median | %.2f ms | %.2f ms |\n", label[j + 1], median(j, 0), median(j, 1)
    }'
