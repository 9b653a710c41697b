# The rows that bench/network_handoff.sh (sshfs) and bench/network_gluster.sh
# (GlusterFS) and bench/network_ceph.sh (CephFS) measure, sourced by them
# once the file system is mounted three times: A, B and C name the mounts,
# work a scratch directory outside them, lks the program, rounds the rounds
# a row, now() and build_measure bench/network_start.sh's.  Prints one
# Markdown table.

# One watcher through its mount, the change through A at a random moment;
# prints the seconds from the change to the watcher's end.  $1: delete or
# create; $2: the watcher's command, which finds the file in $F; $3: the
# file's name; $4: the watcher's mount.
time_change() {
  local kind=$1 watcher=$2 file=$3 mount=$4
  [ "$kind" = delete ] && echo x >"$A/$file"
  # The watcher's mount looks first, so that its cache holds what it saw,
  # and keeps looking for a while, as a waiting process would.
  for _ in 1 2 3 4; do [ -e "$mount/$file" ] || true; sleep 0.5; done
  (F=$mount/$file; eval "$watcher"; now >"$work/end") &
  local pid=$!
  sleep "0.$((RANDOM % 500 + 500))"
  local start
  start=$(now)
  if [ "$kind" = delete ]; then rm "$A/$file"; else echo x >"$A/$file"; fi
  wait "$pid"
  awk -v end="$(cat "$work/end")" -v start="$start" \
    'BEGIN { printf "%.6f\n", end - start }'
  rm -f "$A/$file"
}

# Median, 95th percentile (nearest rank) and largest of seconds on stdin, in ms.
summary() {
  sort -n | awk '{ v[NR] = $1 * 1000 }
    END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          p = int(NR * 0.95 + 0.999); if (p > NR) p = NR
          printf "%.0f ms | %.0f ms | %.0f ms | %d\n", m, v[p], v[NR], NR }'
}

row() {
  local title=$1 kind=$2 watcher=$3 mount=$4
  echo "$title ..." >&2
  local i
  for i in $(seq "$rounds"); do
    time_change "$kind" "$watcher" "f$i.lck" "$mount"
  done | summary | sed "s/^/| $title | /; s/\$/ |/"
}

poll_gone='while [ -e "$F" ]; do sleep 0.5; done'
poll_there='until [ -e "$F" ]; do sleep 0.5; done'

echo "| change through A, seen through another mount | median | 95th percentile | most | rounds |"
echo "|---|---|---|---|---|"
row "deletion, lks wait on B" delete "\"$lks\" wait \"\$F\" >/dev/null" "$B"
row "deletion, stat poller on C" delete "$poll_gone" "$C"
row "creation, lks waitfor on B" create "\"$lks\" waitfor \"\$F\" >/dev/null" "$B"
row "creation, stat poller on C" create "$poll_there" "$C"
# A handoff: the lock held through A, lks lock waiting on B, lks unlock on A.
handoff="\"$lks\" lock \"\$F\" >/dev/null"
row "lock released through A, taken on B" delete "$handoff" "$B"

# Many workers at one lock, half on each mount, each round a lock and an
# unlock: the whole run's wall time.
workers=16 turns=5
echo "$workers workers x $turns rounds ..." >&2
start=$(now)
crowd=()
for w in $(seq $workers); do
  if [ $((w % 2)) = 0 ]; then m=$A; else m=$B; fi
  (for _ in $(seq $turns); do
    "$lks" lock "$m/crowd.lck" >/dev/null
    "$lks" unlock "$m/crowd.lck" >/dev/null
  done) &
  crowd+=($!)
done
wait "${crowd[@]}"  # not the servers and clients, which may be children too
awk -v end="$(now)" -v start="$start" -v w=$workers -v t=$turns 'BEGIN {
  printf "| %d workers x %d rounds, half on A and half on B, lks | %.1f s in all | | | 1 |\n",
    w, t, end - start }'

# One take and one release through A, each one run of lks (its start-up,
# its looks and its change through the mount, its exit), timed by
# bench/measure apart, 5 runs for each round of the rows above.
build_measure
takes=$((rounds * 5))
echo "a take and a release through A, $takes runs ..." >&2
"$measure" wall "$takes" "$lks" lock "$A/one.lck" ";" "$lks" unlock "$A/one.lck" |
  awk '$3 != 0 { print "note: a run ended with " $3 > "/dev/stderr" }
    { k = n++ % 2; v[k, ++c[k]] = $2 / 1e6 }
    function median(k,   i, a, b, t, x, m) {
      m = c[k]
      for (i = 1; i <= m; ++i) x[i] = v[k, i]
      for (a = 2; a <= m; ++a) for (b = a; b > 1 && x[b - 1] > x[b]; --b) {
        t = x[b]; x[b] = x[b - 1]; x[b - 1] = t }
      return m % 2 ? x[(m + 1) / 2] : (x[m / 2] + x[m / 2 + 1]) / 2
    }
    END {
      printf "| a take, one lks lock through A, wall time | %.1f ms | | | %d |\n", median(0), c[0]
      printf "| a release, one lks unlock through A, wall time | %.1f ms | | | %d |\n", median(1), c[1]
    }'
