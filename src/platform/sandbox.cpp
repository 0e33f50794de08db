#include "platform/sandbox.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/prctl.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "platform/hook_cell.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;

// Landlock rights and ruleset fields newer than the kernel headers this is
// built with; the values are the kernel's ABI and never change.
constexpr std::uint64_t kLandlockTruncate = 1ULL << 14;   // ABI 3
constexpr std::uint64_t kLandlockIoctlDev = 1ULL << 15;   // ABI 5
constexpr std::uint64_t kLandlockBindTcp = 1ULL << 0;     // ABI 4
constexpr std::uint64_t kLandlockConnectTcp = 1ULL << 1;  // ABI 4
constexpr std::uint64_t kLandlockScopeAbstractUnix = 1ULL << 0;  // ABI 6
constexpr std::uint64_t kLandlockScopeSignal = 1ULL << 1;        // ABI 6

// The kernel reads as much of this as the size it is given says, and
// refuses unknown fields that are not zero, so one layout serves every ABI.
struct LandlockRulesetAttr {
  std::uint64_t handled_access_fs = 0;
  std::uint64_t handled_access_net = 0;
  std::uint64_t scoped = 0;
};

constexpr std::uint64_t kFileRights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                      LANDLOCK_ACCESS_FS_READ_FILE | kLandlockTruncate | kLandlockIoctlDev;
constexpr std::uint64_t kReadRights =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
// Writable folders get everything but device nodes: root could otherwise
// make a disk's node there and write the disk through it.
constexpr std::uint64_t kNoDeviceNodes = ~(LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
                                           kLandlockIoctlDev);

std::uint64_t handled_fs_rights(int abi) {
  std::uint64_t rights = (1ULL << 13) - 1;  // ABI 1: execute … make_sym
  if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) rights |= kLandlockTruncate;
  if (abi >= 5) rights |= kLandlockIoctlDev;
  return rights;
}

// Seccomp answers and the numbers the filter looks at.
constexpr std::uint32_t kX32SyscallBit = 0x40000000;
constexpr std::uint32_t kTiocsti = 0x5412;
constexpr std::uint32_t kTioclinux = 0x541C;
constexpr std::uint32_t kFsIocSetFlags = _IOW('f', 2, long);
constexpr std::uint32_t kFsIocSetFlags32 = _IOW('f', 2, int);
constexpr std::uint32_t kFsIocFsSetXattr = _IOC(_IOC_WRITE, 'X', 32, 28);  // struct fsxattr
// System calls newer than the headers.
constexpr std::uint32_t kNrFchmodat2 = 452;
constexpr std::uint32_t kNrSetxattrat = 463;
constexpr std::uint32_t kNrRemovexattrat = 466;
constexpr std::uint32_t kNrOpenat2 = 437;
constexpr std::uint32_t kIoprioWhoUser = 3;  // ioprio_set's "every process of a user"

// The calls that change a file's mode, owner, times or extended attributes.
constexpr std::initializer_list<std::uint32_t> kMetadataCalls = {
    SYS_chmod,     SYS_fchmod,       SYS_fchmodat,   kNrFchmodat2,     SYS_chown,        SYS_fchown,
    SYS_lchown,    SYS_fchownat,     SYS_utime,      SYS_utimes,       SYS_futimesat,    SYS_utimensat,
    SYS_setxattr,  SYS_lsetxattr,    SYS_fsetxattr,  kNrSetxattrat,    SYS_removexattr,  SYS_lremovexattr,
    SYS_fremovexattr, kNrRemovexattrat};

constexpr std::uint32_t seccomp_errno(int e) { return SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(e) & 0xFFFF); }

static_assert(sizeof(SandboxBpfInstruction) == sizeof(sock_filter));
static_assert(offsetof(SandboxBpfInstruction, k) == offsetof(sock_filter, k));
static_assert(offsetof(SandboxBpfInstruction, jt) == offsetof(sock_filter, jt));

// The low and high 32 bits of a system call argument (x86-64 is little-endian).
constexpr std::uint32_t arg_low(int n) { return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * n); }
constexpr std::uint32_t arg_high(int n) { return arg_low(n) + 4; }

// Writes a classic BPF program with named jump targets, so that a rule can
// grow without anyone counting instructions by hand. Every target lies ahead
// of its jump; a conditional jump reaches at most 255 instructions.
class FilterWriter {
 public:
  using Label = int;
  static constexpr Label kNext = -1;  // the instruction after the jump

  Label label() {
    targets_.push_back(kUnbound);
    return static_cast<Label>(targets_.size() - 1);
  }
  void bind(Label l) { targets_[static_cast<std::size_t>(l)] = code_.size(); }
  void load(std::uint32_t offset) { emit(BPF_LD | BPF_W | BPF_ABS, offset); }
  void ret(std::uint32_t action) { emit(BPF_RET | BPF_K, action); }
  void jump_if(std::uint32_t value, Label yes, Label no) { jump(BPF_JMP | BPF_JEQ | BPF_K, value, yes, no); }
  void jump_if_at_least(std::uint32_t value, Label yes, Label no) { jump(BPF_JMP | BPF_JGE | BPF_K, value, yes, no); }
  void jump_if_any_bit(std::uint32_t mask, Label yes, Label no) { jump(BPF_JMP | BPF_JSET | BPF_K, mask, yes, no); }

  // `body` runs for the system call `nr` (the number loaded last) and must
  // end in a return on every path: it may load an argument over the number.
  template <class Body>
  void on_call(std::uint32_t nr, Body&& body) {
    const Label other = label();
    jump_if(nr, kNext, other);
    body();
    bind(other);
  }
  // The same answer for each call of a list.
  void refuse_calls(std::uint32_t action, std::initializer_list<std::uint32_t> calls) {
    const Label hit = label();
    const Label past = label();
    for (std::uint32_t nr : calls) jump_if(nr, hit, kNext);
    jumps_.push_back({code_.size(), past, kNext, true});
    emit(BPF_JMP | BPF_JA, 0);
    bind(hit);
    ret(action);
    bind(past);
  }

  std::vector<SandboxBpfInstruction> finish() {
    for (const Jump& j : jumps_) {
      SandboxBpfInstruction& in = code_[j.at];
      if (j.always) {
        in.k = static_cast<std::uint32_t>(distance(j.at, j.yes));
      } else {
        in.jt = short_distance(j.at, j.yes);
        in.jf = short_distance(j.at, j.no);
      }
    }
    return std::move(code_);
  }

 private:
  static constexpr std::size_t kUnbound = ~std::size_t{0};
  struct Jump {
    std::size_t at;
    Label yes;
    Label no;
    bool always;
  };

  void emit(int code, std::uint32_t k) { code_.push_back({static_cast<std::uint16_t>(code), 0, 0, k}); }
  void jump(int code, std::uint32_t k, Label yes, Label no) {
    jumps_.push_back({code_.size(), yes, no, false});
    emit(code, k);
  }
  std::size_t distance(std::size_t at, Label to) const {
    if (to == kNext) return 0;
    const std::size_t target = targets_[static_cast<std::size_t>(to)];
    if (target == kUnbound || target <= at) std::abort();  // a label never bound, or behind its jump
    return target - at - 1;
  }
  std::uint8_t short_distance(std::size_t at, Label to) const {
    const std::size_t d = distance(at, to);
    if (d > 255) std::abort();
    return static_cast<std::uint8_t>(d);
  }

  std::vector<SandboxBpfInstruction> code_;
  std::vector<std::size_t> targets_;
  std::vector<Jump> jumps_;
};

HookCell<std::optional<SandboxSupport>>& support_override() {
  static auto* cell = new HookCell<std::optional<SandboxSupport>>;
  return *cell;
}

SandboxSupport probe_kernel() {
  SandboxSupport s;
  long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  s.landlock_abi = abi > 0 ? static_cast<int>(abi) : 0;
  std::uint32_t errno_action = SECCOMP_RET_ERRNO;
  std::uint32_t kill_action = SECCOMP_RET_KILL_PROCESS;
  s.seccomp_filter = ::syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &errno_action) == 0 &&
                     ::syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &kill_action) == 0;
  // Letting a notified call go on came in Linux 5.5, with no way to ask for
  // it but the release.
  std::uint32_t notify_action = SECCOMP_RET_USER_NOTIF;
  utsname name{};
  int major = 0, minor = 0;
  const bool recent = ::uname(&name) == 0 && std::sscanf(name.release, "%d.%d", &major, &minor) == 2 &&
                      (major > 5 || (major == 5 && minor >= 5));
  s.user_notify = s.seccomp_filter && recent &&
                  ::syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &notify_action) == 0;
  return s;
}

std::string errno_text(int e) { return std::strerror(e); }

std::expected<void, std::string> add_path_rule(int ruleset, const fs::path& path, bool folder_rights,
                                               std::uint64_t handled) {
  UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!fd) return std::unexpected(fmt::format("{}: {}", path.string(), errno_text(errno)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(fmt::format("{}: {}", path.string(), errno_text(errno)));
  landlock_path_beneath_attr rule{};
  rule.parent_fd = fd.get();
  if (S_ISDIR(st.st_mode)) {
    rule.allowed_access = handled & (folder_rights ? kNoDeviceNodes : kReadRights);
  } else {
    // A file takes only the rights a file can have.
    const std::uint64_t wanted = folder_rights ? (LANDLOCK_ACCESS_FS_WRITE_FILE | kLandlockTruncate |
                                                  (S_ISCHR(st.st_mode) ? kLandlockIoctlDev : 0))
                                               : kReadRights;
    rule.allowed_access = handled & wanted & kFileRights;
  }
  if (::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0) {
    return std::unexpected(fmt::format("Landlock rule for {}: {}", path.string(), errno_text(errno)));
  }
  return {};
}

// Removal of a scratch folder's contents through descriptors only, so a link
// or a folder swapped for a link is removed, never followed. Folders deeper
// than kScratchDepth are moved up to the top first: the descent holds one
// descriptor per level, and no tree the command made can deepen it further.
constexpr int kScratchDepth = 32;

bool open_subfolder(int dir, const char* name, UniqueFd& out) {
  out = UniqueFd(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (out || errno != EACCES) return static_cast<bool>(out);
  // A folder the command made without rights for its owner: give them back
  // through the folder's own descriptor, never through a name.
  UniqueFd handle(::openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!handle) return false;
  const std::string self = fmt::format("/proc/self/fd/{}", handle.get());
  if (::chmod(self.c_str(), S_IRWXU) != 0) return false;
  out = UniqueFd(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return static_cast<bool>(out);
}

std::vector<std::string> folder_names(int dir) {
  std::vector<std::string> names;
  int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return names;
  DIR* d = ::fdopendir(copy);
  if (!d) {
    ::close(copy);
    return names;
  }
  ::rewinddir(d);
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  return names;
}

// Removes what `dir` holds; true when something was removed or moved.
bool clear_scratch_folder(int top, int dir, int depth, std::uint64_t& moved) {
  bool progress = false;
  for (const std::string& name : folder_names(dir)) {
    if (::unlinkat(dir, name.c_str(), 0) == 0) {
      progress = true;
      continue;
    }
    if (errno != EISDIR && errno != EPERM) continue;
    if (depth >= kScratchDepth) {
      const std::string flat = fmt::format(".deep-{}", ++moved);
      if (::renameat(dir, name.c_str(), top, flat.c_str()) == 0) progress = true;
      continue;
    }
    UniqueFd sub;
    if (!open_subfolder(dir, name.c_str(), sub)) continue;
    progress |= clear_scratch_folder(top, sub.get(), depth + 1, moved);
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0) progress = true;
  }
  return progress;
}

void remove_scratch(const fs::path& path) {
  UniqueFd top(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (top) {
    std::uint64_t moved = 0;
    while (clear_scratch_folder(top.get(), top.get(), 0, moved)) {
    }
  }
  ::rmdir(path.c_str());
}

}  // namespace

SandboxSupport sandbox_support() {
  if (auto replaced = support_override().get()) return *replaced;
  static const SandboxSupport probed = probe_kernel();
  return probed;
}

std::optional<SandboxSupport> set_sandbox_support_for_tests(std::optional<SandboxSupport> support) {
  return support_override().exchange(std::move(support));
}

bool stopped_for_network(int wait_status) {
  if (WIFSIGNALED(wait_status)) return WTERMSIG(wait_status) == SIGSYS;
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 128 + SIGSYS;
}

bool sandbox_usable(const SandboxSupport& support) { return support.landlock_abi >= 3 && support.seccomp_filter; }

std::string describe_sandbox_support(const SandboxSupport& s) {
  if (s.landlock_abi <= 0) return fmt::format("no Landlock, {}", s.seccomp_filter ? "seccomp" : "no seccomp");
  std::string parts = "files";
  if (s.device_ioctls()) parts += ", device ioctls";
  if (s.network_rules()) parts += ", TCP";
  if (s.scopes()) parts += ", scopes";
  return fmt::format("Landlock ABI {} ({}), {}", s.landlock_abi, parts, s.seccomp_filter ? "seccomp" : "no seccomp");
}

std::vector<SandboxBpfInstruction> sandbox_seccomp_filter(SandboxFilter kind) {
  const bool watched = kind == SandboxFilter::Watched;
  FilterWriter w;
  using Label = FilterWriter::Label;
  constexpr Label next = FilterWriter::kNext;
  const std::uint32_t refuse = seccomp_errno(EPERM);

  // Another architecture's calls have other numbers: none is let through.
  // They fail rather than end the process, so that SIGSYS from a sandboxed
  // process means one thing only, that it wanted the network.
  w.load(offsetof(seccomp_data, arch));
  const Label native = w.label();
  w.jump_if(AUDIT_ARCH_X86_64, native, next);
  w.ret(seccomp_errno(ENOSYS));
  w.bind(native);
  w.load(offsetof(seccomp_data, nr));
  const Label x64 = w.label();
  w.jump_if_at_least(kX32SyscallBit, next, x64);
  w.ret(seccomp_errno(ENOSYS));
  w.bind(x64);

  // An internet socket ends the process at once: its parent sees SIGSYS, not
  // a program that retries until the time limit. Other families fail with an
  // error, as the C library's name service lookups over a unix socket expect.
  // Watched, the watch records it and ends the process itself.
  w.on_call(SYS_socket, [&] {
    const Label internet = w.label();
    w.load(arg_low(0));
    w.jump_if(AF_INET, internet, next);
    w.jump_if(AF_INET6, internet, next);
    w.ret(seccomp_errno(EACCES));
    w.bind(internet);
    w.ret(watched ? SECCOMP_RET_USER_NOTIF : SECCOMP_RET_KILL_PROCESS);
  });
  if (watched) {
    // Opens that may write, create or truncate (a plain read never waits
    // for the watch), and every call that writes a name.
    const std::uint32_t write_intent = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;
    const std::pair<std::uint32_t, int> opens[] = {{SYS_open, 1}, {SYS_openat, 2}};
    for (const auto& [nr, flags_arg] : opens) {
      w.on_call(nr, [&] {
        const Label notify = w.label();
        w.load(arg_low(flags_arg));
        w.jump_if_any_bit(write_intent, notify, next);
        w.ret(SECCOMP_RET_ALLOW);
        w.bind(notify);
        w.ret(SECCOMP_RET_USER_NOTIF);
      });
    }
    w.refuse_calls(SECCOMP_RET_USER_NOTIF,
                   {kNrOpenat2, SYS_creat, SYS_truncate, SYS_mkdir, SYS_mkdirat, SYS_mknod, SYS_mknodat, SYS_link,
                    SYS_linkat, SYS_symlink, SYS_symlinkat, SYS_unlink, SYS_unlinkat, SYS_rmdir, SYS_rename,
                    SYS_renameat, SYS_renameat2});
    // Metadata changes, which the watch names and refuses itself (nothing
    // else stands between them and the file).
    w.refuse_calls(SECCOMP_RET_USER_NOTIF, kMetadataCalls);
  }
  // socketpair only for local pairs.
  w.on_call(SYS_socketpair, [&] {
    const Label local = w.label();
    w.load(arg_low(0));
    w.jump_if(AF_UNIX, local, next);
    w.ret(seccomp_errno(EACCES));
    w.bind(local);
    w.ret(SECCOMP_RET_ALLOW);
  });

  // Metadata that Landlock does not guard: mode, owner, times, attributes.
  w.refuse_calls(refuse, kMetadataCalls);
  w.refuse_calls(refuse, {
      // io_uring does its work out of the reach of Landlock's checks.
      SYS_io_uring_setup, SYS_io_uring_enter, SYS_io_uring_register,
      SYS_ptrace, SYS_process_vm_writev,
      // Objects shared with the user's other processes that Landlock does not
      // see: System V shared memory, queues and semaphores, POSIX message
      // queues, key rings.
      SYS_shmget, SYS_shmat, SYS_shmctl, SYS_shmdt, SYS_msgget, SYS_msgsnd, SYS_msgrcv, SYS_msgctl,
      SYS_semget, SYS_semop, SYS_semtimedop, SYS_semctl,
      SYS_mq_open, SYS_mq_unlink, SYS_mq_timedsend, SYS_mq_timedreceive, SYS_mq_notify, SYS_mq_getsetattr,
      SYS_add_key, SYS_keyctl, SYS_request_key,
      // The command's process group holds all it starts: ending the group
      // ends them all.
      SYS_setsid, SYS_setpgid,
  });

  // Locks: the filter cannot tell which file a lock is for, so none is taken
  // and every one is reported taken. A reader that locks before it reads
  // (sqlite3) works on, and no lock of the command's holds anyone else back.
  // Leases would let it stall another process's open: refused.
  w.on_call(SYS_flock, [&] { w.ret(seccomp_errno(0)); });
  w.on_call(SYS_fcntl, [&] {
    const Label no_lock = w.label();
    const Label lease = w.label();
    w.load(arg_low(1));
    for (std::uint32_t cmd : {F_SETLK, F_SETLKW, F_OFD_SETLK, F_OFD_SETLKW}) w.jump_if(cmd, no_lock, next);
    w.jump_if(F_SETLEASE, lease, next);
    w.ret(SECCOMP_RET_ALLOW);
    w.bind(no_lock);
    w.ret(seccomp_errno(0));
    w.bind(lease);
    w.ret(refuse);
  });

  // Limits and priorities: its own (pid 0) only. Another process's limits may
  // still be read.
  w.on_call(SYS_prlimit64, [&] {
    const Label allow = w.label();
    const Label deny = w.label();
    w.load(arg_low(0));
    w.jump_if(0, allow, next);
    w.load(arg_low(2));
    w.jump_if(0, next, deny);
    w.load(arg_high(2));
    w.jump_if(0, allow, deny);
    w.bind(deny);
    w.ret(refuse);
    w.bind(allow);
    w.ret(SECCOMP_RET_ALLOW);
  });
  // setpriority and ioprio_set: (which, who); who 0 is the caller or its
  // group, but with which = user it is every process of the user.
  const std::pair<std::uint32_t, std::uint32_t> per_user[] = {{SYS_setpriority, PRIO_USER},
                                                               {SYS_ioprio_set, kIoprioWhoUser}};
  for (const auto& [nr, user] : per_user) {
    w.on_call(nr, [&] {
      const Label deny = w.label();
      w.load(arg_low(1));
      w.jump_if(0, next, deny);
      w.load(arg_low(0));
      w.jump_if(user, deny, next);
      w.ret(SECCOMP_RET_ALLOW);
      w.bind(deny);
      w.ret(refuse);
    });
  }
  for (std::uint32_t nr : {SYS_sched_setaffinity, SYS_sched_setscheduler, SYS_sched_setparam, SYS_sched_setattr}) {
    w.on_call(nr, [&] {
      const Label self = w.label();
      w.load(arg_low(0));
      w.jump_if(0, self, next);
      w.ret(refuse);
      w.bind(self);
      w.ret(SECCOMP_RET_ALLOW);
    });
  }

  // ioctl: no typing into a terminal, no inode flags (which the watch, when
  // there is one, names as it names other metadata). The kernel reads the
  // request as 32 bits, so the low half is the whole request.
  w.on_call(SYS_ioctl, [&] {
    const Label deny = w.label();
    const Label flags = w.label();
    w.load(arg_low(1));
    for (std::uint32_t request : {kTiocsti, kTioclinux}) w.jump_if(request, deny, next);
    for (std::uint32_t request : {kFsIocSetFlags, kFsIocSetFlags32, kFsIocFsSetXattr}) w.jump_if(request, flags, next);
    w.ret(SECCOMP_RET_ALLOW);
    w.bind(flags);
    w.ret(watched ? SECCOMP_RET_USER_NOTIF : refuse);
    w.bind(deny);
    w.ret(refuse);
  });
  w.ret(SECCOMP_RET_ALLOW);
  return w.finish();
}

std::expected<PreparedSandbox, std::string> PreparedSandbox::prepare(const SandboxPolicy& policy,
                                                                     const std::optional<std::string>& terminal) {
  const SandboxSupport support = sandbox_support();
  if (!sandbox_usable(support)) {
    return std::unexpected("this kernel cannot sandbox a command (" + describe_sandbox_support(support) + ")");
  }
  const int abi = support.landlock_abi;
  LandlockRulesetAttr attr;
  attr.handled_access_fs = handled_fs_rights(abi);
  std::size_t size = sizeof(std::uint64_t);
  if (abi >= 4) {
    // Network rights handled and no port allowed: TCP bind and connect fail.
    attr.handled_access_net = kLandlockBindTcp | kLandlockConnectTcp;
    size = 2 * sizeof(std::uint64_t);
  }
  if (abi >= 6) {
    attr.scoped = kLandlockScopeAbstractUnix | kLandlockScopeSignal;
    size = sizeof attr;
  }
  PreparedSandbox prepared;
  prepared.ruleset_ = UniqueFd(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0)));
  if (!prepared.ruleset_) return std::unexpected("Landlock ruleset: " + errno_text(errno));
  const int rs = prepared.ruleset_.get();
  if (auto r = add_path_rule(rs, "/", false, attr.handled_access_fs); !r) return std::unexpected(r.error());
  std::vector<fs::path> writable{"/dev/null"};
  if (terminal) writable.emplace_back(*terminal);
  writable.insert(writable.end(), policy.writable.begin(), policy.writable.end());
  for (const auto& path : writable) {
    if (auto r = add_path_rule(rs, path, true, attr.handled_access_fs); !r) return std::unexpected(r.error());
  }
  prepared.filter_ = sandbox_seccomp_filter();
  if (policy.watch && support.user_notify) {
    // The child sends its filter's listener back through this pair; the
    // watch holds the parent's end from here on.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
      return std::unexpected("watch channel: " + errno_text(errno));
    }
    UniqueFd parent_end(pair[0]);
    UniqueFd child_end(pair[1]);
    // The watch's probe: the same write rights handled, none granted
    // anywhere, so its calls meet Landlock's refusal wherever the child's
    // would (outside the writable folders) and change nothing.
    LandlockRulesetAttr probe_attr;
    probe_attr.handled_access_fs = attr.handled_access_fs & ~kReadRights & ~kLandlockIoctlDev;
    UniqueFd probe(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &probe_attr, sizeof(std::uint64_t), 0)));
    if (policy.watch->begin(std::move(parent_end), writable, std::move(probe))) {
      prepared.watch_channel_ = std::move(child_end);
      prepared.watched_filter_ = sandbox_seccomp_filter(SandboxFilter::Watched);
    }
  }
  return prepared;
}

const char* PreparedSandbox::apply_in_child() const noexcept {
  if (::syscall(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1L, 0L, 0L, 0L) != 0) return "no_new_privs";
  if (::syscall(SYS_landlock_restrict_self, ruleset_.get(), 0) != 0) return "Landlock";
  // Capabilities: root, or a process given some, keeps none. Without the
  // bounding set an exec gives root no capability back; no_new_privs keeps
  // file capabilities from adding any.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2] = {};
  if (::syscall(SYS_capget, &header, caps) != 0) return "capabilities";
  ::syscall(SYS_prctl, PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0L, 0L, 0L);
  const bool privileged = ::syscall(SYS_geteuid) == 0 || caps[0].permitted != 0 || caps[1].permitted != 0;
  if (privileged) {
    for (long cap = 0; cap < 64; ++cap) {
      if (::syscall(SYS_prctl, PR_CAPBSET_DROP, cap, 0L, 0L, 0L) != 0 && errno != EINVAL) return "capabilities";
    }
    __user_cap_data_struct none[2] = {};
    if (::syscall(SYS_capset, &header, none) != 0) return "capabilities";
  }
  // No core dumps: the filter ends a process that wants the network with
  // SIGSYS, which would otherwise dump it (into a folder it may not write, or
  // through the system's crash collector, which takes its time).
  const rlimit no_core{0, 0};
  if (::syscall(SYS_prlimit64, 0, RLIMIT_CORE, &no_core, nullptr) != 0) return "core limit";
  if (watch_channel_) {
    const int channel = watch_channel_.get();
    sock_fprog watched{static_cast<unsigned short>(watched_filter_.size()),
                       reinterpret_cast<sock_filter*>(const_cast<SandboxBpfInstruction*>(watched_filter_.data()))};
    const long listener =
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, static_cast<long>(SECCOMP_FILTER_FLAG_NEW_LISTENER), &watched);
    if (listener >= 0) {
      // The filter is in place: its listener goes to the watch, and nothing
      // of it stays here (a write by a path now waits for the watch).
      const char byte = 1;
      const int fd = static_cast<int>(listener);
      const bool sent = send_with_descriptor(channel, &byte, 1, fd);
      ::syscall(SYS_close, fd);
      ::syscall(SYS_close, channel);
      return sent ? nullptr : "seccomp watch";
    }
    // Another watcher's filter above this process takes no second one: the
    // plain filter, and the watch sees the channel close without a listener.
    if (errno != EBUSY) return "seccomp";
    ::syscall(SYS_close, channel);
  }
  sock_fprog program{static_cast<unsigned short>(filter_.size()),
                     reinterpret_cast<sock_filter*>(const_cast<SandboxBpfInstruction*>(filter_.data()))};
  if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0L, &program) != 0) return "seccomp";
  return nullptr;
}

std::expected<SandboxScratch, std::string> SandboxScratch::create() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "kavio-sandbox-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(fmt::format("temporary folder in {}: {}", base.string(), errno_text(errno)));
  }
  return SandboxScratch(fs::path(pattern));
}

SandboxScratch::SandboxScratch(SandboxScratch&& other) noexcept : path_(std::exchange(other.path_, {})) {}

SandboxScratch& SandboxScratch::operator=(SandboxScratch&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) remove_scratch(path_);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

SandboxScratch::~SandboxScratch() {
  if (!path_.empty()) remove_scratch(path_);
}

}  // namespace kavio
