#pragma once
// What ends with this process and what lives on by itself.
//
// Children started with ChildLifetime::EndsWithApp end with this process,
// however it ends: a clean exit, a crash, kill -9, the desktop session
// closing. A parent-death signal cannot do it (it fires when the spawning
// thread ends, and it reaches one process, not what that process started), so
// a small watcher does: a process forked from this one on first use, which
// holds the only read end of a socket whose only write end stays here. When
// the socket reports its end this process is gone, and the watcher ends
//  - every process of the trees of the children started with
//    ChildLifetime::EndsWithApp: the children themselves, told to the watcher
//    as they start (number and start time), and what they started, which a
//    walker thread here finds and tells it while this process lives. What
//    leaves its group or session, or clears its environment, stays in the
//    tree: once the watcher runs, this process is a child subreaper, so a
//    process whose parent ends becomes a child of ours instead of init's;
//  - every process that carries this process's mark in its environment (a
//    second tie, for what started in the last moments).
// The trees are frozen (SIGSTOP) before anything is killed, so nothing forks
// away from a parent that ends first. A process is never signalled by a number
// alone: each is checked through a pidfd opened before its start time is read.
//
// Children started with ChildLifetime::Free live on by themselves, and so does
// everything they start, whatever it does to its environment, group or
// session. They are known by their ancestry, not by luck: each is started
// below a keeper of its own, a process forked from this one that is itself a
// child subreaper, so an orphan of a free tree becomes the keeper's child and
// never ours, even one whose parent ended before anything here could look at
// it. The keeper collects the program's status and hands it to the owner (the
// program's number, signals and exit status are the owner's as with a direct
// child), reaps the orphans of its tree, and ends once its tree is empty; the
// walker then reaps the keeper. The watcher never touches a keeper or its tree.
// Free children also carry this process's word in KAVIO_CHILD_FREE, by which
// one whose keeper was killed, or one started while no keeper could be, is
// told from a tree that ends with us. An orphan that says neither (its
// environment cleared) counts as ending with us when it left our process
// group or session, and as a child of a library of ours otherwise.
//
// A terminal session registered here (a shell started as a session leader on
// a pseudo-terminal) ends as a terminal emulator's does when its window
// closes: its leader gets a hang-up and is killed when it is still there
// after a grace period; the shell hangs up its jobs. The watcher gives the
// hang-up while the terminal is still open, through a copy of the master the
// session was registered with; only then does the shell always hang up its
// jobs (one whose terminal closes under it may first read the end of its
// input, and leave as on an "exit"). A session registered without a master
// gets its hang-up from the kernel when our end closes the master, or from
// the watcher when something else still holds it. What ignores the hang-up (nohup), what left the
// session (setsid) and what the shell no longer counts as its job (disown)
// lives on. Nothing else of the session is killed.
//
// Not promised: a free child in our process group (the default) still gets
// what is sent to the whole group, such as a Ctrl-C in the terminal that
// started this process; a shell killed after the grace period has hung up no
// job, so its jobs live on; a keeper killed by someone else leaves its tree
// to us, told by the word from then on (its program's status is then lost).
//
// Orphans that became our children are reaped here when they end. A child of
// our own (started through spawn or a pseudo-terminal, announced with
// OwnChildStart) is never reaped here: its status is its owner's. Neither is
// one of a library (the same group and session as ours, no mark): the library
// reaps it.
#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/fd.hpp"

namespace kavio {

// The environment entry ("NAME=value") that marks a child of this process;
// starts the watcher. Empty when the watcher could not be started.
std::string child_guard_mark();

// The name of the mark's variable.
inline constexpr const char* kChildGuardVariable = "KAVIO_CHILD_GUARD";
// The variable that holds, separated by blanks, the words of the processes
// whose Free children (and what those started) carry it.
inline constexpr const char* kChildFreeVariable = "KAVIO_CHILD_FREE";

// Marks a child's environment ("NAME=value" entries): one that ends with this
// process gets our mark (an inherited one gives way to it; this starts the
// watcher), a free one gets our word added to kChildFreeVariable.
void mark_child_environment(std::vector<std::string>& env, bool ends_with_app);

// Brackets the start of a child of this process's own, from before the fork
// until its number is known: no orphan is reaped while a start is under way,
// so a child that ends at once is never taken for one.
class OwnChildStart {
 public:
  OwnChildStart();
  ~OwnChildStart();
  OwnChildStart(const OwnChildStart&) = delete;
  OwnChildStart& operator=(const OwnChildStart&) = delete;
  // The child runs: it is its owner's until own_child_reaped. One that ends
  // with this process is told to the watcher (number and start time), which
  // this starts.
  void started(pid_t pid, bool ends_with_app);

 private:
  bool done_ = false;
};
// The owner collected the child's status (or learnt that it cannot): its
// number is no longer ours. When it ended with this process, what it left
// behind (orphans now ours) is looked at before this returns.
void own_child_reaped(pid_t pid);

// A free child under its keeper (see above).
struct KeptChild {
  pid_t keeper = -1;  // our own child
  pid_t pid = -1;     // the program, the keeper's child
  UniqueFd pidfd;     // the program's (invalid on a kernel without pidfds)
  UniqueFd status;    // the program's wait status arrives here, then the end of data
};
// Runs in the program's process before its exec, where only async-signal-safe
// calls may be made: sets the process up and execs; returns the errno of the
// step that failed (it does not return once the exec succeeded).
using KeptExec = int (*)(const void* plan) noexcept;
// Starts `exec(plan)` below a keeper. Nothing (and no error) when no keeper
// can be used because the watcher could not be started (this process is then
// no subreaper, so a free tree's orphans never come here): the caller starts
// the child itself. The error is the errno of a start that failed, the
// program's exec included (the keeper is collected before this returns).
std::expected<std::optional<KeptChild>, int> start_kept(KeptExec exec, const void* plan);
// The program's wait status from a keeper's status descriptor: nothing while
// the program runs (or until it ends, with `block`); an empty status when it
// can no longer be had (the keeper was killed before it could tell).
std::optional<std::optional<int>> read_kept_status(int status_fd, bool block);
// The owner is done with the program (its status collected, or never to be
// asked for): the keeper is reaped here once its tree is empty.
void release_keeper(pid_t keeper);

// Registers the terminal session led by `leader` (a shell started as a
// session leader) to be hung up when this process ends, or takes it back once
// the shell has ended and been reaped. Registration starts the watcher. A
// leader that is not our own child is named by its pidfd too, which shows
// that the start time read is its own. With `master_fd` the watcher keeps a
// copy of the terminal's master from now until the session is taken back or
// has been hung up: closing ours then leaves the terminal open, so a session
// still running is to be ended by a signal of its owner's.
void guard_session(pid_t leader, int leader_pidfd = -1, int master_fd = -1);
void release_session(pid_t leader);

// The watcher's process id (0 before it started); for tests.
pid_t child_guard_pid();

}  // namespace kavio
