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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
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

constexpr std::uint32_t seccomp_errno(int e) { return SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(e) & 0xFFFF); }

static_assert(sizeof(SandboxBpfInstruction) == sizeof(sock_filter));
static_assert(offsetof(SandboxBpfInstruction, k) == offsetof(sock_filter, k));
static_assert(offsetof(SandboxBpfInstruction, jt) == offsetof(sock_filter, jt));

// The low 32 bits of a system call argument (x86-64 is little-endian).
constexpr std::uint32_t arg_low(int n) { return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * n); }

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

bool sandbox_usable(const SandboxSupport& support) { return support.landlock_abi >= 3 && support.seccomp_filter; }

std::string describe_sandbox_support(const SandboxSupport& s) {
  if (s.landlock_abi <= 0) return fmt::format("no Landlock, {}", s.seccomp_filter ? "seccomp" : "no seccomp");
  std::string parts = "files";
  if (s.device_ioctls()) parts += ", device ioctls";
  if (s.network_rules()) parts += ", TCP";
  if (s.scopes()) parts += ", scopes";
  return fmt::format("Landlock ABI {} ({}), {}", s.landlock_abi, parts, s.seccomp_filter ? "seccomp" : "no seccomp");
}

std::vector<SandboxBpfInstruction> sandbox_seccomp_filter() {
  std::vector<SandboxBpfInstruction> p;
  auto stmt = [&](std::uint16_t code, std::uint32_t k) { p.push_back({code, 0, 0, k}); };
  auto jump = [&](std::uint16_t code, std::uint32_t k, std::uint8_t jt, std::uint8_t jf) {
    p.push_back({code, jt, jf, k});
  };
  const auto load = static_cast<std::uint16_t>(BPF_LD | BPF_W | BPF_ABS);
  const auto jeq = static_cast<std::uint16_t>(BPF_JMP | BPF_JEQ | BPF_K);
  const auto jge = static_cast<std::uint16_t>(BPF_JMP | BPF_JGE | BPF_K);
  const auto ret = static_cast<std::uint16_t>(BPF_RET | BPF_K);

  // Another architecture's calls have other numbers: none is let through.
  stmt(load, offsetof(seccomp_data, arch));
  jump(jeq, AUDIT_ARCH_X86_64, 1, 0);
  stmt(ret, SECCOMP_RET_KILL_PROCESS);
  stmt(load, offsetof(seccomp_data, nr));
  jump(jge, kX32SyscallBit, 0, 1);
  stmt(ret, seccomp_errno(ENOSYS));
  auto refuse = [&](std::uint32_t nr, int e) {
    jump(jeq, nr, 0, 1);
    stmt(ret, seccomp_errno(e));
  };
  // No socket of any family: no network, no connection to a local service.
  refuse(SYS_socket, EACCES);
  // io_uring does its work out of the reach of Landlock's checks.
  refuse(SYS_io_uring_setup, EPERM);
  refuse(SYS_io_uring_enter, EPERM);
  refuse(SYS_io_uring_register, EPERM);
  refuse(SYS_ptrace, EPERM);
  refuse(SYS_process_vm_writev, EPERM);
  // Metadata that Landlock does not guard: mode, owner, times, attributes.
  for (std::uint32_t nr : {std::uint32_t(SYS_chmod), std::uint32_t(SYS_fchmod), std::uint32_t(SYS_fchmodat),
                           kNrFchmodat2, std::uint32_t(SYS_chown), std::uint32_t(SYS_fchown),
                           std::uint32_t(SYS_lchown), std::uint32_t(SYS_fchownat), std::uint32_t(SYS_utime),
                           std::uint32_t(SYS_utimes), std::uint32_t(SYS_futimesat), std::uint32_t(SYS_utimensat),
                           std::uint32_t(SYS_setxattr), std::uint32_t(SYS_lsetxattr), std::uint32_t(SYS_fsetxattr),
                           kNrSetxattrat, std::uint32_t(SYS_removexattr), std::uint32_t(SYS_lremovexattr),
                           std::uint32_t(SYS_fremovexattr), kNrRemovexattrat}) {
    refuse(nr, EPERM);
  }
  // socketpair only for local pairs.
  jump(jeq, SYS_socketpair, 0, 4);
  stmt(load, arg_low(0));
  jump(jeq, AF_UNIX, 0, 1);
  stmt(ret, SECCOMP_RET_ALLOW);
  stmt(ret, seccomp_errno(EACCES));
  // ioctl: no typing into a terminal, no inode flags. The kernel reads the
  // request as 32 bits, so the low half is the whole request.
  const std::uint32_t refused_ioctls[] = {kTiocsti, kTioclinux, kFsIocSetFlags, kFsIocSetFlags32, kFsIocFsSetXattr};
  const auto n = static_cast<std::uint8_t>(std::size(refused_ioctls));
  jump(jeq, SYS_ioctl, 0, static_cast<std::uint8_t>(n + 3));
  stmt(load, arg_low(1));
  for (std::uint8_t i = 0; i < n; ++i) jump(jeq, refused_ioctls[i], static_cast<std::uint8_t>(n - i), 0);
  stmt(ret, SECCOMP_RET_ALLOW);
  stmt(ret, seccomp_errno(EPERM));
  stmt(ret, SECCOMP_RET_ALLOW);
  return p;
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
