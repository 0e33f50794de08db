#pragma once
// What a sandboxed command asked for that the sandbox refused, as the sandbox
// itself saw it, never as the command tells it: a command can print anything,
// "Bad system call" and "Permission denied" included.
//
// A child started with a watch (SandboxPolicy::watch) loads a seccomp filter
// that hands two kinds of system calls to a thread of this process before the
// kernel goes on with them:
// - an internet socket: recorded, then the process that asked is ended with
//   SIGSYS, as an unwatched sandbox ends it (a process that catches or blocks
//   SIGSYS gets EACCES instead and never the socket);
// - a call that writes by a path (open with a write, create or truncate flag,
//   creat, mkdir, mknod, link, symlink, rename, unlink, rmdir, truncate): the
//   path is read from the process, resolved as the kernel resolves it (its
//   folder, its descriptor, the links on the way, /proc/self as the
//   process's own, a descriptor's link under /proc to the file it stands for)
//   and recorded when Landlock is about to refuse it: a file outside the
//   writable folders that this user could write, create or remove outside the
//   sandbox, wherever it lies (/dev/shm, where Python's multiprocessing makes
//   its locks, as any other folder), and the file a hard link made in a
//   writable folder names when it lies outside them (Landlock refuses that
//   link with EXDEV, since the file could be written through it). Then the
//   kernel goes on with the call, and Landlock, not the watch, decides it:
//   the watch only takes notes. What names no file on a disk (a pipe or
//   socket reopened through /proc, as a process's own "stdout" often is; a
//   memory file) is let through by Landlock and not recorded, nor is
//   /dev/tty for a process without a controlling terminal (every sandboxed
//   one), which the kernel refuses it in any case.
// A refusal is recorded only when the call would reach Landlock. Many writes
// fail before it is asked, for reasons of their own: a rename of a file that
// is not there, open with O_CREAT|O_DIRECTORY, a truncation to a negative
// size, a name longer than a folder takes, a missing folder on the way, flags
// the call does not know. The watch cannot see what a call returns (the
// kernel goes on with it after the answer), and a list of the kernel's
// checks would miss some and differ from one kernel to the next, so it asks
// the kernel itself: before it lets the call go on, a thread of the watch
// makes the very same call (same number, same flags, sizes and names, from
// the process's own folder and descriptors) under a Landlock domain of its
// own that refuses every write anywhere. That domain refuses all that the
// sandbox refuses outside its writable folders, and can change nothing, so
// the call either fails with EACCES, Landlock's answer (a refusal, recorded),
// or ends some other way (not the sandbox's doing, not recorded). A name
// that goes through the process's own entries under /proc is made again as
// the file it reaches, which the probe would otherwise read as its own.
// Where the watch cannot make that call (a descriptor or a name of the
// process out of its reach, a file reached through /proc that has no name,
// the probe not in place), the write counts as unnamed: the watch does not
// know, and says so.
// A path the watch could not read (the process's memory or folder out of its
// reach) is counted as an unnamed write; it is never guessed.
//
// What it costs: read-only opens never reach the watch; each write-intent
// call waits for one round trip to the watching thread, and one that would
// be refused for one more, to the probing thread.
//
// Where the kernel cannot do this (seccomp user notifications that let a call
// go on arrived in Linux 5.5), or the process already sits under another
// watcher's filter, the child runs with the plain filter and the record says
// it was not watched.
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/fd.hpp"

namespace kavio {

struct SandboxRecord {
  // Whether the watch saw the command at all; when false nothing below is
  // known, whatever happened.
  bool watched = false;
  // A process of the command asked for an internet socket and was ended.
  bool network = false;
  // Files whose write, creation or removal Landlock refused, in the order
  // first asked for, each once (at most kMaxNamed).
  std::vector<std::filesystem::path> refused_writes;
  // Refused writes to files not named above once that list was full (every
  // call counted, so one file asked for twice counts twice).
  std::size_t refused_not_named = 0;
  // A write by a path the watch could not read or resolve.
  bool unnamed_write = false;

  static constexpr std::size_t kMaxNamed = 16;
  bool operator==(const SandboxRecord&) const = default;
};

// One watch for one sandboxed child (and everything that child starts).
class SandboxWatch {
 public:
  SandboxWatch();
  ~SandboxWatch();
  SandboxWatch(const SandboxWatch&) = delete;
  SandboxWatch& operator=(const SandboxWatch&) = delete;

  // Once the child and everything it started have ended: stops watching and
  // tells what was seen. Later calls give the same record.
  SandboxRecord finish();

  // For PreparedSandbox: starts the watching thread, which takes the filter's
  // listener from `channel` (sent by the child once its filter is loaded;
  // the end of the channel without one means the child was not watched).
  // `writable` are the folders and files the child may write;
  // `probe_ruleset` a Landlock ruleset that refuses every write (without
  // one, no refusal can be confirmed and each counts as unnamed). False when
  // this watch was started before: a watch serves one child.
  bool begin(UniqueFd channel, std::vector<std::filesystem::path> writable, UniqueFd probe_ruleset = {});

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kavio
