#pragma once
// Children that end with this process, however it ends: a clean exit, a
// crash, kill -9, the desktop session closing. A parent-death signal cannot
// do it (it fires when the spawning thread ends, and it reaches one process,
// not what that process started), so a small watcher does: a process forked
// from this one on first use, which holds the only read end of a socket whose
// only write end stays here. When the socket reports its end this process is
// gone, and the watcher ends
//  - every process of the trees of the children started with
//    ChildLifetime::EndsWithApp: the children themselves, told to the watcher
//    as they start (number and start time), and what they started, which a
//    walker thread here finds and tells it while this process lives. What
//    leaves its group or session, or clears its environment, stays in the
//    tree: once the watcher runs, this process is a child subreaper, so a
//    process whose parent ends becomes a child of ours instead of init's;
//  - every process that carries this process's mark in its environment (a
//    second tie, for what started in the last moments);
//  - every process of the terminal sessions registered with it (a login
//    shell and its jobs), after a hang-up, also a shell that ignores it.
// The trees are frozen (SIGSTOP) before anything is killed, so nothing forks
// away from a parent that ends first. A process is never signalled by a number
// alone: each is checked through a pidfd opened before its start time is read.
//
// Children started with ChildLifetime::Free, and what they start, are left
// alone: they carry this process's word in KAVIO_CHILD_FREE, by which an
// orphan of theirs that became our child is told from one of a tree that ends
// with us. An orphan that says neither (its environment cleared) counts as
// ending with us when it left our process group or session, and as a child of
// a library of ours otherwise.
//
// Orphans that became our children are reaped here when they end. A child of
// our own (started through spawn or a pseudo-terminal, announced with
// OwnChildStart) is never reaped here: its status is its owner's. Neither is
// one of a library (the same group and session as ours, no mark): the library
// reaps it.
#include <sys/types.h>

#include <string>
#include <vector>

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

// Registers the terminal session led by `leader` (a shell started as a
// session leader), or takes it back once the shell has ended and been
// reaped. Registration starts the watcher.
void guard_session(pid_t leader);
void release_session(pid_t leader);

// The watcher's process id (0 before it started); for tests.
pid_t child_guard_pid();

}  // namespace kavio
