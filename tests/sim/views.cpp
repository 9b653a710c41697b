// The store as the server holds it, and what each mount's client shows of
// it.  Every caching rule cites the measurement behind it; a rule without
// one says so.
#include <errno.h>

#include "sim.h"

namespace {

// sshfs: attributes up to 20 s old, through stat and through the fstat
// of a fresh open alike (doc/network.md: a deletion seen by a stat poller
// after 18.2 s median, 18.6 s most; doc/lease.md's table: "stat, statx
// with AT_STATX_FORCE_SYNC, open + fstat ... old, 8 of 8", for 5 s and
// more).  Listings too (doc/network.md: "sshfs also caches directory
// listings for 20 s").
const int64_t SSHFS_CACHE_US = 20000000;
// GlusterFS: its caches last about a second (doc/network.md: a deletion
// shows "median 400 ms, at most 0.9 s", 8 rounds), drawn in that span.
const int64_t GLUSTER_CACHE_LOW_US = 300000;
const int64_t GLUSTER_CACHE_HIGH_US = 900000;
// SMB and NFS: "no such file" kept for 5 s (doc/network.md: SMB's
// FileNotFoundCacheLifetime default, NFS's lookupcache=all).  On paper
// only: this machine cannot mount either.
const int64_t NEGATIVE_CACHE_US = 5000000;
// CephFS through ceph-fuse has no view of its own: the local one, the
// truth, stands for it.  Its MDS recalls a client's capabilities before
// another changes a file, so every look answers what the store holds
// (doc/network.md: a deletion seen by lks wait through the other mount in
// 90 ms median, at the first look after it; times keep their
// nanoseconds).  What it adds is delay, not a different answer: a look at
// a file just written through another mount waits for that client's flush,
// up to 5 s, and a call that takes long is one the scheduler already plays.

sim_mount& mount_of(int mount) {
  return world.mounts[mount];
}

sim_store& store_of(const sim_mount& mount) {
  return world.stores[mount.store];
}

bool is_down(const sim_mount& mount) {
  return world.now_us < mount.down_until_us;
}

// The number a look shows: the server's on a local disk and over NFS,
// the volume's (the file's GFID, new for every file) on GlusterFS
// (doc/network.md: "the same through every mount, and new when a file is
// made again"), and on sshfs one made up per name by the client
// (own_lock.cpp: "made-up inode, whole-second times"), so that a file
// made anew under the name shows the old number.
uint64_t shown_inode(sim_mount& mount, const std::string& key,
                     const sim_file& file) {
  if (mount.kind == VIEW_GLUSTER)
    return 1000000 + file.serial;
  if (mount.kind != VIEW_SSHFS)
    return file.inode;
  auto found = mount.made_up_inodes.find(key);
  if (found != mount.made_up_inodes.end())
    return found->second;
  uint64_t number = ++mount.next_made_up;
  mount.made_up_inodes[key] = number;
  return number;
}

// sshfs keeps whole seconds (doc/lease.md: "sshfs: whole seconds").
int64_t shown_ns(const sim_mount& mount, int64_t ns) {
  if (mount.kind == VIEW_SSHFS)
    return ns / 1000000000 * 1000000000;
  return ns;
}

view_answer answer_of(sim_mount& mount, const std::string& key,
                      const sim_file& file, int64_t changed_ns, int64_t size) {
  view_answer answer{};
  answer.error = 0;
  answer.kind = file.kind;
  answer.serial = file.serial;
  answer.identity.device = mount.device;
  answer.identity.inode = shown_inode(mount, key, file);
  int64_t shown = shown_ns(mount, changed_ns);
  answer.identity.changed_seconds = shown / 1000000000;
  answer.identity.changed_nanoseconds = shown % 1000000000;
  answer.identity.size = size;
  answer.identity.text_hash = 0;
  return answer;
}

view_answer error_answer(int error) {
  view_answer answer{};
  answer.error = error;
  return answer;
}

int64_t cache_span(const sim_mount& mount) {
  if (mount.kind == VIEW_SSHFS)
    return SSHFS_CACHE_US;
  if (mount.kind == VIEW_GLUSTER)
    return draw_between(&world.random, GLUSTER_CACHE_LOW_US,
                        GLUSTER_CACHE_HIGH_US);
  return NEGATIVE_CACHE_US;
}

void remember(sim_mount& mount, const std::string& key, const sim_file* file) {
  cached_entry entry{};
  entry.present = file != nullptr;
  entry.fetched_us = world.now_us;
  entry.expires_us = world.now_us + cache_span(mount);
  if (file) {
    entry.serial = file->serial;
    entry.changed_ns = file->changed_ns;
    entry.modified_ns = file->modified_ns;
    entry.size = static_cast<int64_t>(file->text.size());
    entry.text = file->text;
  }
  mount.cache[key] = entry;
}

// The entry a mount still trusts, or null.  sshfs and GlusterFS keep only
// what was there (doc/network.md: GlusterFS "never caches 'no such
// file'"; through sshfs a creation is seen by a stat poller within 410 ms,
// so no absence is kept there either); NFS and SMB keep only absence.
cached_entry* trusted(sim_mount& mount, const std::string& key) {
  auto found = mount.cache.find(key);
  if (found == mount.cache.end())
    return nullptr;
  if (world.now_us >= found->second.expires_us) {
    mount.cache.erase(found);
    return nullptr;
  }
  return &found->second;
}

// What a caching client answers for a name it holds an entry for: the
// same file, as the server has it now (a renewal is seen within a second
// through another sshfs mount: doc/lease.md), or the old file's
// attributes when the server holds another file or none (doc/lease.md's
// table; doc/network.md for GlusterFS's second).
view_answer cached_answer(sim_mount& mount, const std::string& key,
                          const cached_entry& entry, const sim_file* now) {
  sim_store& store = store_of(mount);
  if (now && now->serial == entry.serial)
    return answer_of(mount, key, *now, now->changed_ns,
                     static_cast<int64_t>(now->text.size()));
  const sim_file* old = file_of(&store, entry.serial);
  return answer_of(mount, key, *old, entry.changed_ns, entry.size);
}

}  // namespace

std::string stored_name(const sim_store& store, const char* name) {
  std::string key = name;
  size_t slash = key.find_last_of(store.windows_names ? "/\\" : "/");
  if (slash != std::string::npos)
    key = key.substr(slash + 1);
  if (!store.windows_names)
    return key;
  // Windows strips trailing dots and blanks and ignores case (the issue of
  // sound holds, item 6: "T." and "T" are the same file there).
  while (!key.empty() && (key.back() == '.' || key.back() == ' '))
    key.pop_back();
  for (char& c : key)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return key;
}

sim_file* file_of(sim_store* store, uint64_t serial) {
  if (serial == 0 || serial > store->files.size())
    return nullptr;
  return &store->files[serial - 1];
}

sim_file* file_at(sim_store* store, const std::string& key) {
  auto found = store->names.find(key);
  return found == store->names.end() ? nullptr : file_of(store, found->second);
}

int64_t server_ns(int store) {
  return (world.now_us + world.stores[store].clock_offset_us +
          CALENDAR_START_SECONDS * 1000000) *
         1000;
}

view_answer view_stat(int mount_index, const char* name) {
  sim_mount& mount = mount_of(mount_index);
  if (is_down(mount))
    return error_answer(ENOTCONN);
  sim_store& store = store_of(mount);
  std::string key = stored_name(store, name);
  sim_file* now = file_at(&store, key);
  if (mount.kind == VIEW_NFS) {
    cached_entry* entry = trusted(mount, key);
    if (entry && !entry->present)
      return error_answer(ENOENT);
    if (!now)
      remember(mount, key, nullptr);
  } else if (mount.kind != VIEW_LOCAL) {
    cached_entry* entry = trusted(mount, key);
    if (entry && entry->present)
      return cached_answer(mount, key, *entry, now);
    if (now)
      remember(mount, key, now);
  }
  if (!now)
    return error_answer(ENOENT);
  return answer_of(mount, key, *now, now->changed_ns,
                   static_cast<int64_t>(now->text.size()));
}

int view_open(int mount_index, const char* name, uint64_t* serial) {
  sim_mount& mount = mount_of(mount_index);
  if (is_down(mount))
    return ENOTCONN;
  sim_store& store = store_of(mount);
  std::string key = stored_name(store, name);
  sim_file* now = file_at(&store, key);
  cached_entry* entry =
      mount.kind == VIEW_LOCAL ? nullptr : trusted(mount, key);
  // NFS's cached "no such file" answers the open's lookup too.
  if (mount.kind == VIEW_NFS && entry && !entry->present)
    return ENOENT;
  // GlusterFS's open-behind answers the open from what the client knows
  // (doc/network.md: "so the open does not reach the bricks").
  if (mount.kind == VIEW_GLUSTER && entry && entry->present) {
    *serial = entry->serial;
    return 0;
  }
  // sshfs sends the open to the server (doc/network.md: "the open goes to
  // the server, and 'no such file' from it means absent").
  if (!now)
    return ENOENT;
  *serial = now->serial;
  return 0;
}

void view_fetch_again(int mount_index, const char* name, uint64_t serial) {
  sim_mount& mount = mount_of(mount_index);
  if (mount.kind != VIEW_SSHFS || is_down(mount))
    return;
  sim_store& store = store_of(mount);
  std::string key = stored_name(store, name);
  const sim_file* now = file_at(&store, key);
  // Only the file the open reached: one deleted meanwhile keeps what the
  // client held of it.
  if (now && now->serial == serial)
    remember(mount, key, now);
}

view_answer view_fstat(int mount_index, const char* name, uint64_t serial) {
  sim_mount& mount = mount_of(mount_index);
  if (is_down(mount))
    return error_answer(ENOTCONN);
  sim_store& store = store_of(mount);
  std::string key = stored_name(store, name);
  sim_file* file = file_of(&store, serial);
  if (mount.kind == VIEW_SSHFS || mount.kind == VIEW_GLUSTER) {
    cached_entry* entry = trusted(mount, key);
    if (entry && entry->present)
      return cached_answer(mount, key, *entry, file);
    // sshfs keeps what an fstat brought under the path's name; GlusterFS
    // only while the name still holds the file, since its fstat goes by
    // the handle and gives a name deleted through the mount no new life
    // (a deletion shows within about a second, doc/network.md).
    if (mount.kind == VIEW_SSHFS || file_at(&store, key) == file)
      remember(mount, key, file);
  }
  return answer_of(mount, key, *file, file->changed_ns,
                   static_cast<int64_t>(file->text.size()));
}

int view_read(int mount_index, const char* name, uint64_t serial,
              std::string* text) {
  sim_mount& mount = mount_of(mount_index);
  if (is_down(mount))
    return ENOTCONN;
  sim_store& store = store_of(mount);
  std::string key = stored_name(store, name);
  sim_file* file = file_of(&store, serial);
  sim_file* now = file_at(&store, key);
  if (mount.kind == VIEW_SSHFS) {
    // A read through a fresh open is cut at the size the client holds
    // (doc/lease.md's table: "read through a fresh open, the new file
    // longer: cut at the old size, 8 of 8"; the issue of sound holds, item
    // 7, saw it through the probe's own open).
    cached_entry* entry = trusted(mount, key);
    size_t size = file->text.size();
    if (entry && entry->present && entry->serial != serial)
      size = static_cast<size_t>(entry->size);
    *text = file->text.substr(0, size);
    return 0;
  }
  if (mount.kind == VIEW_GLUSTER && (!now || now->serial != serial)) {
    cached_entry* entry = trusted(mount, key);
    // After a re-creation elsewhere the read fails (doc/network.md:
    // "a read of the name fails with ESTALE (measured: 8 of 8)"); a
    // deletion elsewhere shows the slot "text and all" for about a second
    // (doc/usage.md, the shared holds on GlusterFS).
    if (now || !entry || !entry->present)
      return ESTALE;
    *text = entry->text;
    return 0;
  }
  *text = file->text;
  return 0;
}

int view_create(int mount_index, const char* name, int party,
                uint64_t* serial) {
  sim_mount& mount = mount_of(mount_index);
  if (is_down(mount))
    return ENOTCONN;
  sim_store& store = store_of(mount);
  std::string key = stored_name(store, name);
  // The exclusive create is decided by the server on every share
  // (doc/network.md); sshfs tells the loser EPERM.
  if (file_at(&store, key))
    return mount.kind == VIEW_SSHFS ? EPERM : EEXIST;
  sim_file file{};
  file.serial = store.files.size() + 1;
  // A local disk hands a freed number to a new file at once, as ext4
  // does: an inode number alone never tells two files apart.
  if (mount.kind == VIEW_LOCAL && !store.freed_inodes.empty() &&
      draw_chance(&world.random, 500000)) {
    file.inode = store.freed_inodes.back();
    store.freed_inodes.pop_back();
  } else {
    file.inode = store.next_inode++;
  }
  file.kind = ENTRY_FILE;
  file.changed_ns = file.modified_ns = server_ns(mount.store);
  file.creator = party;
  file.linked = true;
  store.files.push_back(file);
  store.names[key] = file.serial;
  *serial = file.serial;
  if (mount.kind != VIEW_LOCAL)
    mount.cache.erase(key);
  if (mount.kind == VIEW_SSHFS || mount.kind == VIEW_GLUSTER)
    remember(mount, key, &store.files.back());
  return 0;
}

int view_unlink(int mount_index, const char* name, int party) {
  sim_mount& mount = mount_of(mount_index);
  if (is_down(mount))
    return ENOTCONN;
  sim_store& store = store_of(mount);
  std::string key = stored_name(store, name);
  cached_entry* entry = mount.kind == VIEW_NFS ? trusted(mount, key) : nullptr;
  if (entry && !entry->present)
    return ENOENT;
  sim_file* file = file_at(&store, key);
  if (!file)
    return ENOENT;
  if (file->kind == ENTRY_DIRECTORY)
    return EISDIR;
  file->linked = false;
  store.names.erase(key);
  store.freed_inodes.push_back(file->inode);
  mount.cache.erase(key);
  sim_party* deleter = party >= 0 ? &world.parties[party] : nullptr;
  check_deletion(deleter, *file, key);
  return 0;
}

std::vector<std::string> view_listing(int mount_index) {
  sim_mount& mount = mount_of(mount_index);
  sim_store& store = store_of(mount);
  bool cached = mount.kind == VIEW_SSHFS && mount.listing_known &&
                world.now_us - mount.listing_fetched_us < SSHFS_CACHE_US;
  if (!cached) {
    mount.listing.clear();
    for (const auto& entry : store.names)
      mount.listing.push_back(entry.first);
    mount.listing_fetched_us = world.now_us;
    mount.listing_known = true;
  }
  return mount.listing;
}

bool view_shows_deletions_late(int mount) {
  return mount_of(mount).kind != VIEW_LOCAL;
}
