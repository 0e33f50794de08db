#pragma once
// What a sandboxed command asked for that the sandbox refused, as the sandbox
// itself saw it, never as the command tells it: a command can print anything,
// "Bad system call" and "Permission denied" included.
//
// A child started with a watch (SandboxPolicy::watch) loads a seccomp filter
// that hands three kinds of system calls to a thread of this process:
// - an internet socket: recorded, then the process that asked is ended with
//   SIGSYS, as an unwatched sandbox ends it (a process that catches or blocks
//   SIGSYS gets EACCES instead and never the socket);
// - a call that writes by a path (open with a write, create or truncate flag,
//   creat, mkdir, mknod, link, symlink, rename, unlink, rmdir, truncate): the
//   path is read from the process, resolved as the kernel resolves it (its
//   folder, its descriptor, the links on the way, /proc/self as the
//   process's own, a descriptor's link under /proc to the file it stands for)
//   and recorded when Landlock is about to refuse it, by the file the change
//   lands on: a file outside the writable folders that this user could
//   write, create or remove outside the sandbox, wherever it lies (/dev/shm,
//   where Python's multiprocessing makes its locks, as any other folder); for
//   a hard link, the file it names, with the link (one made in a writable
//   folder to a file outside them too, which Landlock refuses with EXDEV,
//   since the file could be written through it); for a symbolic link, where
//   it leads, with the link; for a rename over a file, that file and what
//   replaces it. Then the kernel goes on with the call, and Landlock, not
//   the watch, decides it: the watch only takes notes. What names no file on
//   a disk (a pipe or socket reopened through /proc, as a process's own
//   "stdout" often is; a memory file) is let through by Landlock and not
//   recorded, nor is /dev/tty for a process without a controlling terminal
//   (every sandboxed one), which the kernel refuses it in any case;
// - a change of a file's mode, owner, times, extended attributes or inode
//   flags (chmod, chown, utimensat, setxattr, file_setattr, the
//   FS_IOC_SETFLAGS, FS_IOC_FSSETXATTR and FS_IOC_SETVERSION ioctls, by name
//   or by descriptor; the generation counts as an inode flag): Landlock does not
//   guard these, so the watch answers each with EPERM itself, as the plain
//   filter does, and never lets one go on. It records the file when this
//   user could make that change outside the sandbox, judged by the kernel's
//   rules for it (the owner changes the mode, the group and the flags and
//   sets the times; whoever may write the file sets them to now and sets
//   its user attributes), since no domain refuses such a change without
//   making it. A change to a file in a writable folder (the command's own
//   private folder) is noted as one, without the file.
// A new file made whole (open with O_CREAT|O_EXCL, or O_TMPFILE) that
// Landlock would refuse is given a stand-in instead: a file of the watch's
// own without a name, whose descriptor the process gets as the answer to its
// open (Linux 5.14). The command goes on to what it made the file for, and
// the watch sees that and refuses it by its name: the rename of a temporary
// file over the file it replaces (sed -i, atomic writers), the link of a
// nameless file to its final name, sem_open's link to the semaphore's name.
// The watch answers those itself (EACCES, as Landlock answers), as it
// answers the stand-in's removal (done) and changes of its mode, owner,
// times or attributes (done, and nothing to record: they would land with the
// new file); an open of it again, by its name or through a descriptor's
// link (/proc/self/fd/N, /dev/stdout), is given the stand-in. A nameless one
// linked to a name the sandbox lets it have (in a writable folder), or to
// one the link fails on by itself, is recorded as a write to the folder it
// was made in, the refusal its own open would have met: every refused
// change is asked about. Nothing of a stand-in lands anywhere; it goes with
// the watch.
// A named stand-in the command never removed is noted: the command went on
// as if it had made the file.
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
// A file without a name reached through /proc is given to the probe as a
// descriptor of the watch's own for the same file. Where the watch cannot
// make that call (a descriptor or a name of the process out of its reach,
// the probe not in place), the write counts as unnamed: the watch does not
// know, and says so.
// A path the watch could not read (the process's memory or folder out of its
// reach) is counted as an unnamed write; it is never guessed.
//
// What it costs: read-only opens never reach the watch; each write-intent or
// metadata call waits for one round trip to the watching thread, and a write
// that would be refused for one more, to the probing thread.
//
// Where the kernel cannot do this (seccomp user notifications that let a call
// go on arrived in Linux 5.5), or the process already sits under another
// watcher's filter, the child runs with the plain filter and the record says
// it was not watched.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/fd.hpp"

namespace kavio {

// What a refused change does to the file it names.
enum class SandboxChange : std::uint8_t {
  Write,       // writes, creates, truncates or removes it
  Mode,        // its mode (chmod)
  Owner,       // its owner or group (chown)
  Times,       // its times (utimes, touch -d)
  Attributes,  // its extended attributes or inode flags (setfattr, chattr)
  HardLink,    // a hard link to it at `via` (or in a writable folder when
               // `via` is empty): a write through the link writes it
  Symlink,     // a symbolic link at `via` that leads to it
  Replace,     // `via` renamed over it (empty: a file the command made in a
               // writable folder)
};

// One refused change: the file it lands on, and how.
struct SandboxRefused {
  SandboxChange change = SandboxChange::Write;
  std::filesystem::path file;
  std::filesystem::path via;
  bool operator==(const SandboxRefused&) const = default;
};

struct SandboxRecord {
  // Whether the watch saw the command at all; when false nothing below is
  // known, whatever happened.
  bool watched = false;
  // A process of the command asked for an internet socket and was ended.
  bool network = false;
  // The changes refused to files outside the writable folders, each by the
  // file it lands on, in the order first asked for, each once (at most
  // kMaxNamed).
  std::vector<SandboxRefused> refused;
  // Refused changes not named above once that list was full (every call
  // counted, so one file asked for twice counts twice).
  std::size_t refused_not_named = 0;
  // A refused change by a path or descriptor the watch could not read or
  // resolve.
  bool unnamed_write = false;
  // Changes of mode, owner, times or attributes refused to files in the
  // writable folders (the command's private folder): the seccomp filter
  // refuses those everywhere.
  bool private_changes = false;
  // A new file the command was given a stand-in for (below) was still
  // there, as the command saw it, when it ended: it went on as if it had
  // made the file, whatever its exit code says.
  bool kept_stand_in = false;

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
