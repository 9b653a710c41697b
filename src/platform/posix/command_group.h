// The process group of a command bound to lks (start_bound_command): its
// keeper, which ends the group when lks dies, and the terminal's
// foreground, which the group holds while the command runs.  POSIX build
// only.
#pragma once

#include <sys/types.h>

struct command_group {
  pid_t keeper = -1;           // the group's keeper, a child of lks
  pid_t id = 0;                // the group's: its first keeper's pid; 0: none
  pid_t lks = 0;               // the keeper's parent, whose death it watches
  int terminal = -1;           // handed to the group; -1: no terminal of lks's
  pid_t caller_group = 0;      // lks's own group, the terminal's foreground
  int grace_milliseconds = 0;  // between the ask (SIGTERM) and SIGKILL
};

// Starts the keeper, with SIGTTOU blocked by the caller: a second child
// of lks named lks-keeper, the leader of a new group, that waits until lks
// dies and then gives the terminal back to lks's group if the command's
// group still has it, sends the group SIGTERM and, grace_milliseconds
// later, SIGKILL.
// False, with errno set, when it could not be started.
bool start_keeper(int grace_milliseconds, command_group* group);

// While the command runs, with SIGCHLD blocked by the caller: if the
// keeper has ended (another process killed it), a new keeper takes its
// place in the group, so that the group still ends when lks dies; if none
// can, lks ends the group itself at once (SIGKILL) while the command is
// still in it.  True when the keeper had ended.
bool replace_ended_keeper(command_group* group, pid_t command);

// In the command's child, before its exec, with SIGTTOU blocked: asks the
// kernel to send the child SIGTERM (SIGKILL where SIGTERM is ignored) when
// lks dies, joins the keeper's group and takes the terminal's foreground
// for it; ends the child at once (_exit) if lks has died meanwhile, since
// the keeper may have ended the group before the child was in it.
void enter_command_group(const command_group& group);

// In lks, just after the fork: puts the command in the keeper's group
// too, so that it is there whichever of the two runs first.
void place_in_command_group(const command_group& group, pid_t command);

// Takes a stop of the command by a terminal's key (or by a read or write
// of the terminal in the background) as the terminal would have taken it
// if lks and the command shared a group: the terminal goes back to lks's
// group, which stops; once continued, the group gets the terminal again if
// lks now has it, and the command is continued.  Nothing for a stop of
// another kind (SIGSTOP), nor without a terminal handed over.
void follow_stop(const command_group& group, int stop_signal);

// Once the command has ended: the terminal goes back to lks's group if
// the command's still has it, and the keeper goes, leaving the group.
void end_command_group(command_group* group);
