// The deterministic simulation: the engine's real code for many parties at
// once, one thread each, against a simulated platform behind the seam.
// Only the party that holds the baton runs; every seam call hands the
// baton back to the scheduler, which picks the next party from the seed's
// generator.  Nothing here models the engine: the parties run
// run_request, and the checker watches only what a script could see (the
// command's start and end, the lines printed, the files on the server).
#pragma once

#include <stdint.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/lock_request.h"
#include "platform/file_ops.h"
#include "platform/sightings.h"

// ---- the seed's generator ------------------------------------------------

struct sim_random {
  uint64_t state;
};
uint64_t draw(sim_random* random);
// A number from low to high, both included.
int64_t draw_between(sim_random* random, int64_t low, int64_t high);
// True with the chance of per_million in a million.
bool draw_chance(sim_random* random, int64_t per_million);

// ---- the store, as the server holds it ------------------------------------

struct sim_file {
  uint64_t serial;  // every file ever made has its own
  uint64_t inode;   // the server's number: a local disk reuses freed ones
  entry_kind kind;
  std::string text;
  int64_t changed_ns;  // status change, on the server's clock
  int64_t modified_ns;
  int creator;  // the party that made it; -1 when planted by the world
  bool linked;  // still under a name
};

struct sim_store {
  bool windows_names;  // case-blind, trailing dots and blanks stripped
  std::map<std::string, uint64_t> names;  // stored name -> serial
  std::vector<sim_file> files;            // by serial - 1
  uint64_t next_inode;
  std::vector<uint64_t> freed_inodes;
  int64_t clock_offset_us;  // the server's clock against virtual time
};

// The name as the store keeps it: its last component, folded where the
// store is Windows-like.
std::string stored_name(const sim_store& store, const char* name);
sim_file* file_at(sim_store* store, const std::string& key);
sim_file* file_of(sim_store* store, uint64_t serial);

// ---- the views: a client per mount -----------------------------------------

enum view_kind { VIEW_LOCAL, VIEW_SSHFS, VIEW_GLUSTER, VIEW_NFS };

// What a mount last fetched of one name from the server.
struct cached_entry {
  bool present;
  uint64_t serial;  // the server file it was fetched for
  int64_t changed_ns;
  int64_t modified_ns;
  int64_t size;
  std::string text;  // GlusterFS's open-behind answers from it
  int64_t fetched_us;
  int64_t expires_us;
};

struct sim_stop {
  int64_t from_us;
  int64_t to_us;
  std::string at_call;
};

struct sim_mount {
  view_kind kind;
  int store;
  uint64_t device;
  int64_t down_until_us;  // the share does not answer before then
  // Every time it went away, as a stop of every party on its machine: a
  // holder there renews nothing meanwhile.
  std::vector<sim_stop> away;
  std::map<std::string, cached_entry> cache;
  std::map<std::string, uint64_t> made_up_inodes;  // sshfs numbers by name
  uint64_t next_made_up;
  std::vector<std::string> listing;  // sshfs's directory listing
  int64_t listing_fetched_us;
  bool listing_known;
};

// What a look through a mount found: an error (0 none), else the entry.
struct view_answer {
  int error;
  entry_kind kind;
  file_identity identity;  // text_hash 0
  uint64_t serial;
};

// stat of name through the mount (links are not followed: none is made
// but by a planted world).
view_answer view_stat(int mount, const char* name);
// An open of name to read: 0, or the errno of the open.
int view_open(int mount, const char* name, uint64_t* serial);
// statx of an open file with AT_STATX_FORCE_SYNC: sshfs fetches its
// attributes from the server again, and fstat and a read through the
// open then see them whole (doc/lease.md: "with statx after the open",
// size 60, read 60, 8 of 8).  Other mounts: nothing changes.
void view_fetch_again(int mount, const char* name, uint64_t serial);
// fstat of an open file: its attributes as the mount shows them.
view_answer view_fstat(int mount, const char* name, uint64_t serial);
// A read of the whole text through an open: 0, or the errno of the read.
int view_read(int mount, const char* name, uint64_t serial, std::string* text);
int view_create(int mount, const char* name, int party, uint64_t* serial);
int view_unlink(int mount, const char* name, int party);
// The names of the directory as a listing through the mount shows them.
std::vector<std::string> view_listing(int mount);
bool view_shows_deletions_late(int mount);
// The server's calendar clock, in nanoseconds, for the times a change sets.
int64_t server_ns(int store);

// Virtual time 0 on the calendar: a day in 2027.
const int64_t CALENDAR_START_SECONDS = 1800000000;

// ---- the parties ------------------------------------------------------------

enum party_state { PARTY_READY, PARTY_DONE, PARTY_DEAD };

// How a party ended, when it did not end its script: what it leaves on
// disk is judged by it.
enum ending {
  ENDED_NOT,
  ENDED_KILLED,           // SIGKILL: its files stay, as documented
  ENDED_SIGNAL_AT_CALL,   // a signal while none was held: ends at once
  ENDED_SIGNAL_IN_PAUSE,  // a signal in a pause: nothing may be left
};

// What a party's script asks of lks, one request at a time.
struct party_plan {
  lock_request request;               // the lock (or join) it takes
  std::vector<std::string> words;     // its command line, for the trace
  bool script_form;                   // lock, then later unlock, in two runs
  int64_t hold_us_low, hold_us_high;  // the command's or the hold's length
  int64_t think_us_high;              // between two requests
};

struct sim_command {
  int party;
  int64_t start_us;
  int64_t end_us;
  int status;
  bool running;
  // Started by start_bound_command: it ends grace_us after its lks dies.
  bool bound;
  int64_t grace_us;
};

struct sim_party {
  int id;
  int machine;  // one mount per machine
  party_state state;
  ending ended;
  int64_t ready_us;  // not resumed before then
  bool go;           // the baton
  void* wake;        // its condition variable
  party_plan plan;
  // The platform's state of this process.
  int last_error;
  bool signals_held;
  bool command_started;  // lks passes ending signals on from here
  int64_t started_us;    // when this request's command started
  int64_t renewed_us;    // its last renewal of a held file, -1 none yet
  int signal_pending;    // sent, not yet taken
  int injected_error;    // the fault drawn for the call being made
  int command;           // index into the commands, -1 none
  bool backslash_separates;
  std::string out, err;     // standard output and error
  std::string locked_name;  // what "Locked X." named last
  std::vector<sim_stop> stops;
  int watch_dirty;  // the watch saw a change (-1 no watch)
  bool in_watch_pause;
  std::vector<std::string> watched;
  // The checker's view of this party.
  bool holding;
  int64_t hold_from_us;
  bool in_leave;     // its hold has ended, its release has not
  bool waiting;      // in a request that has not got in
  bool in_shared;    // a reader between "Locked" and its leave
  bool hold_broken;  // its hold was broken as the lease allows
  int64_t in_since_us;
  int64_t made_us;  // its request made its lock or slot then; -1 not yet
  uint64_t shared_name_serial;  // NAME as it was when this reader got in
  uint64_t joined_name_serial;  // NAME as it was when it made its slot
  bool joined_stale;            // NAME was unrenewed for S when it got in
  int requests_done;
  std::string at_call;    // the call it waits to make, empty in a pause
  std::string last_call;  // the call it makes now
  std::map<std::string, int64_t> looked_at;  // its last look at each name
  std::string broken_at;  // the name whose going broke its hold
  int64_t locked_us;      // when it printed "Locked", -1 not yet
  int64_t broken_us;      // when its hold was judged broken
  // Each request is a new lks process under the party's one process id,
  // as a machine hands a freed id out again: this one's number, which
  // describe_own_process gives as its start.
  uint64_t process_serial;
};

struct sim_machine {
  int mount;
  int64_t steady_offset_ms;
  int64_t calendar_offset_s;
  std::map<std::string, std::pair<file_sighting, file_sighting>> sightings;
};

// An open file of a party's process.
struct sim_handle {
  int party;
  int mount;
  uint64_t serial;
  std::string name;
  bool open;
};

// The handle number of a new open file of party's.
int open_handle(int party, int mount, uint64_t serial, const char* name);
// The open file of that number, or null.
sim_handle* handle_of(int handle);
// The process ends: its files close.
void close_handles_of(int party);

// ---- the world of one seed ------------------------------------------------

struct fault_mix {
  int64_t kill, stop, signal, error, mount_away;  // per million calls
  int64_t stop_high_us;
  int most_kills;
};

struct sim_world {
  uint64_t seed;
  sim_random random;
  int64_t now_us;
  int64_t faults_end_us;  // no fault after
  int64_t work_end_us;    // no request starts after
  int64_t hard_end_us;    // every live party must be done by then
  fault_mix faults;
  int kills;
  std::vector<sim_store> stores;
  std::vector<sim_mount> mounts;
  std::vector<sim_machine> machines;
  std::vector<sim_party> parties;
  std::deque<sim_command> commands;  // a deque: references stay good
  std::set<int> running_commands;    // indices, in the order they started
  std::deque<sim_handle> handles;
  // Files that a party meant to delete and kept: the platform refused
  // the unlink (an error), or a release could not tell the lock its own
  // ("Not unlocked: NAME may be another holder's lock now.").
  std::set<uint64_t> kept_files;
  std::vector<std::string> trace;
  std::string profile;    // a search aimed at one fault: what it fixes
  std::string lock_name;  // as the parties type it
  int32_t lease_seconds;  // the seed's -s, 0 none
  int32_t slots, shared;  // -j N, -r N
  bool turns;
  std::string world_line;  // what the seed drew, for the report
  std::string failure;     // the first invariant broken
  bool verbose_trace;
};

extern sim_world world;

// The party whose thread runs now, or null in the scheduler.
sim_party* current_party();

// ---- the scheduler
// -----------------------------------------------------------

// Every seam call starts here: the scheduler may let others run, inject
// the call's fault, or never come back (a kill).
void enter_call(const char* call, const char* name);
// Adds a line to the trace, at the current virtual time.
void trace_line(const std::string& line);
// Parks the current party for us of virtual time.
void sleep_virtual(int64_t us);
// The party ends for good here: its thread is never resumed.
[[noreturn]] void end_party(ending how, int status);
// An injected error for this call, where it can fail with one of errors
// (ended by 0); 0 otherwise.
int injected(const int* errors);
// Delivers a signal taken at this call, after it ran.
void take_signal_after_call();

// Runs one seed; 0 when every invariant held.  In a forked child.
// brief: the summary and the broken invariant only, not the trace.
int run_seed(uint64_t seed, const char* profile, bool verbose_trace,
             bool brief);

// ---- the checker ----------------------------------------------------------

void check_enter(sim_party* party);
void check_leave(sim_party* party);
void check_deletion(sim_party* deleter, const sim_file& file,
                    const std::string& key);
void check_end();
// The party printed "Locked NAME.": a shared holder is in from here.
void note_locked(sim_party* party, const char* name);
// The party made a file: a lock or a slot is its own until its hold ends.
void note_created(sim_party* party, uint64_t serial, const std::string& key);
// A maker asked to delete its own file, whatever the answer.
void note_given_up(sim_party* party, uint64_t serial);
// A request ended: what a party made and does not hold is no longer its.
void note_request_end(sim_party* party);
void fail_invariant(const std::string& reason);
bool stopped_longer_than(const sim_party& party, int64_t us, int64_t since);

// ---- the workload -----------------------------------------------------------

void draw_world(uint64_t seed);
// The script of one party, run on its thread.
void run_party_script(sim_party* party);
