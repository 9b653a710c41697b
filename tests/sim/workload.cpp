// What a seed draws: the store and its mounts, the parties and their
// command lines, the fault mix (each seed its own, so that rare mixes get
// tried), and each party's script: lock with a command, or lock, a while,
// and unlock with the name that lock printed.
#include <stdio.h>

#include "engine/command_form.h"
#include "sim.h"

namespace {

char* const COMMAND[] = {const_cast<char*>("job"), nullptr};

const char* view_name(view_kind kind) {
  return kind == VIEW_SSHFS     ? "sshfs"
         : kind == VIEW_GLUSTER ? "glusterfs"
         : kind == VIEW_NFS     ? "nfs/smb"
                                : "local";
}

std::string words_of(const lock_request& request, bool lock) {
  std::string words = "lks";
  char number[32];
  if (request.lease_seconds > 0) {
    snprintf(number, sizeof number, " -s %d", request.lease_seconds);
    words += number;
  }
  if (request.slots > 0) {
    snprintf(number, sizeof number, " -j %d", request.slots);
    words += number;
  }
  if (request.shared > 0) {
    snprintf(number, sizeof number, " -r %d", request.shared);
    words += number;
  }
  if (request.turns)
    words += " -f";
  if (request.timeout_seconds < 0)
    words += " -n";
  else if (request.timeout_seconds > 0) {
    snprintf(number, sizeof number, " -t %d", request.timeout_seconds);
    words += number;
  }
  if (request.quiet)
    words += " -q";
  if (request.verbose)
    words += " -v";
  words += lock ? " lock '" : " unlock '";
  words += std::string(request.file_name) + "'";
  if (request.command)
    words += " -- job";
  return words;
}

// The names a party on a Windows-like store may type for one lock.
const char* const WINDOWS_SPELLINGS[] = {"L", "l", "L.", "L "};

void draw_party(sim_party* party, bool script_form, bool writer) {
  sim_random* random = &world.random;
  lock_request& request = party->plan.request;
  request = lock_request{};
  request.file_name = world.lock_name.c_str();
  if (world.stores[0].windows_names)
    request.file_name = WINDOWS_SPELLINGS[draw_between(random, 0, 3)];
  request.want_absent = true;
  request.take_action = true;
  request.lease_seconds = world.lease_seconds;
  request.slots = world.slots;
  request.shared = writer ? 0 : world.shared;
  request.turns = world.turns;
  int64_t timeout = draw_between(random, 0, 9);
  request.timeout_seconds =
      timeout == 0   ? -1
      : timeout <= 2 ? static_cast<int32_t>(draw_between(random, 1, 20))
                     : 0;
  request.command = script_form ? nullptr : const_cast<char**>(COMMAND);
  // A script must read the slot's name that lock prints.
  request.quiet =
      !script_form && request.shared == 0 && draw_chance(random, 150000);
  request.verbose = draw_chance(random, 200000);
  party->plan.script_form = script_form;
  party->plan.hold_us_low = 20000;
  party->plan.hold_us_high = script_form && world.lease_seconds > 0
                                 ? world.lease_seconds * 400000
                                 : draw_between(random, 200000, 3000000);
  party->plan.think_us_high = draw_between(random, 100000, 4000000);
  party->plan.words.push_back(words_of(request, true));
}

void draw_faults(bool network) {
  sim_random* random = &world.random;
  fault_mix& mix = world.faults;
  mix = fault_mix{};
  // Swarm testing: each kind is in this seed's mix or not, at its own rate.
  if (draw_chance(random, 500000))
    mix.kill = draw_between(random, 100, 3000);
  if (draw_chance(random, 500000))
    mix.stop = draw_between(random, 200, 5000);
  if (draw_chance(random, 500000))
    mix.signal = draw_between(random, 100, 3000);
  if (draw_chance(random, 400000))
    mix.error = draw_between(random, 100, 3000);
  if (network && draw_chance(random, 300000))
    mix.mount_away = draw_between(random, 10, 300);
  int64_t lease = world.lease_seconds > 0 ? world.lease_seconds : 3;
  mix.stop_high_us = draw_between(random, 1000000, 3 * lease * 1000000);
  mix.most_kills = static_cast<int>(draw_between(random, 1, 4));
}

}  // namespace

uint64_t draw(sim_random* random) {
  // splitmix64: one state word, every bit mixed.
  uint64_t z = (random->state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

int64_t draw_between(sim_random* random, int64_t low, int64_t high) {
  if (high <= low)
    return low;
  return low + static_cast<int64_t>(draw(random) %
                                    static_cast<uint64_t>(high - low + 1));
}

bool draw_chance(sim_random* random, int64_t per_million) {
  return static_cast<int64_t>(draw(random) % 1000000) < per_million;
}

void draw_world(uint64_t seed) {
  world.seed = seed;
  world.random.state = seed * 0x2545f4914f6cdd1dull + 1;
  sim_random* random = &world.random;
  world.lock_name = "L";
  int64_t mode = draw_between(random, 0, 9);
  // 0-2 plain, 3-4 -j, 5-8 -r with writers, 9 a Windows-like store.
  world.slots = mode == 3 || mode == 4
                    ? static_cast<int32_t>(draw_between(random, 1, 4))
                    : 0;
  world.shared = mode >= 5 && mode <= 8
                     ? static_cast<int32_t>(draw_between(random, 1, 6))
                     : 0;
  world.lease_seconds = draw_chance(random, 550000)
                            ? static_cast<int32_t>(draw_between(random, 1, 4))
                            : 0;
  world.turns = draw_chance(random, 250000);
  view_kind kind = mode == 9
                       ? VIEW_LOCAL
                       : static_cast<view_kind>(draw_between(random, 0, 3));
  int mounts =
      kind == VIEW_LOCAL ? 1 : static_cast<int>(draw_between(random, 1, 2));
  const std::string& profile = world.profile;
  bool shared_profile = profile == "item1" || profile == "item2" ||
                        profile == "item3" || profile == "item4" ||
                        profile == "item4a" || profile == "item5" ||
                        profile == "guard";
  if (shared_profile) {
    mode = 5;
    world.slots = 0;
    if (world.shared == 0)
      world.shared = static_cast<int32_t>(draw_between(random, 1, 6));
    kind = profile == "item2" ? VIEW_NFS : VIEW_LOCAL;
    mounts = profile == "item2" ? 2 : 1;
    world.lease_seconds = profile == "item1" || profile == "item3"
                              ? static_cast<int32_t>(draw_between(random, 1, 2))
                              : 0;
  }
  // The break of a lock whose holder has ended on the waiter's machine:
  // plain locks and slots, leases long enough for it to come first, one
  // machine or two (where no waiter may judge the other's holders).
  if (profile == "holder") {
    mode = draw_chance(random, 500000) ? 0 : 3;
    world.slots =
        mode == 3 ? static_cast<int32_t>(draw_between(random, 1, 3)) : 0;
    world.shared = 0;
    kind = draw_chance(random, 500000) ? VIEW_LOCAL : VIEW_SSHFS;
    mounts = kind == VIEW_LOCAL ? 1 : 2;
    world.lease_seconds = static_cast<int32_t>(draw_between(random, 4, 10));
  }
  if (profile == "item7") {
    mode = 0;
    world.slots = world.shared = 0;
    kind = VIEW_SSHFS;
    mounts = 2;
    world.lease_seconds = 2;
  }

  sim_store store{};
  store.windows_names = mode == 9;
  store.next_inode = 100;
  store.clock_offset_us = draw_between(random, -5000000, 5000000);
  world.stores.push_back(store);
  for (int m = 0; m < mounts; ++m) {
    sim_mount mount{};
    mount.kind = kind;
    mount.store = 0;
    mount.device = kind == VIEW_LOCAL || kind == VIEW_NFS ? 2049 : 40 + m;
    mount.next_made_up = 1;
    world.mounts.push_back(mount);
    sim_machine machine{};
    machine.mount = m;
    machine.steady_offset_ms = draw_between(random, 0, 100000000);
    machine.calendar_offset_s = draw_between(random, -30, 30);
    world.machines.push_back(machine);
  }
  draw_faults(kind != VIEW_LOCAL);
  // A profile keeps one kind of fault, for a search aimed at one fault.
  fault_mix& mix = world.faults;
  if (profile == "item1" || profile == "item3") {
    mix = fault_mix{};
    mix.stop = draw_between(random, 1000, 8000);
    mix.stop_high_us =
        draw_between(random, 2, 4) * world.lease_seconds * 1000000;
  } else if (profile == "guard") {
    // Stops past the guard's stale bound (10 s, 15 s on coarse stamps)
    // anywhere, a join's and a leave's steps under the guard included,
    // where no lease breaks anything: only the guard's judgement lets
    // another run in meanwhile.
    mix = fault_mix{};
    mix.stop = draw_between(random, 1000, 8000);
    mix.stop_high_us = draw_between(random, 11, 18) * 1000000;
  } else if (profile == "item2" || profile == "calm") {
    mix = fault_mix{};
  } else if (profile == "item4" || profile == "item4a") {
    mix = fault_mix{};
    mix.signal = draw_between(random, 1000, 8000);
  } else if (profile == "holder") {
    mix = fault_mix{};
    mix.kill = draw_between(random, 1000, 8000);
    mix.stop = draw_between(random, 200, 3000);
    mix.stop_high_us =
        draw_between(random, 1000000, 3 * world.lease_seconds * 1000000LL);
    mix.most_kills = static_cast<int>(draw_between(random, 2, 4));
  } else if (profile == "item5" || profile == "item7") {
    mix = fault_mix{};
    mix.kill = draw_between(random, 1000, 8000);
    mix.most_kills = profile == "item7" ? 1 : 2;
  }

  int count = static_cast<int>(draw_between(random, 16, 20));
  for (int i = 0; i < count; ++i) {
    sim_party party{};
    party.id = i;
    party.machine = static_cast<int>(draw_between(random, 0, mounts - 1));
    party.state = PARTY_READY;
    party.command = -1;
    party.watch_dirty = -1;
    party.backslash_separates = store.windows_names;
    bool script_form = draw_chance(random, 350000);
    bool writer = world.shared > 0 && draw_chance(random, 250000);
    world.parties.push_back(party);
    draw_party(&world.parties.back(), script_form, writer);
  }
  world.work_end_us = draw_between(random, 30, 240) * 1000000;
  // A simulated hour, for a search that lets rare mixes come about.
  if (world.profile == "hour")
    world.work_end_us = 3600 * 1000000LL;
  world.faults_end_us = world.work_end_us * draw_between(random, 50, 100) / 100;
  int64_t lease = std::max<int64_t>(world.lease_seconds, 5);
  world.hard_end_us = world.work_end_us +
                      count * (3000000 + lease * 1000000 + 3000000) + 60000000;

  char line[400];
  snprintf(line, sizeof line,
           "%s%d parties on %d %s mount%s%s, %s%s%s, faults per million calls: "
           "kill %lld (at most %d), stop %lld (up to %.1f s), signal %lld, "
           "error %lld, mount away %lld; work %.0f s, faults %.0f s",
           profile.empty() ? "" : (profile + ": ").c_str(), count, mounts,
           view_name(kind), mounts > 1 ? "s" : "",
           store.windows_names ? " (Windows-like names)" : "",
           world.shared > 0  ? ("-r " + std::to_string(world.shared)).c_str()
           : world.slots > 0 ? ("-j " + std::to_string(world.slots)).c_str()
                             : "plain",
           world.lease_seconds > 0
               ? (" -s " + std::to_string(world.lease_seconds)).c_str()
               : "",
           world.turns ? " -f" : "", static_cast<long long>(world.faults.kill),
           world.faults.most_kills, static_cast<long long>(world.faults.stop),
           static_cast<double>(world.faults.stop_high_us) / 1e6,
           static_cast<long long>(world.faults.signal),
           static_cast<long long>(world.faults.error),
           static_cast<long long>(world.faults.mount_away),
           static_cast<double>(world.work_end_us) / 1e6,
           static_cast<double>(world.faults_end_us) / 1e6);
  world.world_line = line;
}

void run_party_script(sim_party* party) {
  const party_plan& plan = party->plan;
  while (world.now_us < world.work_end_us) {
    sleep_virtual(draw_between(&world.random, 0, plan.think_us_high));
    if (world.now_us >= world.work_end_us)
      break;
    party->waiting = true;
    party->command_started = false;
    party->locked_name.clear();
    party->made_us = -1;
    party->joined_name_serial = 0;
    party->looked_at.clear();
    party->locked_us = -1;
    trace_line("runs: " + plan.words[0]);
    ++party->process_serial;
    int status = run_request(plan.request, "lks");
    trace_line("status " + std::to_string(status));
    party->waiting = false;
    party->in_leave = false;
    // Holds from the lock's return until its unlock starts.
    bool holds = plan.script_form && status == EXIT_DONE;
    if (holds)
      check_enter(party);
    note_request_end(party);
    if (!holds)
      continue;
    enter_call("hold", party->locked_name.c_str());
    sleep_virtual(
        draw_between(&world.random, plan.hold_us_low, plan.hold_us_high));
    check_leave(party);
    lock_request unlock = lock_request{};
    std::string name = party->locked_name.empty() ? plan.request.file_name
                                                  : party->locked_name;
    unlock.file_name = name.c_str();
    unlock.take_action = true;
    unlock.shared = plan.request.shared;
    unlock.turns = plan.request.turns;
    // Under a lease a script's hold may be broken (doc/lease.md: a plain
    // lock with -s renews nothing), and an unlock waits until its file is
    // there: a script bounds it, as the README's scripts bound theirs.
    if (plan.request.lease_seconds > 0)
      unlock.timeout_seconds = 30;
    party->in_leave = true;
    trace_line("runs: " + words_of(unlock, false));
    ++party->process_serial;
    status = run_request(unlock, "lks");
    trace_line("status " + std::to_string(status));
    party->in_leave = false;
    note_request_end(party);
  }
}
