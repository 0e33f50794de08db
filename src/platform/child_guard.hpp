#pragma once
// Children that end with this process, however it ends: a clean exit, a
// crash, kill -9, the desktop session closing. A parent-death signal cannot
// do it (it fires when the spawning thread ends, and it reaches one process,
// not what that process started), so a small watcher does: a process forked
// from this one on first use, which holds the only read end of a pipe whose
// only write end stays here. When the pipe reports its end this process is
// gone, and the watcher ends
//  - every process that carries this process's mark in its environment: the
//    children started with ChildLifetime::EndsWithApp and everything they
//    started, also what left their process group or session, and
//  - every process of the terminal sessions registered with it (a login
//    shell and its jobs), after a hang-up, also a shell that ignores it.
// A process is never signalled by a number alone: a marked one is checked
// through a pidfd opened before its environment is read, a session by its
// leader's start time.
#include <sys/types.h>

#include <string>

namespace kavio {

// The environment entry ("NAME=value") that marks a child of this process;
// starts the watcher. Empty when the watcher could not be started.
std::string child_guard_mark();

// The name of the mark's variable.
inline constexpr const char* kChildGuardVariable = "KAVIO_CHILD_GUARD";

// Registers the terminal session led by `leader` (a shell started as a
// session leader), or takes it back once the shell has ended and been
// reaped. Registration starts the watcher.
void guard_session(pid_t leader);
void release_session(pid_t leader);

// The watcher's process id (0 before it started); for tests.
pid_t child_guard_pid();

}  // namespace kavio
