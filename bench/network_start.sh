# shellcheck shell=bash
# Sourced first by the network measures (bench/network_handoff.sh,
# network_gluster.sh, network_slots.sh, network_room.sh, network_turns.sh,
# network_shared.sh),
# from the repository's root, before they start their share: root_dir, the
# program under test in $lks and what they time with.  LKS names the
# program (default build/release/lks, built if missing).

root_dir=$PWD

lks=${LKS:-build/release/lks}
if [ ! -x "$lks" ]; then
  cmake --preset release >&2 && cmake --build --preset release >&2
fi
lks=$(realpath "$lks")

now() { date +%s.%N; }

# bench/measure in $measure: MEASURE's, or one built into $work, which the
# share's start sets.
build_measure() {
  measure=${MEASURE:-}
  if [ -z "$measure" ]; then
    measure=$work/measure
    cc -O2 -static -o "$measure" bench/measure.c
  fi
}

# Median ms of each job's lines ("job ns status") on stdin, in job order.
medians() {
  sort -k1,1n -k2,2n | awk '{ v[$1, ++n[$1]] = $2 / 1e6 }
    END { for (j = 0; j in n; ++j) {
            c = n[j]; m = c % 2 ? v[j, (c + 1) / 2] : (v[j, c / 2] + v[j, c / 2 + 1]) / 2
            printf "%s%.2f ms", j ? " | " : "", m }
          printf "\n" }'
}
