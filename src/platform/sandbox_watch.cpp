#include "platform/sandbox_watch.hpp"

#include <fcntl.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/thread.hpp"

namespace kavio {
// Named, not anonymous: this file is built in one unit with its neighbours,
// whose helpers have the same short names.
namespace sandbox_watch_calls {
namespace fs = std::filesystem;

// The kernel takes no longer path, and follows no more links on one walk.
constexpr std::size_t kPathMax = 4096;
constexpr int kLinkLimit = 40;
constexpr std::size_t kPage = 4096;
// System calls newer than some headers.
constexpr long kNrOpenat2 = 437;
constexpr long kNrPidfdOpen = 434;
constexpr long kNrPidfdSendSignal = 424;

// A string the process holds at `address`.
struct ReadText {
  enum Kind { Ok, TooLong, Failed } kind = Failed;
  std::string text;
};

ReadText read_string(pid_t pid, std::uint64_t address) {
  ReadText out;
  std::array<char, kPage> buffer;
  while (out.text.size() < kPathMax) {
    // Up to the end of the page only: the next one may not be mapped.
    std::size_t want = kPage - static_cast<std::size_t>(address % kPage);
    want = std::min(want, kPathMax - out.text.size());
    iovec local{buffer.data(), want};
    iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), want};
    const ssize_t got = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (got <= 0) {
      out.kind = ReadText::Failed;
      return out;
    }
    const auto n = static_cast<std::size_t>(got);
    if (const void* nul = std::memchr(buffer.data(), '\0', n)) {
      out.text.append(buffer.data(), static_cast<const char*>(nul) - buffer.data());
      out.kind = ReadText::Ok;
      return out;
    }
    out.text.append(buffer.data(), n);
    address += n;
  }
  out.kind = ReadText::TooLong;  // the kernel refuses it before anything else
  return out;
}

std::optional<std::uint64_t> read_u64(pid_t pid, std::uint64_t address) {
  std::uint64_t value = 0;
  iovec local{&value, sizeof value};
  iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), sizeof value};
  if (::process_vm_readv(pid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(sizeof value)) return std::nullopt;
  return value;
}

std::optional<std::string> read_link(const fs::path& link) {
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  if (ec) return std::nullopt;
  return target.string();
}

// A small file of /proc, whole (its first 16 KiB).
std::optional<std::string> read_proc_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  std::array<char, 1024> buffer;
  while (text.size() < 16384) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return text;
}

// The thread group (process) a thread number belongs to.
std::optional<pid_t> thread_group(pid_t tid) {
  const auto text = read_proc_file(fmt::format("/proc/{}/status", tid));
  if (!text) return std::nullopt;
  const auto at = text->find("\nTgid:");
  if (at == std::string::npos) return std::nullopt;
  const long value = std::strtol(text->c_str() + at + 6, nullptr, 10);
  if (value <= 0) return std::nullopt;
  return static_cast<pid_t>(value);
}

// Whether the thread has a controlling terminal: the seventh field of its
// stat line, after the command name in parentheses (which may hold any
// character, ")" included). Unknown counts as having one.
bool has_controlling_terminal(pid_t tid) {
  const auto text = read_proc_file(fmt::format("/proc/{}/stat", tid));
  const std::size_t close = text ? text->rfind(')') : std::string::npos;
  if (close == std::string::npos) return true;
  // state, parent, group, session, terminal
  std::size_t at = close + 1;
  for (int field = 0; field < 4; ++field) {
    at = text->find(' ', at + 1);
    if (at == std::string::npos) return true;
  }
  return std::strtol(text->c_str() + at + 1, nullptr, 10) != 0;
}

bool lies_in(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty() && std::next(f) == folder.end()) break;  // a trailing "/"
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

std::deque<std::string> parts_of(std::string_view text) {
  std::deque<std::string> parts;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t slash = text.find('/', at);
    if (slash == std::string_view::npos) slash = text.size();
    if (slash > at) parts.emplace_back(text.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

struct Resolved {
  enum Kind { Path, Unknown, Skip } kind = Unknown;
  fs::path path;
  // The walk went through the process's own entries under /proc (self,
  // thread-self, a descriptor's or its folder's link), which any other
  // process, the probe included, reads as its own or may not read at all.
  bool through_process = false;
};

// The target of a link under /proc that names no file on a disk: a pipe, a
// socket, an anonymous inode ("pipe:[123]", "anon_inode:[eventfd]"), or a
// memory file ("/memfd:x (deleted)"). Landlock lets a process open these.
bool names_no_file(std::string_view target) {
  if (target.front() != '/') return target.find(':') != std::string_view::npos;
  return target.starts_with("/memfd:") && target.ends_with(" (deleted)");
}

// A path of process `pid`, relative to its folder or to its descriptor
// `dirfd`, as the kernel walks it: links followed (the last one only when
// `follow_last`), ".." taken from where the walk is, /proc/self and
// /proc/thread-self read as the process's own, and a descriptor's link
// under /proc followed to the file it stands for.
Resolved resolve(pid_t pid, int dirfd, const std::string& raw, bool follow_last) {
  Resolved out;
  if (raw.empty()) {
    out.kind = Resolved::Skip;  // ENOENT
    return out;
  }
  std::deque<std::string> parts;
  if (raw.front() != '/') {
    const fs::path link = dirfd == AT_FDCWD ? fs::path(fmt::format("/proc/{}/cwd", pid))
                                            : fs::path(fmt::format("/proc/{}/fd/{}", pid, dirfd));
    const auto base = read_link(link);
    // A descriptor the process does not have: the call fails (EBADF).
    std::error_code ec;
    if (!base && dirfd != AT_FDCWD && fs::symlink_status(link, ec).type() == fs::file_type::not_found) {
      out.kind = Resolved::Skip;
      return out;
    }
    if (!base || base->empty() || base->front() != '/' || base->ends_with(" (deleted)")) return out;
    parts = parts_of(*base);
  }
  for (std::string& p : parts_of(raw)) parts.push_back(std::move(p));
  fs::path at = "/";
  int links = 0;
  while (!parts.empty()) {
    std::string part = std::move(parts.front());
    parts.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      at = at.parent_path();
      continue;
    }
    if (at == "/proc" && (part == "self" || part == "thread-self")) {
      const auto group = thread_group(pid);
      if (!group) return out;
      if (part == "thread-self") {
        parts.push_front(std::to_string(pid));
        parts.push_front("task");
      }
      part = std::to_string(*group);
      out.through_process = true;
    }
    fs::path next = at / part;
    if (parts.empty() && !follow_last) {
      at = std::move(next);
      break;
    }
    struct stat st {};
    if (::lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (++links > kLinkLimit) {
        out.kind = Resolved::Skip;  // ELOOP
        return out;
      }
      const auto target = read_link(next);
      if (!target || target->empty()) return out;
      if (lies_in(next, "/proc")) {
        out.through_process = true;
        if (names_no_file(*target)) {
          out.kind = Resolved::Skip;
          return out;
        }
        // A file without a name: the watch cannot tell where it was.
        if (target->front() == '/' && target->ends_with(" (deleted)")) return out;
      }
      std::deque<std::string> more = parts_of(*target);
      parts.insert(parts.begin(), more.begin(), more.end());
      if (target->front() == '/') at = "/";
      continue;
    }
    at = std::move(next);
  }
  out.kind = Resolved::Path;
  out.path = std::move(at);
  return out;
}

// What a call does to the file its path names.
enum class Op {
  Open,      // open, openat, openat2, creat: by its flags
  Truncate,  // truncate
  Create,    // mkdir, mknod, link, symlink: a new name
  Remove,    // unlink, rmdir, the old name of a rename
  Replace,   // the new name of a rename: made or replaced
};

// The file a hard link names (link, linkat): a link made in a writable
// folder to a file outside them is refused too (EXDEV), since the file could
// be written through it.
struct LinkedFile {
  int dirfd = AT_FDCWD;
  std::uint64_t path = 0;   // address in the process
  std::uint64_t flags = 0;  // linkat's AT_SYMLINK_FOLLOW and AT_EMPTY_PATH
};

struct Target {
  int dirfd = AT_FDCWD;
  std::uint64_t path = 0;  // address in the process
  Op op = Op::Open;
  std::uint64_t flags = 0;  // Op::Open
  bool flags_unknown = false;
  std::optional<LinkedFile> linked;
};

// Whether the call follows a link its path ends in.
bool follows_last(const Target& t) {
  if (t.op == Op::Truncate) return true;
  if (t.op != Op::Open) return false;
  return !(t.flags & O_NOFOLLOW) && !((t.flags & O_CREAT) && (t.flags & O_EXCL));
}

int dirfd_arg(std::uint64_t arg) { return static_cast<int>(static_cast<std::uint32_t>(arg)); }

// The paths a call writes by, from its arguments.
std::vector<Target> targets_of(pid_t pid, const seccomp_data& data) {
  const auto& a = data.args;
  const int cwd = AT_FDCWD;
  switch (data.nr) {
    case SYS_open:
      return {{cwd, a[0], Op::Open, a[1]}};
    case SYS_creat:
      return {{cwd, a[0], Op::Open, O_CREAT | O_WRONLY | O_TRUNC}};
    case SYS_openat:
      return {{dirfd_arg(a[0]), a[1], Op::Open, a[2]}};
    case kNrOpenat2: {
      // struct open_how begins with the flags.
      const auto flags = read_u64(pid, a[2]);
      return {{dirfd_arg(a[0]), a[1], Op::Open, flags.value_or(0), !flags}};
    }
    case SYS_truncate:
      return {{cwd, a[0], Op::Truncate}};
    case SYS_mkdir:
    case SYS_mknod:
      return {{cwd, a[0], Op::Create}};
    case SYS_mkdirat:
    case SYS_mknodat:
      return {{dirfd_arg(a[0]), a[1], Op::Create}};
    case SYS_symlink:
      return {{cwd, a[1], Op::Create}};
    case SYS_link:
      return {{cwd, a[1], Op::Create, 0, false, LinkedFile{cwd, a[0], 0}}};
    case SYS_symlinkat:
      return {{dirfd_arg(a[1]), a[2], Op::Create}};
    case SYS_linkat:
      return {{dirfd_arg(a[2]), a[3], Op::Create, 0, false, LinkedFile{dirfd_arg(a[0]), a[1], a[4]}}};
    case SYS_unlink:
    case SYS_rmdir:
      return {{cwd, a[0], Op::Remove}};
    case SYS_unlinkat:
      return {{dirfd_arg(a[0]), a[1], Op::Remove}};
    case SYS_rename:
      return {{cwd, a[0], Op::Remove}, {cwd, a[1], Op::Replace}};
    case SYS_renameat:
    case SYS_renameat2:
      return {{dirfd_arg(a[0]), a[1], Op::Remove}, {dirfd_arg(a[2]), a[3], Op::Replace}};
    default:
      return {};
  }
}

bool can_write(const fs::path& p) { return ::access(p.c_str(), W_OK) == 0; }
bool can_change_names_in(const fs::path& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

// What one target comes to: a file Landlock refuses (and this user could
// change outside the sandbox), a write the watch cannot make out, or nothing.
struct Finding {
  enum Kind { Nothing, Refused, Unnamed } kind = Nothing;
  fs::path path;
};

bool in_any(const fs::path& p, const std::vector<fs::path>& folders) {
  return std::any_of(folders.begin(), folders.end(), [&](const fs::path& f) { return lies_in(p, f); });
}

// The file a path the process gave at `address` names; where the watch
// cannot tell, what it makes of the write: nothing (the kernel fails the
// call first) or an unnamed one.
std::expected<fs::path, Finding> file_of(pid_t pid, int dirfd, std::uint64_t address, bool follow_last) {
  const ReadText raw = read_string(pid, address);
  if (raw.kind == ReadText::TooLong) return std::unexpected(Finding{});  // ENAMETOOLONG
  if (raw.kind == ReadText::Failed) return std::unexpected(Finding{Finding::Unnamed, {}});
  Resolved where = resolve(pid, dirfd, raw.text, follow_last);
  if (where.kind == Resolved::Unknown) return std::unexpected(Finding{Finding::Unnamed, {}});
  if (where.kind != Resolved::Path) return std::unexpected(Finding{});
  return std::move(where.path);
}

// The file a hard link made in a writable folder names, when it lies outside
// them: Landlock refuses the link.
Finding judge_linked(pid_t pid, const LinkedFile& l, const std::vector<fs::path>& writable) {
  fs::path file;
  if ((l.flags & AT_EMPTY_PATH) && read_string(pid, l.path).text.empty()) {
    // The file of a descriptor, which is there; one made with O_TMPFILE has
    // no name yet, and the folder it was made in counts.
    if (l.dirfd == AT_FDCWD) return {};  // the process's folder: EPERM
    const auto target = read_link(fmt::format("/proc/{}/fd/{}", pid, l.dirfd));
    if (!target || target->empty() || names_no_file(*target)) return {};
    std::string_view name = *target;
    if (name.ends_with(" (deleted)")) name.remove_suffix(std::string_view(" (deleted)").size());
    file = name;
  } else {
    auto named = file_of(pid, l.dirfd, l.path, (l.flags & AT_SYMLINK_FOLLOW) != 0);
    if (!named) return named.error();
    // A file that is not there (ENOENT) or a folder (EPERM) is linked to nothing.
    struct stat st {};
    if (::lstat(named->c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return {};
    file = std::move(*named);
  }
  if (in_any(file, writable)) return {};
  return {Finding::Refused, file};
}

Finding judge(pid_t pid, const Target& t, const std::vector<fs::path>& writable) {
  if (t.flags_unknown) return {Finding::Unnamed, {}};
  const std::uint64_t flags = t.flags;
  if (t.op == Op::Open && (flags & O_PATH)) return {};
  const auto named = file_of(pid, t.dirfd, t.path, follows_last(t));
  if (!named) return named.error();
  const fs::path& path = *named;
  // The process's own terminal: one without (a sandboxed process leads a
  // session of its own) is refused it whatever Landlock says (ENXIO), as
  // programs that look for a terminal to ask on expect.
  if (path == "/dev/tty" && !has_controlling_terminal(pid)) return {};
  auto in_writable = [&](const fs::path& p) { return in_any(p, writable); };
  struct stat st {};
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  const fs::path parent = path.has_relative_path() ? path.parent_path() : path;
  switch (t.op) {
    case Op::Open: {
      const auto access = flags & O_ACCMODE;
      const bool write = access == O_WRONLY || access == O_RDWR || (flags & O_TRUNC);
      const bool create = (flags & O_CREAT) != 0;
      if ((flags & O_TMPFILE) == O_TMPFILE) {
        // A nameless file made in the folder the path names.
        if (!exists || !S_ISDIR(st.st_mode) || in_writable(path) || !can_change_names_in(path)) return {};
        return {Finding::Refused, path};
      }
      if (exists) {
        // A link not followed fails (ELOOP, EEXIST); a folder is not opened
        // for writing (EISDIR); a file opened only to read is let be.
        if (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode) || !write || (create && (flags & O_EXCL))) return {};
        if (in_writable(path) || !can_write(path)) return {};
        return {Finding::Refused, path};
      }
      if (!create || in_writable(parent) || !can_change_names_in(parent)) return {};
      return {Finding::Refused, path};
    }
    case Op::Truncate:
      if (!exists || !S_ISREG(st.st_mode) || in_writable(path) || !can_write(path)) return {};
      return {Finding::Refused, path};
    case Op::Create:
      if (exists) return {};
      if (in_writable(parent)) return t.linked ? judge_linked(pid, *t.linked, writable) : Finding{};
      if (!can_change_names_in(parent)) return {};
      return {Finding::Refused, path};
    case Op::Remove:
      if (!exists || in_writable(parent) || !can_change_names_in(parent)) return {};
      return {Finding::Refused, path};
    case Op::Replace:
      if (in_writable(parent) || !can_change_names_in(parent)) return {};
      return {Finding::Refused, path};
  }
  return {};
}

// A call of the process made again by the probe: its number and arguments,
// with the names it points at, its descriptors and its struct open_how
// replaced by copies of the watch's own.
struct Replica {
  long nr = 0;
  std::array<std::uint64_t, 6> args{};
  bool opens = false;  // a descriptor to close when the call succeeds
  std::deque<std::string> names;  // addresses stay put as it grows
  std::vector<UniqueFd> folders;
  std::vector<std::uint64_t> how = std::vector<std::uint64_t>(8);  // its buffer stays put when moved
  UniqueFd cwd;
};

// What each argument of a call is, for its copy: a path (Name), or a text
// that is not walked (Text: the contents of a symbolic link).
enum class Arg : std::uint8_t { Keep, Name, Text, Folder, OpenFlags, How };

// The name the probe is given for a path the process gave at `address`: the
// same text, or, when it goes through the process's own entries under /proc
// (which the probe reads as its own, or may not read at all), the file it
// reaches. Nothing when that file cannot be made out.
std::optional<std::string> probe_name(pid_t pid, std::uint64_t address, std::string text,
                                      const std::vector<Target>& targets) {
  for (const Target& t : targets) {
    int dirfd = t.dirfd;
    bool follow = follows_last(t);
    if (t.path != address) {
      if (!t.linked || t.linked->path != address) continue;
      dirfd = t.linked->dirfd;
      follow = (t.linked->flags & AT_SYMLINK_FOLLOW) != 0;
    }
    const Resolved where = resolve(pid, dirfd, text, follow);
    if (!where.through_process) break;
    if (where.kind != Resolved::Path) return std::nullopt;
    return where.path.string();
  }
  return text;
}

struct MadeReplica {
  enum Kind { Made, FailsFirst, Unknown } kind = Unknown;
  Replica replica;
};

MadeReplica replicate(pid_t pid, const seccomp_data& data, const std::vector<Target>& targets) {
  using A = Arg;
  MadeReplica out;
  Replica& r = out.replica;
  r.nr = data.nr;
  std::copy(std::begin(data.args), std::end(data.args), r.args.begin());
  std::array<Arg, 6> kinds{};
  switch (data.nr) {
    case SYS_creat:
      // The same as open with these flags, which the probe can make non-blocking.
      r.nr = SYS_open;
      r.args[2] = r.args[1];
      r.args[1] = O_CREAT | O_WRONLY | O_TRUNC;
      kinds = {A::Name, A::OpenFlags};
      break;
    case SYS_open:
      kinds = {A::Name, A::OpenFlags};
      break;
    case SYS_openat:
      kinds = {A::Folder, A::Name, A::OpenFlags};
      break;
    case kNrOpenat2:
      kinds = {A::Folder, A::Name, A::How};
      break;
    case SYS_truncate:
    case SYS_mkdir:
    case SYS_mknod:
    case SYS_unlink:
    case SYS_rmdir:
      kinds = {A::Name};
      break;
    case SYS_mkdirat:
    case SYS_mknodat:
    case SYS_unlinkat:
      kinds = {A::Folder, A::Name};
      break;
    case SYS_symlink:
      kinds = {A::Text, A::Name};
      break;
    case SYS_link:
    case SYS_rename:
      kinds = {A::Name, A::Name};
      break;
    case SYS_symlinkat:
      kinds = {A::Text, A::Folder, A::Name};
      break;
    case SYS_linkat:
    case SYS_renameat:
    case SYS_renameat2:
      kinds = {A::Folder, A::Name, A::Folder, A::Name};
      break;
    default:
      return out;
  }
  r.cwd = UniqueFd(::open(fmt::format("/proc/{}/cwd", pid).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!r.cwd) return out;
  // Opened without blocking and without taking a terminal: what the kernel
  // checks before Landlock is the same.
  constexpr std::uint64_t kQuietOpen = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    std::uint64_t& arg = r.args[i];
    switch (kinds[i]) {
      case A::Keep:
        break;
      case A::OpenFlags:
        arg |= kQuietOpen;
        r.opens = true;
        break;
      case A::Name:
      case A::Text: {
        ReadText text = read_string(pid, arg);
        if (text.kind == ReadText::TooLong) return {MadeReplica::FailsFirst, {}};  // ENAMETOOLONG
        if (text.kind != ReadText::Ok) return out;
        std::optional<std::string> name = std::move(text.text);
        if (kinds[i] == A::Name) name = probe_name(pid, arg, std::move(*name), targets);
        if (!name) return out;
        r.names.push_back(std::move(*name));
        arg = reinterpret_cast<std::uintptr_t>(r.names.back().c_str());
        break;
      }
      case A::Folder: {
        const int fd = dirfd_arg(arg);
        if (fd < 0) break;  // AT_FDCWD, the probe's folder being the process's; else EBADF as it is
        UniqueFd copy(::open(fmt::format("/proc/{}/fd/{}", pid, fd).c_str(), O_PATH | O_CLOEXEC));
        if (!copy) {
          if (errno != ENOENT) return out;
          arg = static_cast<std::uint32_t>(-1);  // no such descriptor: EBADF for the process too
          break;
        }
        arg = static_cast<std::uint32_t>(copy.get());
        r.folders.push_back(std::move(copy));
        break;
      }
      case A::How: {
        // struct open_how, as long as the process says (the kernel checks
        // the size, and that what it does not know is zero).
        const std::uint64_t size = r.args[3];
        if (size > r.how.size() * sizeof(std::uint64_t)) return out;
        iovec local{r.how.data(), size};
        iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(arg)), size};
        if (size > 0 && ::process_vm_readv(pid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(size)) return out;
        if (size >= sizeof(std::uint64_t)) r.how[0] |= kQuietOpen;
        arg = reinterpret_cast<std::uintptr_t>(r.how.data());
        r.opens = true;
        break;
      }
    }
  }
  out.kind = MadeReplica::Made;
  return out;
}

// A thread under a Landlock domain that refuses every write, which makes the
// calls of the process again to learn how the kernel answers them. Its own
// folder is its own (it follows the process's), its domain and no_new_privs
// are its own: the rest of this process is not restricted.
class Probe {
 public:
  explicit Probe(UniqueFd ruleset) : ruleset_(std::move(ruleset)) {
    thread_ = JoinableThread("sandbox-probe", [this] { run(); }, 256 * 1024);
  }
  ~Probe() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // The error number the call ends with in the probe (0: it succeeded), or
  // nothing when the probe could not be put in place.
  std::optional<int> ask(const Replica& call) {
    std::unique_lock lock(mutex_);
    pending_ = &call;
    answered_ = false;
    changed_.notify_all();
    changed_.wait(lock, [&] { return answered_; });
    return answer_;
  }

 private:
  void run() {
    const bool ready = ::unshare(CLONE_FS) == 0 && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                       ::syscall(SYS_landlock_restrict_self, ruleset_.get(), 0) == 0;
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return stopping_ || pending_ != nullptr; });
      if (stopping_) return;
      const Replica& r = *pending_;
      std::optional<int> out;
      // Never a call without the domain in place.
      if (ready && ::fchdir(r.cwd.get()) == 0) {
        const long rc = ::syscall(r.nr, r.args[0], r.args[1], r.args[2], r.args[3], r.args[4], r.args[5]);
        out = rc < 0 ? errno : 0;
        if (rc >= 0 && r.opens) ::close(static_cast<int>(rc));
      }
      answer_ = out;
      pending_ = nullptr;
      answered_ = true;
      changed_.notify_all();
    }
  }

  UniqueFd ruleset_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const Replica* pending_ = nullptr;
  std::optional<int> answer_;
  bool answered_ = false;
  bool stopping_ = false;
  JoinableThread thread_;
};

// Whether a call the watch judged refused would be refused by Landlock.
enum class Confirmed { Refused, FailsOtherwise, Unknown };

fs::path settled(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : out;
}

}  // namespace sandbox_watch_calls

namespace fs = std::filesystem;
using sandbox_watch_calls::Finding;

struct SandboxWatch::State {
  std::mutex mutex;
  SandboxRecord record;
  bool begun = false;
  bool finished = false;
  std::vector<fs::path> writable;
  UniqueFd channel;
  UniqueFd wake_read, wake_write;
  JoinableThread thread;
  // Processes already sent SIGSYS: one that catches it gets EACCES from then on.
  std::set<pid_t> ended;
  // The probe (started for the first write judged refused) and its domain.
  UniqueFd probe_ruleset;
  std::unique_ptr<sandbox_watch_calls::Probe> probe;

  void run();
  void serve(int listener);
  void answer_network(int listener, const seccomp_notif& request);
  void note_writes(int listener, const seccomp_notif& request);
  sandbox_watch_calls::Confirmed confirm(pid_t pid, const seccomp_data& data,
                                         const std::vector<sandbox_watch_calls::Target>& targets);
};

SandboxWatch::SandboxWatch() : state_(std::make_unique<State>()) {}

SandboxWatch::~SandboxWatch() { finish(); }

bool SandboxWatch::begin(UniqueFd channel, std::vector<fs::path> writable, UniqueFd probe_ruleset) {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    if (s.begun || s.finished) return false;
    s.begun = true;
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  s.wake_read = UniqueFd(wake[0]);
  s.wake_write = UniqueFd(wake[1]);
  for (auto& w : writable) w = sandbox_watch_calls::settled(w);
  s.writable = std::move(writable);
  s.channel = std::move(channel);
  s.probe_ruleset = std::move(probe_ruleset);
  s.thread = JoinableThread("sandbox-watch", [&s] { s.run(); }, 256 * 1024);
  return true;
}

SandboxRecord SandboxWatch::finish() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    s.finished = true;
  }
  if (s.thread.joinable()) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(s.wake_write.get(), &byte, 1);
    s.thread.join();
  }
  std::lock_guard lock(s.mutex);
  return s.record;
}

void SandboxWatch::State::run() {
  // The listener, once the child has loaded its filter. A child that ended
  // before this thread got here has sent it all the same: finish() then finds
  // both ready, and the listener still counts (the child was watched).
  pollfd fds[2] = {{channel.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
  while (true) {
    const int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return;
    if (fds[0].revents != 0) break;
    if (fds[1].revents != 0) return;
  }
  char byte = 0;
  ReceivedMessage got = receive_with_descriptor(channel.get(), &byte, 1);
  channel = UniqueFd();
  if (got.size <= 0) return;  // the child runs unwatched, or did not run
  UniqueFd listener = std::move(got.fd);
  if (!listener) return;
  {
    std::lock_guard lock(mutex);
    record.watched = true;
  }
  serve(listener.get());
  probe.reset();
}

void SandboxWatch::State::serve(int listener) {
  // Giving up here would leave every write of the command failing with
  // ENOSYS: the sizes these headers know serve when the kernel does not say.
  seccomp_notif_sizes sizes{};
  if (::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) {
    sizes.seccomp_notif = sizeof(seccomp_notif);
    sizes.seccomp_notif_resp = sizeof(seccomp_notif_resp);
  }
  // The kernel may know longer records than these headers; room for either,
  // aligned for the records.
  std::vector<std::uint64_t> request_space((std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)) + 7) / 8);
  std::vector<std::uint64_t> response_space(
      (std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)) + 7) / 8);
  auto* request = reinterpret_cast<seccomp_notif*>(request_space.data());
  auto* response = reinterpret_cast<seccomp_notif_resp*>(response_space.data());
  pollfd fds[2] = {{listener, POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
  while (true) {
    const int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || fds[1].revents != 0) return;
    if (!(fds[0].revents & POLLIN)) {
      if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return;  // every process of it has ended
      continue;
    }
    std::fill(request_space.begin(), request_space.end(), 0);
    // A process ended between the poll and here: nothing to receive (ENOENT).
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, request) != 0) continue;
    std::fill(response_space.begin(), response_space.end(), 0);
    response->id = request->id;
    if (request->data.nr == SYS_socket) {
      answer_network(listener, *request);
      response->error = -EACCES;
    } else {
      note_writes(listener, *request);
      // Landlock decides the call; the watch only took note of it.
      response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    }
    // A process that ended meanwhile takes no answer (ENOENT).
    ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, response);
  }
}

void SandboxWatch::State::answer_network(int listener, const seccomp_notif& request) {
  {
    std::lock_guard lock(mutex);
    record.network = true;
  }
  const auto group = sandbox_watch_calls::thread_group(static_cast<pid_t>(request.pid));
  if (!group || ended.contains(*group)) return;
  ended.insert(*group);
  // The asking thread waits for the answer, so while its request is still
  // valid its process (and with it the number) cannot go away.
  UniqueFd process(static_cast<int>(::syscall(sandbox_watch_calls::kNrPidfdOpen, *group, 0)));
  std::uint64_t id = request.id;
  if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) != 0) return;
  if (process) {
    ::syscall(sandbox_watch_calls::kNrPidfdSendSignal, process.get(), SIGSYS, nullptr, 0);
  } else {
    ::kill(*group, SIGSYS);
  }
}

void SandboxWatch::State::note_writes(int listener, const seccomp_notif& request) {
  const auto pid = static_cast<pid_t>(request.pid);
  const auto targets = sandbox_watch_calls::targets_of(pid, request.data);
  std::vector<Finding> findings;
  for (const auto& t : targets) findings.push_back(sandbox_watch_calls::judge(pid, t, writable));
  // A write judged refused is one only if the kernel would take the call as
  // far as Landlock: the probe tells.
  if (std::any_of(findings.begin(), findings.end(), [](const Finding& f) { return f.kind == Finding::Refused; })) {
    switch (confirm(pid, request.data, targets)) {
      case sandbox_watch_calls::Confirmed::Refused:
        break;
      case sandbox_watch_calls::Confirmed::FailsOtherwise:
        findings.clear();  // it fails on its own: nothing the sandbox refused
        break;
      case sandbox_watch_calls::Confirmed::Unknown:
        for (Finding& f : findings) {
          if (f.kind == Finding::Refused) f = {Finding::Unnamed, {}};
        }
        break;
    }
  }
  // What was read belongs to the process that asked only if it still waits.
  std::uint64_t id = request.id;
  if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) != 0) return;
  std::lock_guard lock(mutex);
  for (Finding& f : findings) {
    if (f.kind == Finding::Unnamed) record.unnamed_write = true;
    if (f.kind != Finding::Refused) continue;
    auto& named = record.refused_writes;
    if (std::find(named.begin(), named.end(), f.path) != named.end()) continue;
    if (named.size() < SandboxRecord::kMaxNamed) {
      named.push_back(std::move(f.path));
    } else {
      ++record.refused_not_named;
    }
  }
}

sandbox_watch_calls::Confirmed SandboxWatch::State::confirm(pid_t pid, const seccomp_data& data,
                                                           const std::vector<sandbox_watch_calls::Target>& targets) {
  using sandbox_watch_calls::Confirmed;
  using sandbox_watch_calls::MadeReplica;
  const MadeReplica made = sandbox_watch_calls::replicate(pid, data, targets);
  if (made.kind == MadeReplica::FailsFirst) return Confirmed::FailsOtherwise;
  if (made.kind != MadeReplica::Made) return Confirmed::Unknown;
  if (!probe) probe = std::make_unique<sandbox_watch_calls::Probe>(std::move(probe_ruleset));
  const std::optional<int> answer = probe->ask(made.replica);
  if (!answer) return Confirmed::Unknown;
  // Landlock answers EACCES; a call it let through would have gone on.
  return *answer == EACCES ? Confirmed::Refused : Confirmed::FailsOtherwise;
}

}  // namespace kavio
