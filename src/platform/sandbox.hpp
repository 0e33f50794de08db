#pragma once
// A kernel sandbox for a child process that must only read: what the kernel
// offers (Landlock and seccomp), and the restrictions a child puts on itself
// between fork and exec (Command::sandbox in platform/process.hpp starts such a
// child). Only the child is restricted; the parent never is.
//
// What a sandboxed child and everything it starts can do:
// - read and execute any file this user may read (reading is not limited);
// - write, create, remove, rename, link, truncate and make fifos or sockets
//   only in the folders and files of its policy (a private temporary folder),
//   in /dev/null and in the terminal it was given, if any; device ioctls only
//   on those devices (kernels with Landlock ABI 5 and later);
// - use the descriptors it was handed (its standard input, output and error):
//   the kernel checks a path's rights when it is opened, not at each write.
// What it cannot do:
// - make a system call the filter was not written for: the filter is a list
//   of the x86-64 calls it knows, each decided on its own, and every number
//   it does not list (a kernel's new call among them, every number above its
//   highest) fails with ENOSYS, so no new way to change a file goes through
//   unasked. The calls that only reach the process itself, its memory, its
//   descriptors or what Landlock already guards go through; the rest fail as
//   said below, or with EPERM where they need privileges it does not have
//   (mount, modules, clocks, namespaces and the like). clone3 fails with
//   ENOSYS, so the C library falls back to clone, whose flags the filter
//   reads: a new namespace (by clone or unshare) and setns fail with EPERM;
// - use an ioctl that is not on a list of those known to change nothing
//   outside what it may write: terminal reads (TCGETS, TIOCGWINSZ, the
//   foreground group and session), FIONREAD and its kind, its own
//   descriptor flags (FIOCLEX, FIONCLEX, FIONBIO, FIOASYNC), file reads
//   (inode flags, generation, extents, file system names), clones into a file
//   it opened to write, and network interface reads. Every other ioctl fails
//   with EPERM; those that set inode flags or a file's generation go to a
//   watch first, which names them (see below);
// - reach the network: a process that opens an internet socket (socket() with
//   AF_INET or AF_INET6) is ended by the kernel at once with SIGSYS, and
//   `stopped_for_network` tells its parent so (see below); under a watch the
//   watch ends it with SIGSYS (one that catches or blocks SIGSYS gets EACCES
//   and no socket). A policy may instead have such a socket refused (EACCES,
//   and the process goes on) or allowed (SandboxPolicy::network). Sockets of
//   other families fail with EACCES, so there is no raw or netlink traffic
//   and no connection to a user's pathname or abstract unix socket (D-Bus,
//   systemd, docker); a lookup of the C library's name services falls back
//   quietly (ls -l still names owners). socketpair(AF_UNIX) still works for
//   a stream or a packet sequence, whose ends stay joined; a datagram pair
//   fails with EACCES, and so do connect and sendto with an address (unless
//   the policy allows the network), so no socket it holds reaches another
//   program's. Where Landlock has network rules (ABI 4), TCP bind and
//   connect are refused too, unless the policy allows the network or, with
//   SandboxNetwork::Tcp, some ports;
// - signal processes outside its sandbox or reach their abstract unix
//   sockets: with Landlock scopes (ABI 6) the kernel keeps both inside the
//   sandbox. On older kernels the filter does it: a signal (kill, tkill,
//   tgkill, rt_sigqueueinfo, rt_tgsigqueueinfo, an owner for SIGIO by
//   fcntl) goes only to the command's own group (every process of the
//   command is in it) or to its first process and that process's threads,
//   and fails with EPERM otherwise, as does pidfd_send_signal; so there a
//   process the command started later cannot signal itself or a sibling by
//   number (raise() in it fails; kill 0 still reaches the whole group);
// - change files' metadata: mode, owner, times, extended attributes and
//   inode flags (chmod, chown, touch of an existing file, setfattr, chattr,
//   file_setattr), which Landlock leaves alone, are refused by the seccomp
//   filter;
// - touch the user's other processes through what Landlock does not see:
//   another process's resource limits (prlimit with a pid other than 0; its
//   limits may still be read), priorities (setpriority and ioprio_set for a
//   process other than itself or its group, or for all of the user's;
//   sched_setaffinity, sched_setscheduler, sched_setparam and sched_setattr
//   with a pid other than 0, its own threads by number included), its memory
//   policy and pages (migrate_pages, move_pages), System V shared memory,
//   message queues and semaphores, POSIX message queues, key rings, another
//   process's memory or descriptors (process_vm_readv, pidfd_getfd, kcmp,
//   process_madvise) and performance counters: each of those calls fails with
//   EPERM;
// - hold a lock anyone else waits for: flock and fcntl's F_SETLK, F_SETLKW,
//   F_OFD_SETLK and F_OFD_SETLKW answer success and take nothing. The filter
//   cannot see which file a lock is for, and a refusal would break readers
//   that lock before they read (sqlite3 reading a database), while a lock the
//   command held could only ever stall someone else, Kavio's own stores
//   included. The price: two processes of one command that rely on a lock to
//   take turns in its private folder no longer exclude each other, and a
//   reader may see a file another program is half-way through writing.
//   Leases (F_SETLEASE), which stall another process's open, fail with EPERM;
// - trace or write into other processes (ptrace, process_vm_writev), push
//   characters into a terminal's input (TIOCSTI, TIOCLINUX) or use io_uring
//   (which Landlock does not see): each fails with EPERM; nor run system
//   calls of another architecture than x86-64 (each fails with ENOSYS);
// - gain privileges: no_new_privs is set, so set-user-id programs and file
//   capabilities give nothing, and a child started by root drops every
//   capability (it stays uid 0 but is bound by file permissions like anyone);
// - type into a terminal: it runs in a session of its own, without a
//   controlling terminal;
// - outlive itself: it leads a session and a process group of its own, and
//   setsid and setpgid fail with EPERM, so that group holds exactly what it
//   started, however deep, whatever the processes in between did (a program
//   that makes a group of its own to signal its children as one, such as
//   timeout, goes on in the command's group and so signals all of it). A Child
//   started with Command::sandbox ends that whole group when its first
//   process ends, before it collects that process's status (see
//   platform/process.hpp), and a time-out or an interrupt that ends the group
//   ends them all;
// - dump core: its core size limit is 0.
// How a caller learns that the command wanted the network: the wait status
// of the process it started (Child::wait_status, Captured::wait_status) says
// SIGSYS, or, when a shell ran the program as its last command, the shell's
// exit code is 128 + SIGSYS (159). `stopped_for_network` answers both. A
// program that wanted the network in the middle of a pipeline, or under a
// parent that carries on after its end, is not seen this way. Neither is
// proof: a command may end itself with SIGSYS or exit with 159, and print
// whatever it likes. What the sandbox itself saw (every process of the
// command, refused writes included) a caller learns from a watch
// (platform/sandbox_watch.hpp, SandboxPolicy::watch).
// What it does not promise:
// - secrecy: it may read whatever the user may read (keys included) and print
//   it into its output;
// - limits on CPU time, memory, processes or disk use in its private folder;
// - anything on a kernel without Landlock ABI 3 and seccomp filters: then
//   `sandbox_usable` is false and a sandboxed child is never started, unless
//   its policy takes what there is (SandboxPolicy::partial): then it runs
//   with the parts the kernel has, and `sandbox_gaps` names what it is not
//   kept from.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fd.hpp"
#include "platform/sandbox_watch.hpp"

namespace kavio {

// What this kernel offers.
struct SandboxSupport {
  // The Landlock ABI version; 0 when Landlock is missing or disabled.
  int landlock_abi = 0;
  // Whether seccomp filters that answer with an error number can be loaded.
  bool seccomp_filter = false;
  // Whether a filter can hand calls to a watcher that lets them go on
  // (Linux 5.5): what a SandboxWatch needs.
  bool user_notify = false;

  bool network_rules() const { return landlock_abi >= 4; }
  bool device_ioctls() const { return landlock_abi >= 5; }
  bool scopes() const { return landlock_abi >= 6; }
  bool operator==(const SandboxSupport&) const = default;
};

// Asked of the kernel once per process; a test may replace the answer.
SandboxSupport sandbox_support();
// Replaces what sandbox_support answers (nothing: ask the kernel again).
// Returns the previous replacement.
std::optional<SandboxSupport> set_sandbox_support_for_tests(std::optional<SandboxSupport> support);

// Whether a sandboxed process ended because it wanted the network, from the
// status waitpid gave for it: ended by SIGSYS, or exited with 128 + SIGSYS as
// a shell reports a command that SIGSYS ended.
bool stopped_for_network(int wait_status);

// Whether the kernel can keep the promise above: Landlock with truncation
// rights (ABI 3) and seccomp filters.
bool sandbox_usable(const SandboxSupport& support);
// One line naming what is used ("Landlock ABI 7 (files, TCP, scopes), seccomp").
std::string describe_sandbox_support(const SandboxSupport& support);

// What an internet socket (AF_INET, AF_INET6) meets. Whatever it is, no
// socket reaches another program's unix socket: connect fails with EACCES,
// and so does sendto with an address, unless internet sockets are allowed
// (Allow, Tcp: then connect works, and sendto too with Allow), and a local
// pair (socketpair) is a stream or a packet sequence, never a datagram pair
// whose end could be pointed anywhere.
enum class SandboxNetwork : std::uint8_t {
  End,     // the process is ended with SIGSYS (stopped_for_network)
  Refuse,  // socket() fails with EACCES and the process goes on
  Allow,   // internet sockets work; TCP is not limited by Landlock either
  // TCP only: a TCP stream socket works, every other internet socket (UDP,
  // raw, another protocol) fails with EACCES, as does a send that would
  // open a connection itself (MSG_FASTOPEN). Where Landlock has network
  // rules (ABI 4) it connects only to SandboxPolicy::tcp_ports and binds
  // nowhere; on older kernels to any port. No kernel can narrow the hosts.
  Tcp,
};

struct SandboxPolicy {
  // Folders (or files) the child may write in, besides /dev/null and its
  // terminal. Each must exist when the child is started.
  std::vector<std::filesystem::path> writable;
  // Watches what the sandbox refuses the child (one child per watch); the
  // child runs unwatched where the kernel cannot.
  std::shared_ptr<SandboxWatch> watch;
  SandboxNetwork network = SandboxNetwork::End;
  // Where the kernel lacks a part of the sandbox (sandbox_usable is false),
  // run the child with the parts it has instead of not at all; sandbox_gaps
  // tells what the child is then not kept from. A watch needs the whole.
  bool partial = false;
  // With SandboxNetwork::Tcp, the ports TCP may connect to.
  std::vector<std::uint16_t> tcp_ports;
};

// What a child of a partial sandbox is not kept from on a kernel, among what
// reaches beyond its own processes and its writable folders, and what no
// kernel narrows of the network a policy allows.
struct SandboxGaps {
  bool signals = false;         // signalling the user's other processes
  bool tracing = false;         // tracing them or reading their memory
  bool local_services = false;  // connecting to other programs' unix sockets
  bool network = false;         // the network, where the policy refuses it
  bool other_hosts = false;     // with TCP to some ports: any host on them
  bool other_ports = false;     // with TCP to some ports: any other port
  bool other_traffic = false;   // with TCP to some ports: UDP and the rest
  bool files = false;           // writing the user's files (no Landlock)
  bool truncation = false;      // emptying files it may read (Landlock < 3)
  bool metadata = false;        // changing files' mode, owner, times
  bool devices = false;         // ioctls on devices it may open
  bool any() const { return *this != SandboxGaps{}; }
  bool operator==(const SandboxGaps&) const = default;
};
SandboxGaps sandbox_gaps(const SandboxSupport& support, SandboxNetwork network);

// A folder of its own under the system's temporary folder (mode 0700) for one
// sandboxed command, removed with all its contents when dropped. The removal
// never follows a symbolic link, whatever the command left there.
class SandboxScratch {
 public:
  static std::expected<SandboxScratch, std::string> create();
  SandboxScratch(SandboxScratch&& other) noexcept;
  SandboxScratch& operator=(SandboxScratch&& other) noexcept;
  SandboxScratch(const SandboxScratch&) = delete;
  SandboxScratch& operator=(const SandboxScratch&) = delete;
  ~SandboxScratch();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit SandboxScratch(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// One classic BPF instruction, laid out as the kernel's struct sock_filter.
struct SandboxBpfInstruction {
  std::uint16_t code;
  std::uint8_t jt;
  std::uint8_t jf;
  std::uint32_t k;
};

// Plain: the filter every sandboxed child loads. Watched: the same, but an
// internet socket, the calls that write by a path and those that change a
// file's metadata go to the watch first (platform/sandbox_watch.hpp), which
// ends the first, lets the second go on to Landlock (or stands in for a new
// file) and refuses the third, as the plain filter does.
enum class SandboxFilter { Plain, Watched };

struct SandboxFilterSpec {
  SandboxFilter kind = SandboxFilter::Plain;
  SandboxNetwork network = SandboxNetwork::End;
  // Whether Landlock keeps signals inside the sandbox (scopes, ABI 6);
  // without, the filter lets a signal reach only the command's own group,
  // its first process `self` and that process's threads.
  bool scoped_signals = true;
  pid_t self = 0;
};

// The seccomp filter a sandboxed child loads (x86-64).
std::vector<SandboxBpfInstruction> sandbox_seccomp_filter(const SandboxFilterSpec& spec = {});

// What a child needs to restrict itself, made in the parent: after fork only
// raw system calls are safe, so the ruleset and the filter are built before.
class PreparedSandbox {
 public:
  // `terminal`: the path of the terminal the child is given, if any. Fails
  // when the kernel cannot sandbox or a writable path cannot be opened.
  static std::expected<PreparedSandbox, std::string> prepare(const SandboxPolicy& policy,
                                                             const std::optional<std::string>& terminal = {});

  // In the child after fork, before exec: no_new_privs, the Landlock
  // ruleset, capabilities dropped, the seccomp filter. Only raw system calls,
  // no allocation. Nothing when all is in place; else a fixed message naming
  // the step that failed (the caller writes it and exits without exec).
  const char* apply_in_child() const noexcept;

  int ruleset_fd() const { return ruleset_.get(); }

  // Where the filters compare with the child's own number (the first
  // process of the sandbox, not known before the fork): each instruction's
  // index, and whether it takes the number negated (a process group).
  struct SelfSlot {
    std::uint32_t at;
    bool group;
  };

 private:
  PreparedSandbox() = default;
  // No Landlock where a partial sandbox's kernel has none.
  UniqueFd ruleset_;
  // Written into once in the child after the fork (its own copy of the
  // parent's memory), where its number is put in.
  mutable std::vector<SandboxBpfInstruction> filter_;
  // With a watch: the watched filter and the child's end of the channel its
  // listener goes back through.
  mutable std::vector<SandboxBpfInstruction> watched_filter_;
  std::vector<SelfSlot> self_slots_;
  std::vector<SelfSlot> watched_self_slots_;
  UniqueFd watch_channel_;
};

// The exit code of a child whose sandbox could not be put in place.
inline constexpr int kSandboxFailedExit = 126;

}  // namespace kavio
