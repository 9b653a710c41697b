// The reading of one line of the kernel's table of mounts: the FUSE
// client's subtype of one device's mount, whatever the paths in the line
// hold.

#include "platform/posix/mount_table.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"

namespace {

struct line_case {
  const char* title;
  const char* line;
  unsigned major, minor;  // the device asked about
  const char* subtype;    // null: not that device's FUSE mount
};

const line_case CASES[] = {
    {"an smbnetfs mount",
     "54 32 0:48 / /mnt/smb rw,nosuid,nodev,relatime - fuse.smbnetfs smbnetfs "
     "rw,user_id=0,group_id=0",
     0, 48, "smbnetfs"},
    {"a ceph-fuse mount",
     "53 32 0:47 / /srv/a rw,relatime - fuse.ceph-fuse ceph-fuse rw", 0, 47,
     "ceph-fuse"},
    {"a fuseblk mount",
     "60 1 8:17 / /media/usb rw - fuseblk.ntfs-3g /dev/sdb1 rw", 8, 17,
     "ntfs-3g"},
    {"another device's line", "54 32 0:48 / /mnt/smb rw - fuse.smbnetfs s rw",
     0, 49, nullptr},
    {"a device that only ends alike",
     "54 32 10:48 / /m rw - fuse.smbnetfs s rw", 0, 48, nullptr},
    {"a device whose number runs on",
     "54 32 0:481 / /m rw - fuse.smbnetfs s rw", 0, 48, nullptr},
    {"optional fields before the separator",
     "54 32 0:48 / /mnt/smb rw shared:1 master:2 - fuse.smbnetfs smbnetfs rw",
     0, 48, "smbnetfs"},
    // The kernel writes a blank in a path as \040: a directory named to look
    // like the rest of a line stays one field.
    {"a mount point whose name looks like the separator and a type",
     "55 32 0:50 / /tmp/x\\040-\\040fuse.smbnetfs\\040y rw - fuse.sshfs "
     "host:/ rw",
     0, 50, "sshfs"},
    {"a mount point named like the separator",
     "56 32 0:51 / /- rw - fuse.sshfs host:/ rw", 0, 51, "sshfs"},
    {"a root named like a type",
     "57 32 0:52 /fuse.smbnetfs /mnt rw - fuse.sshfs host:/ rw", 0, 52,
     "sshfs"},
    {"a source named like a type",
     "58 32 0:53 / /mnt rw - fuse.sshfs fuse.smbnetfs rw", 0, 53, "sshfs"},
    {"a local disk", "29 1 254:1 / / rw,relatime - ext4 /dev/vda1 rw", 254, 1,
     nullptr},
    {"FUSE without a subtype", "59 32 0:54 / /mnt rw - fuse src rw", 0, 54,
     nullptr},
    {"an empty subtype", "59 32 0:54 / /mnt rw - fuse. src rw", 0, 54, nullptr},
    {"the FUSE control file system",
     "30 22 0:26 / /sys/fs/fuse/connections rw - "
     "fusectl fusectl rw",
     0, 26, nullptr},
    {"a type that only starts like FUSE",
     "59 32 0:54 / /mnt rw - fused.smbnetfs src rw", 0, 54, nullptr},
    {"a line without its separator", "54 32 0:48 / /mnt/smb rw fuse.smbnetfs",
     0, 48, nullptr},
    {"a line cut short", "54 32 0:48", 0, 48, nullptr},
    {"a device that is no number", "54 32 0:4x / /m rw - fuse.smbnetfs s rw", 0,
     48, nullptr},
    {"an empty line", "", 0, 0, nullptr},
};

TEST(mount_table, tells_the_fuse_subtype_of_one_device_only) {
  for (const line_case& c : CASES) {
    SCOPED_TRACE(c.title);
    char subtype[64] = "unchanged";
    bool found = fuse_subtype_in_line(c.line, strlen(c.line), c.major, c.minor,
                                      subtype, sizeof subtype);
    EXPECT_EQ(found, c.subtype != nullptr);
    if (c.subtype && found) {
      EXPECT_STREQ(subtype, c.subtype);
    }
  }
}

// Only the line's own bytes count: what follows length is not read.
TEST(mount_table, reads_no_further_than_the_line) {
  const char table[] =
      "54 32 0:48 / /m rw - fuse.sshfs h:/ rw\n"
      "55 32 0:49 / /n rw - fuse.smbnetfs s rw";
  const char* end = strchr(table, '\n');
  char subtype[64];
  EXPECT_FALSE(
      fuse_subtype_in_line(table, end - table, 0, 49, subtype, sizeof subtype));
  ASSERT_TRUE(
      fuse_subtype_in_line(table, end - table, 0, 48, subtype, sizeof subtype));
  EXPECT_STREQ(subtype, "sshfs");
  // A subtype cut at the line's end is the part inside it.
  ASSERT_TRUE(fuse_subtype_in_line(table, 28, 0, 48, subtype, sizeof subtype));
  EXPECT_STREQ(subtype, "ss");
}

TEST(mount_table, refuses_a_subtype_that_does_not_fit) {
  const char line[] = "54 32 0:48 / /m rw - fuse.smbnetfs s rw";
  char subtype[9];  // "smbnetfs" and its null byte need 9
  EXPECT_TRUE(
      fuse_subtype_in_line(line, strlen(line), 0, 48, subtype, sizeof subtype));
  EXPECT_FALSE(fuse_subtype_in_line(line, strlen(line), 0, 48, subtype,
                                    sizeof subtype - 1));
}

// A table in a file of its own, read from its start.
struct table_file {
  explicit table_file(const std::string& text) {
    char name[] = "/tmp/lks-mount-table-XXXXXX";
    handle = mkstemp(name);
    unlink(name);
    if (handle >= 0 && write(handle, text.data(), text.size()) !=
                           static_cast<ssize_t>(text.size()))
      ADD_FAILURE() << "the table was not written whole";
    lseek(handle, 0, SEEK_SET);
  }
  ~table_file() {
    if (handle >= 0)
      close(handle);
  }
  int handle;
};

std::string other_mounts(int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += std::to_string(100 + i) + " 32 0:" + std::to_string(100 + i) +
            " / /srv/m" + std::to_string(i) +
            " rw,relatime shared:5 - fuse.sshfs host:/ rw,user_id=0\n";
  return text;
}

struct table_case {
  const char* title;
  std::string table;
  const char* subtype;  // of device 0:48; null: not found
};

// The table is read through a window of a few dozen KiB: lines that
// straddle two reads, a path as long as the kernel writes one, and a last
// line without its line feed are read whole.
TEST(mount_table, finds_the_device_in_a_table_of_any_length) {
  const std::string target = "54 32 0:48 / /mnt/smb rw - fuse.smbnetfs s rw";
  std::string escaped_path = "/mnt/";
  while (escaped_path.size() < 2 * 4 * PATH_MAX - 64)
    escaped_path += "\\040";
  const std::string long_target =
      "54 32 0:48 / " + escaped_path + " rw - fuse.smbnetfs s rw\n";
  const table_case cases[] = {
      {"a short table", other_mounts(3) + target + "\n", "smbnetfs"},
      {"after many lines", other_mounts(3000) + target + "\n", "smbnetfs"},
      {"the last line without its line feed", other_mounts(3000) + target,
       "smbnetfs"},
      {"a line as long as the kernel writes, across reads",
       other_mounts(700) + long_target + other_mounts(5), "smbnetfs"},
      {"the first line of the device",
       target + "\n" + other_mounts(2) +
           "55 32 0:48 / /x rw - fuse.sshfs h:/ rw\n",
       "smbnetfs"},
      {"no line of the device", other_mounts(3000), nullptr},
      {"an empty table", "", nullptr},
      {"a line longer than any of the kernel's, before it",
       other_mounts(2) + std::string(3 * 4 * PATH_MAX, 'x') + "\n" + target +
           "\n",
       nullptr},
  };
  for (const table_case& c : cases) {
    SCOPED_TRACE(c.title);
    table_file file(c.table);
    ASSERT_GE(file.handle, 0);
    char subtype[64] = "unchanged";
    bool found =
        fuse_subtype_of_device(file.handle, 0, 48, subtype, sizeof subtype);
    EXPECT_EQ(found, c.subtype != nullptr);
    if (c.subtype && found) {
      EXPECT_STREQ(subtype, c.subtype);
    }
  }
}

}  // namespace
