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
constexpr long kNrFchmodat2 = 452;
constexpr long kNrSetxattrat = 463;
constexpr long kNrRemovexattrat = 466;
constexpr long kNrFileSetattr = 469;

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
  // Nameless: the walk ended at a file without a name (made with O_TMPFILE,
  // or removed since it was opened), reached through a descriptor's link
  // under /proc, which `path` then holds.
  enum Kind { Path, Unknown, Skip, Nameless } kind = Unknown;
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
        // A file without a name: only the link itself stands for it.
        if (target->front() == '/' && target->ends_with(" (deleted)")) {
          if (parts.empty()) {
            out.kind = Resolved::Nameless;
            out.path = std::move(next);
          }
          return out;
        }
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

// A second path of a call, besides the one it writes by: the file a hard
// link names (link, linkat; a link made in a writable folder to a file
// outside them is refused too, with EXDEV, since the file could be written
// through it), or the old name of a rename (for the new name's record).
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
  std::optional<LinkedFile> renamed_from;  // Op::Replace
  std::uint64_t link_text = 0;             // symlink, symlinkat: the link's contents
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
  auto link = [](int dirfd, std::uint64_t path, std::uint64_t flags) { return LinkedFile{dirfd, path, flags}; };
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
      return {{cwd, a[1], Op::Create, 0, false, {}, {}, a[0]}};
    case SYS_link:
      return {{cwd, a[1], Op::Create, 0, false, link(cwd, a[0], 0)}};
    case SYS_symlinkat:
      return {{dirfd_arg(a[1]), a[2], Op::Create, 0, false, {}, {}, a[0]}};
    case SYS_linkat:
      return {{dirfd_arg(a[2]), a[3], Op::Create, 0, false, link(dirfd_arg(a[0]), a[1], a[4])}};
    case SYS_unlink:
    case SYS_rmdir:
      return {{cwd, a[0], Op::Remove}};
    case SYS_unlinkat:
      return {{dirfd_arg(a[0]), a[1], Op::Remove}};
    case SYS_rename:
      return {{cwd, a[0], Op::Remove}, {cwd, a[1], Op::Replace, 0, false, {}, link(cwd, a[0], 0)}};
    case SYS_renameat:
    case SYS_renameat2:
      return {{dirfd_arg(a[0]), a[1], Op::Remove},
              {dirfd_arg(a[2]), a[3], Op::Replace, 0, false, {}, link(dirfd_arg(a[0]), a[1], 0)}};
    default:
      return {};
  }
}

bool can_write(const fs::path& p) { return ::access(p.c_str(), W_OK) == 0; }
bool can_change_names_in(const fs::path& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

// What one target comes to: a change Landlock refuses (and this user could
// make outside the sandbox), one the watch cannot make out, or nothing.
struct Finding {
  enum Kind { Nothing, Refused, Unnamed } kind = Nothing;
  SandboxRefused what;

  static Finding unnamed() { return {Unnamed, {}}; }
  static Finding refused(SandboxChange change, fs::path file, fs::path via = {}) {
    return {Refused, {change, std::move(file), std::move(via)}};
  }
};

bool in_any(const fs::path& p, const std::vector<fs::path>& folders) {
  return std::any_of(folders.begin(), folders.end(), [&](const fs::path& f) { return lies_in(p, f); });
}

// A link's text under /proc with its " (deleted)" cut off: where a file
// without a name was when it had one.
std::string_view without_deleted(std::string_view target) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.ends_with(kDeleted)) target.remove_suffix(kDeleted.size());
  return target;
}

// The file a path the process gave at `address` names; where the watch
// cannot tell, what it makes of the write: nothing (the kernel fails the
// call first) or an unnamed one.
std::expected<fs::path, Finding> file_of(pid_t pid, int dirfd, std::uint64_t address, bool follow_last) {
  const ReadText raw = read_string(pid, address);
  if (raw.kind == ReadText::TooLong) return std::unexpected(Finding{});  // ENAMETOOLONG
  if (raw.kind == ReadText::Failed) return std::unexpected(Finding::unnamed());
  Resolved where = resolve(pid, dirfd, raw.text, follow_last);
  if (where.kind == Resolved::Unknown || where.kind == Resolved::Nameless) {
    return std::unexpected(Finding::unnamed());
  }
  if (where.kind != Resolved::Path) return std::unexpected(Finding{});
  return std::move(where.path);
}

// Where the file a hard link names is reached, read and resolved once.
struct LinkedAt {
  enum Kind {
    None,        // the call fails first (no descriptor, no name to read)
    Unknown,     // what it names cannot be told
    Descriptor,  // the file of a descriptor (AT_EMPTY_PATH): `path` its link under /proc
    Nameless,    // a file without a name, by a descriptor's link: `path` that link
    Path,        // a name: `path` (what is there, if anything, lstat tells)
  } kind = Unknown;
  fs::path path;
};

LinkedAt linked_at(pid_t pid, const LinkedFile& l) {
  const ReadText raw = read_string(pid, l.path);
  if ((l.flags & AT_EMPTY_PATH) && raw.text.empty()) {
    // The process's folder is no file to link (EPERM); a number it does
    // not have fails (EBADF).
    if (l.dirfd < 0) return {LinkedAt::None, {}};
    return {LinkedAt::Descriptor, fmt::format("/proc/{}/fd/{}", pid, l.dirfd)};
  }
  if (raw.kind == ReadText::TooLong) return {LinkedAt::None, {}};
  if (raw.kind == ReadText::Failed) return {LinkedAt::Unknown, {}};
  Resolved where = resolve(pid, l.dirfd, raw.text, (l.flags & AT_SYMLINK_FOLLOW) != 0);
  switch (where.kind) {
    case Resolved::Skip:
      return {LinkedAt::None, {}};
    case Resolved::Nameless:
      return {LinkedAt::Nameless, std::move(where.path)};
    case Resolved::Path:
      return {LinkedAt::Path, std::move(where.path)};
    case Resolved::Unknown:
      break;
  }
  return {LinkedAt::Unknown, {}};
}

// The file a hard link names: where it is (the folder it was made in, for
// one without a name), or the finding when that cannot be told; empty when
// the link names nothing (a file that is not there, a folder).
std::expected<fs::path, Finding> linked_file(pid_t pid, const LinkedFile& l) {
  const LinkedAt at = linked_at(pid, l);
  switch (at.kind) {
    case LinkedAt::None:
      return fs::path();
    case LinkedAt::Unknown:
      return std::unexpected(Finding::unnamed());
    case LinkedAt::Descriptor:
    case LinkedAt::Nameless: {
      // One made with O_TMPFILE has no name yet: the folder it was made in
      // counts. A descriptor that names no file on a disk links nothing.
      const auto target = read_link(at.path);
      if (at.kind == LinkedAt::Descriptor && (!target || target->empty() || names_no_file(*target))) {
        return fs::path();
      }
      if (!target) return std::unexpected(Finding::unnamed());
      return fs::path(without_deleted(*target));
    }
    case LinkedAt::Path:
      break;
  }
  // A file that is not there (ENOENT) or a folder (EPERM) is linked to nothing.
  struct stat st {};
  if (::lstat(at.path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return fs::path();
  return at.path;
}

// A hard link made in a writable folder to a file outside them: Landlock
// refuses the link.
Finding judge_linked_in(pid_t pid, const LinkedFile& l, const std::vector<fs::path>& writable) {
  auto file = linked_file(pid, l);
  if (!file) return file.error();
  if (file->empty() || in_any(*file, writable)) return {};
  return Finding::refused(SandboxChange::HardLink, std::move(*file));
}

// A new name outside the writable folders, which Landlock refuses: for a
// hard link to a file this user could write, that file (a write through the
// link lands there); for a symbolic link, where it leads; else the name.
Finding judge_new_name(pid_t pid, const Target& t, const fs::path& path, const std::vector<fs::path>& writable) {
  if (t.linked) {
    auto file = linked_file(pid, *t.linked);
    if (file && !file->empty() && !in_any(*file, writable) && can_write(*file)) {
      return Finding::refused(SandboxChange::HardLink, std::move(*file), path);
    }
  } else if (t.link_text != 0) {
    const ReadText text = read_string(pid, t.link_text);
    if (text.kind == ReadText::Ok && !text.text.empty()) {
      const std::string from_folder =
          text.text.front() == '/' ? text.text : (path.parent_path() / text.text).string();
      const Resolved leads = resolve(pid, AT_FDCWD, from_folder, true);
      if (leads.kind == Resolved::Path && !in_any(leads.path, writable)) {
        return Finding::refused(SandboxChange::Symlink, leads.path, path);
      }
    }
  }
  return Finding::refused(SandboxChange::Write, path);
}

Finding judge(pid_t pid, const Target& t, const std::vector<fs::path>& writable) {
  if (t.flags_unknown) return Finding::unnamed();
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
        return Finding::refused(SandboxChange::Write, path);
      }
      if (exists) {
        // A link not followed fails (ELOOP, EEXIST); a folder is not opened
        // for writing (EISDIR); a file opened only to read is let be.
        if (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode) || !write || (create && (flags & O_EXCL))) return {};
        if (in_writable(path) || !can_write(path)) return {};
        return Finding::refused(SandboxChange::Write, path);
      }
      if (!create || in_writable(parent) || !can_change_names_in(parent)) return {};
      return Finding::refused(SandboxChange::Write, path);
    }
    case Op::Truncate:
      if (!exists || !S_ISREG(st.st_mode) || in_writable(path) || !can_write(path)) return {};
      return Finding::refused(SandboxChange::Write, path);
    case Op::Create:
      if (exists) return {};
      if (in_writable(parent)) return t.linked ? judge_linked_in(pid, *t.linked, writable) : Finding{};
      if (!can_change_names_in(parent)) return {};
      return judge_new_name(pid, t, path, writable);
    case Op::Remove:
      if (!exists || in_writable(parent) || !can_change_names_in(parent)) return {};
      return Finding::refused(SandboxChange::Write, path);
    case Op::Replace: {
      if (in_writable(parent) || !can_change_names_in(parent)) return {};
      if (!exists) return Finding::refused(SandboxChange::Write, path);
      // Replaced by the old name, when that is a file outside the writable
      // folders (one in them the user would not know by its name).
      fs::path from;
      if (t.renamed_from) {
        if (auto old = file_of(pid, t.renamed_from->dirfd, t.renamed_from->path, false);
            old && !in_writable(*old)) {
          from = std::move(*old);
        }
      }
      return Finding::refused(SandboxChange::Replace, path, std::move(from));
    }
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
  std::vector<UniqueFd> descriptors;  // copies of its folders and nameless files
  std::vector<std::uint64_t> how = std::vector<std::uint64_t>(8);  // its buffer stays put when moved
  UniqueFd cwd;
};

// What each argument of a call is, for its copy: a path (Name), or a text
// that is not walked (Text: the contents of a symbolic link).
enum class Arg : std::uint8_t { Keep, Name, Text, Folder, OpenFlags, How };

// The name the probe is given for a path the process gave at `address`: the
// same text, or, when it goes through the process's own entries under /proc
// (which the probe reads as its own, or may not read at all), the file it
// reaches; a file without a name by a descriptor of the watch's own for it,
// kept in `held`. Nothing when that file cannot be made out.
std::optional<std::string> probe_name(pid_t pid, std::uint64_t address, std::string text,
                                      const std::vector<Target>& targets, std::vector<UniqueFd>& held) {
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
    if (where.kind == Resolved::Nameless) {
      // The probe is a thread of this process: its /proc/self is the watch's.
      UniqueFd copy(::open(where.path.c_str(), O_PATH | O_CLOEXEC));
      if (!copy) return std::nullopt;
      std::string name = fmt::format("/proc/self/fd/{}", copy.get());
      held.push_back(std::move(copy));
      return name;
    }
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
        if (kinds[i] == A::Name) name = probe_name(pid, arg, std::move(*name), targets, r.descriptors);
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
        r.descriptors.push_back(std::move(copy));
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

// Files the command made that the sandbox would refuse it, each given a
// stand-in: a file of the watch's own without a name, whose descriptor the
// process gets as the answer to its call. Only for a new file made whole
// (O_CREAT|O_EXCL, as temporary files are made, or O_TMPFILE): the command
// goes on to what it makes the file for (a rename over the file it
// replaces, a link to its final name, as sed -i, atomic writers and
// sem_open do), which the watch then sees and refuses by that name. Nothing
// of it lands anywhere but in the stand-in, which goes when the watch ends.
class StandIns {
 public:
  static constexpr std::size_t kMost = 64;

  // A stand-in for the new file `where` names (for one made nameless, the
  // folder it was made in), opened for the process as `flags` ask and then
  // given `mode` (the process's mask already applied); nothing when none
  // can be made.
  UniqueFd make(bool nameless, const fs::path& where, std::uint64_t flags, mode_t mode) {
    if (entries_.size() >= kMost) return {};
    std::error_code ec;
    fs::path folder = fs::temp_directory_path(ec);
    if (ec) folder = "/tmp";
    UniqueFd own(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!own) {
      // A file system without O_TMPFILE: a named file, its name taken away
      // (one that keeps its name is no stand-in).
      std::string pattern = (folder / "kavio-stand-in-XXXXXX").string();
      own = UniqueFd(::mkostemp(pattern.data(), O_CLOEXEC));
      if (!own || ::unlink(pattern.c_str()) != 0) return {};
    }
    struct stat st {};
    if (::fstat(own.get(), &st) != 0) return {};
    constexpr std::uint64_t kKept = O_ACCMODE | O_APPEND | O_NONBLOCK | O_DSYNC | O_SYNC | O_NOATIME;
    UniqueFd theirs(::open(fmt::format("/proc/self/fd/{}", own.get()).c_str(),
                           static_cast<int>(flags & kKept) | O_CLOEXEC));
    if (!theirs) return {};
    // Its mode only now: a file made read-only (0444, as git and install
    // make theirs) is written through the descriptor that made it, and the
    // mask of this process is none of the file's business (fchmod takes none).
    if (::fchmod(own.get(), mode & 07777) != 0) return {};
    entries_.push_back({nameless ? fs::path() : where, nameless ? where : fs::path(), st.st_dev, st.st_ino,
                        std::move(own), !nameless});
    return theirs;
  }
  // The process's file opened again, by the name of a stand-in or by the
  // stand-in itself (reached through a descriptor's link), as `flags` ask:
  // its descriptor, or the error the open fails with (EACCES for a write
  // to one made read-only, as the process's own file would give).
  std::expected<UniqueFd, int> reopen(const fs::path& name, std::uint64_t flags) const {
    return open_again(named(name), flags);
  }
  std::expected<UniqueFd, int> reopen(const struct stat& st, std::uint64_t flags) const {
    return open_again(of(st), flags);
  }
  // Forgets the stand-in undone at its discard.
  void drop_last() { entries_.pop_back(); }
  // Lets every stand-in go, once the command has ended.
  void clear() { entries_.clear(); }
  bool empty() const { return entries_.empty(); }

  bool is_one(const struct stat& st) const { return of(st) != nullptr; }
  // For a stand-in made nameless, the folder it was made in: Landlock would
  // have refused the file there, and nothing has named it yet.
  fs::path nameless_folder(const struct stat& st) const {
    const Entry* e = of(st);
    return e ? e->folder : fs::path();
  }
  // Whether the process knows a stand-in by this name (a name nothing on
  // the disk has).
  bool has_name(const fs::path& name) const { return named(name) != nullptr; }
  void remove_name(const fs::path& name) {
    for (Entry& e : entries_) {
      if (e.kept && e.name == name) e.kept = false;
    }
  }
  // A named stand-in the process never removed: the file it thinks it made.
  bool any_kept() const {
    return std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.kept; });
  }

 private:
  struct Entry {
    fs::path name;
    fs::path folder;  // made nameless: the folder it was made in
    dev_t dev;
    ino_t ino;
    UniqueFd fd;  // keeps the inode, and so its number, the stand-in's
    bool kept;    // named, and not removed by the process
  };
  static std::expected<UniqueFd, int> open_again(const Entry* e, std::uint64_t flags) {
    if (!e) return std::unexpected(ENOENT);
    constexpr std::uint64_t kKept = O_ACCMODE | O_APPEND | O_NONBLOCK | O_DSYNC | O_SYNC | O_NOATIME | O_TRUNC;
    UniqueFd fd(::open(fmt::format("/proc/self/fd/{}", e->fd.get()).c_str(),
                       static_cast<int>(flags & kKept) | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    return fd;
  }
  const Entry* of(const struct stat& st) const {
    for (const Entry& e : entries_) {
      if (e.dev == st.st_dev && e.ino == st.st_ino) return &e;
    }
    return nullptr;
  }
  const Entry* named(const fs::path& name) const {
    if (name.empty()) return nullptr;
    for (const Entry& e : entries_) {
      if (e.kept && e.name == name) return &e;
    }
    return nullptr;
  }
  std::vector<Entry> entries_;
};

// The process's file mode creation mask.
mode_t umask_of(pid_t pid) {
  const auto text = read_proc_file(fmt::format("/proc/{}/status", pid));
  const auto at = text ? text->find("\nUmask:") : std::string::npos;
  if (at == std::string::npos) return 077;  // the cautious mask
  return static_cast<mode_t>(std::strtol(text->c_str() + at + 7, nullptr, 8)) & 0777;
}

// A change of a file's mode, owner, times or attributes: Landlock does not
// guard them, so the filter refuses each such call and hands it to the watch
// only to be named.
struct MetaCall {
  SandboxChange change = SandboxChange::Mode;
  int dirfd = AT_FDCWD;     // the folder of the path, or the descriptor itself
  std::uint64_t path = 0;   // address in the process; 0: the call is on `dirfd`
  bool follow = true;
  bool empty_path = false;  // AT_EMPTY_PATH: an empty path is `dirfd` itself
  // Owner: the ids asked for (-1: kept).
  std::uint32_t uid = ~0U;
  std::uint32_t gid = ~0U;
  // Times: where the new ones are (0: now) and how they are laid out.
  enum class Times { Utimbuf, Timeval, Timespec } times_layout = Times::Timespec;
  std::uint64_t times = 0;
  // Attributes: the attribute's name (0: inode flags, by ioctl).
  std::uint64_t attribute = 0;
};

// The metadata calls the watched filter hands over (the inode-flag ioctls
// among them), read from their arguments.
std::optional<MetaCall> meta_call_of(const seccomp_data& data) {
  const auto& a = data.args;
  using C = SandboxChange;
  using T = MetaCall::Times;
  auto flag = [](std::uint64_t flags, int bit) { return (flags & static_cast<std::uint64_t>(bit)) != 0; };
  MetaCall m;
  switch (data.nr) {
    case SYS_chmod:
      m = {C::Mode, AT_FDCWD, a[0]};
      break;
    case SYS_fchmod:
      m = {C::Mode, dirfd_arg(a[0])};
      break;
    case SYS_fchmodat:
      m = {C::Mode, dirfd_arg(a[0]), a[1]};
      break;
    case kNrFchmodat2:
      m = {C::Mode, dirfd_arg(a[0]), a[1], !flag(a[3], AT_SYMLINK_NOFOLLOW), flag(a[3], AT_EMPTY_PATH)};
      break;
    case SYS_chown:
    case SYS_lchown:
      m = {C::Owner, AT_FDCWD, a[0], data.nr == SYS_chown};
      m.uid = static_cast<std::uint32_t>(a[1]);
      m.gid = static_cast<std::uint32_t>(a[2]);
      break;
    case SYS_fchown:
      m = {C::Owner, dirfd_arg(a[0])};
      m.uid = static_cast<std::uint32_t>(a[1]);
      m.gid = static_cast<std::uint32_t>(a[2]);
      break;
    case SYS_fchownat:
      m = {C::Owner, dirfd_arg(a[0]), a[1], !flag(a[4], AT_SYMLINK_NOFOLLOW), flag(a[4], AT_EMPTY_PATH)};
      m.uid = static_cast<std::uint32_t>(a[2]);
      m.gid = static_cast<std::uint32_t>(a[3]);
      break;
    case SYS_utime:
      m = {C::Times, AT_FDCWD, a[0]};
      m.times_layout = T::Utimbuf;
      m.times = a[1];
      break;
    case SYS_utimes:
      m = {C::Times, AT_FDCWD, a[0]};
      m.times_layout = T::Timeval;
      m.times = a[1];
      break;
    case SYS_futimesat:
      m = {C::Times, dirfd_arg(a[0]), a[1]};
      m.times_layout = T::Timeval;
      m.times = a[2];
      break;
    case SYS_utimensat:
      m = {C::Times, dirfd_arg(a[0]), a[1], !flag(a[3], AT_SYMLINK_NOFOLLOW), flag(a[3], AT_EMPTY_PATH)};
      m.times = a[2];
      break;
    case SYS_setxattr:
    case SYS_lsetxattr:
    case SYS_removexattr:
    case SYS_lremovexattr:
      m = {C::Attributes, AT_FDCWD, a[0], data.nr == SYS_setxattr || data.nr == SYS_removexattr};
      m.attribute = a[1];
      break;
    case SYS_fsetxattr:
    case SYS_fremovexattr:
      m = {C::Attributes, dirfd_arg(a[0])};
      m.attribute = a[1];
      break;
    case kNrSetxattrat:
    case kNrRemovexattrat:
      m = {C::Attributes, dirfd_arg(a[0]), a[1], !flag(a[2], AT_SYMLINK_NOFOLLOW), flag(a[2], AT_EMPTY_PATH)};
      m.attribute = a[3];
      break;
    // file_setattr(dirfd, path, attributes, size, flags): inode flags by name.
    case kNrFileSetattr:
      m = {C::Attributes, dirfd_arg(a[0]), a[1], !flag(a[4], AT_SYMLINK_NOFOLLOW), flag(a[4], AT_EMPTY_PATH)};
      break;
    // The inode-flag and generation ioctls.
    case SYS_ioctl:
      m = {C::Attributes, dirfd_arg(a[0])};
      break;
    default:
      return std::nullopt;
  }
  return m;
}

bool in_groups(gid_t gid) {
  if (gid == ::getegid()) return true;
  std::array<gid_t, 256> groups{};
  const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
  return n > 0 && std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

// Whether the new times are "now" (which the file's writer may set, not only
// its owner), none at all (nothing changes), or given.
enum class NewTimes { Now, None, Given, Unreadable };

NewTimes new_times(pid_t pid, const MetaCall& m) {
  if (m.times == 0) return NewTimes::Now;
  if (m.times_layout != MetaCall::Times::Timespec) return NewTimes::Given;
  std::array<std::int64_t, 4> ts{};  // two struct timespec
  iovec local{ts.data(), sizeof ts};
  iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(m.times)), sizeof ts};
  if (::process_vm_readv(pid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(sizeof ts)) {
    return NewTimes::Unreadable;
  }
  if (ts[1] == UTIME_OMIT && ts[3] == UTIME_OMIT) return NewTimes::None;
  if (ts[1] == UTIME_NOW && ts[3] == UTIME_NOW) return NewTimes::Now;
  return NewTimes::Given;
}

// Whether this user could make the change outside the sandbox, by the rules
// the kernel applies to it (no domain refuses a metadata change without
// making it, so the kernel cannot be asked as for writes): the owner (or
// root) changes mode, group and inode flags and sets times; whoever may
// write the file sets them to now and sets its user attributes.
bool could_change(pid_t pid, const MetaCall& m, const struct stat& st, const fs::path& access_path) {
  const uid_t me = ::geteuid();
  const bool root = me == 0;
  const bool owner = root || st.st_uid == me;
  switch (m.change) {
    case SandboxChange::Mode:
      return owner && !S_ISLNK(st.st_mode);  // a link's own mode: EOPNOTSUPP
    case SandboxChange::Owner:
      if (m.uid != ~0U && m.uid != st.st_uid && !root) return false;
      if (m.gid != ~0U && m.gid != st.st_gid && !root && !in_groups(m.gid)) return false;
      return owner;
    case SandboxChange::Times:
      switch (new_times(pid, m)) {
        case NewTimes::None:
          return false;
        case NewTimes::Now:
          return owner || can_write(access_path);
        default:
          return owner;
      }
    case SandboxChange::Attributes: {
      if (m.attribute == 0) return owner;
      const ReadText name = read_string(pid, m.attribute);
      if (name.kind != ReadText::Ok) return owner;
      if (name.text.starts_with("user.")) {
        return (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) && (owner || can_write(access_path));
      }
      if (name.text.starts_with("system.posix_acl_")) return owner;
      return root;  // trusted., security.: privileged
    }
    default:
      return false;
  }
}

// What a metadata call comes to.
struct MetaOutcome {
  enum Kind { Nothing, StandIn, Private, Refused, Unnamed } kind = Nothing;
  SandboxRefused what;
};

MetaOutcome judge_change(pid_t pid, const MetaCall& m, const std::vector<fs::path>& writable,
                         const StandIns& stand_ins) {
  using O = MetaOutcome;
  fs::path path;          // the file's name
  fs::path access_path;   // a name the watch reaches the file by
  bool nameless = false;  // a file without a name: `path` is where it was
  std::string text;
  if (m.path != 0) {
    const ReadText raw = read_string(pid, m.path);
    if (raw.kind == ReadText::TooLong) return {};
    if (raw.kind == ReadText::Failed) return {O::Unnamed, {}};
    text = raw.text;
  }
  if (m.path == 0 || (m.empty_path && text.empty())) {
    // The file of a descriptor.
    if (m.dirfd < 0) return {};  // EBADF, EFAULT
    access_path = fmt::format("/proc/{}/fd/{}", pid, m.dirfd);
    const auto target = read_link(access_path);
    std::error_code ec;
    if (!target) return fs::symlink_status(access_path, ec).type() == fs::file_type::not_found ? O{} : O{O::Unnamed, {}};
    if (target->empty() || names_no_file(*target)) return {};
    nameless = target->front() != '/' || target->ends_with(" (deleted)");
    path = fs::path(without_deleted(*target));
  } else {
    const Resolved where = resolve(pid, m.dirfd, text, m.follow);
    switch (where.kind) {
      case Resolved::Skip:
        return {};
      case Resolved::Unknown:
        return {O::Unnamed, {}};
      case Resolved::Nameless: {
        access_path = where.path;
        const auto target = read_link(where.path);
        if (!target) return {O::Unnamed, {}};
        nameless = true;
        path = fs::path(without_deleted(*target));
        break;
      }
      case Resolved::Path:
        access_path = path = where.path;
        break;
    }
  }
  struct stat st {};
  // A named path is the file itself (its links already followed as the
  // call follows them); a descriptor's link under /proc stands for its file.
  const int rc = nameless || m.path == 0 || access_path != path ? ::stat(access_path.c_str(), &st)
                                                                 : ::lstat(access_path.c_str(), &st);
  if (rc != 0) {
    // A name the process has a stand-in by; else the call fails (ENOENT).
    return !nameless && stand_ins.has_name(path) ? O{O::StandIn, {}} : O{};
  }
  if (stand_ins.is_one(st)) return {O::StandIn, {}};
  if (!could_change(pid, m, st, access_path)) return {};
  if (in_any(path, writable)) return {O::Private, {}};
  if (nameless) return {O::Unnamed, {}};
  return {O::Refused, {m.change, path, {}}};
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
  // Read and written by the watching thread only.
  sandbox_watch_calls::StandIns stand_ins;
  // Whether SECCOMP_ADDFD_FLAG_SEND works here (Linux 5.14): stand-ins need it.
  bool can_send_descriptors = true;

  // How a handed-over call is answered: let it go on (to Landlock), answer
  // it with an error number (0: success), or already answered with a
  // descriptor.
  struct Answer {
    enum Kind { GoOn, Return, Sent } kind = GoOn;
    int error = 0;
  };

  void run();
  void serve(int listener);
  void answer_network(int listener, const seccomp_notif& request);
  Answer note_writes(int listener, const seccomp_notif& request);
  Answer note_change(int listener, const seccomp_notif& request, const sandbox_watch_calls::MetaCall& call);
  std::optional<Answer> stand_in_call(int listener, const seccomp_notif& request,
                                      const std::vector<sandbox_watch_calls::Target>& targets);
  bool stand_in_fits(const seccomp_notif& request, const sandbox_watch_calls::Target& target) const;
  Answer give_stand_in(int listener, const seccomp_notif& request, const sandbox_watch_calls::Target& target,
                       const fs::path& name);
  // Sends `fd` as the answer to the call: 0, or the error it failed with.
  int send_descriptor(int listener, const seccomp_notif& request, int fd, bool close_on_exec);
  bool still_waiting(int listener, const seccomp_notif& request) const;
  void add_findings(std::vector<sandbox_watch_calls::Finding> findings);
  // Records what was found, when the process that asked still waits for its
  // answer (else what was read may not have been its own).
  void record_findings(int listener, const seccomp_notif& request, std::vector<sandbox_watch_calls::Finding> findings);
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
  {
    std::lock_guard lock(mutex);
    record.kept_stand_in = stand_ins.any_kept();
  }
  stand_ins.clear();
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
    Answer answer{Answer::Return, EACCES};
    if (request->data.nr == SYS_socket) {
      answer_network(listener, *request);
    } else if (const auto change = sandbox_watch_calls::meta_call_of(request->data)) {
      // Never let go on: nothing but this filter keeps it from the file.
      answer = note_change(listener, *request, *change);
    } else {
      answer = note_writes(listener, *request);
    }
    if (answer.kind == Answer::Sent) continue;
    if (answer.kind == Answer::GoOn) {
      // Landlock decides the call; the watch only took note of it.
      response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    } else {
      response->error = -answer.error;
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
  if (!still_waiting(listener, request)) return;
  if (process) {
    ::syscall(sandbox_watch_calls::kNrPidfdSendSignal, process.get(), SIGSYS, nullptr, 0);
  } else {
    ::kill(*group, SIGSYS);
  }
}

SandboxWatch::State::Answer SandboxWatch::State::note_writes(int listener, const seccomp_notif& request) {
  const auto pid = static_cast<pid_t>(request.pid);
  const auto targets = sandbox_watch_calls::targets_of(pid, request.data);
  // A call the watch does not know goes no further than the plain filter
  // lets it.
  if (targets.empty()) return {Answer::Return, EPERM};
  if (auto answer = stand_in_call(listener, request, targets)) return *answer;
  std::vector<Finding> findings;
  for (const auto& t : targets) findings.push_back(sandbox_watch_calls::judge(pid, t, writable));
  // A write judged refused is one only if the kernel would take the call as
  // far as Landlock: the probe tells.
  const auto refused = [](const Finding& f) { return f.kind == Finding::Refused; };
  if (std::any_of(findings.begin(), findings.end(), refused)) {
    switch (confirm(pid, request.data, targets)) {
      case sandbox_watch_calls::Confirmed::Refused:
        // A new file made whole goes on in a stand-in, to show what the
        // command makes it for. Whether the process still waits is asked
        // first: once answered, the call is no longer the process's to read.
        if (targets.size() == 1 && refused(findings[0]) && stand_in_fits(request, targets[0])) {
          const bool waiting = still_waiting(listener, request);
          const Answer answer = give_stand_in(listener, request, targets[0], findings[0].what.file);
          // A nameless file is named when it is linked, if ever (by the
          // folder it was made in, when the name it gets is one the
          // sandbox would let it have); a call answered with an error of
          // its own failed before the sandbox had a say.
          const bool nameless = (targets[0].flags & O_TMPFILE) == O_TMPFILE;
          const bool named_later = answer.kind == Answer::Sent && nameless;
          if (waiting && !named_later && answer.kind != Answer::Return) add_findings(std::move(findings));
          return answer;
        }
        break;
      case sandbox_watch_calls::Confirmed::FailsOtherwise:
        findings.clear();  // it fails on its own: nothing the sandbox refused
        break;
      case sandbox_watch_calls::Confirmed::Unknown:
        for (Finding& f : findings) {
          if (f.kind == Finding::Refused) f = Finding::unnamed();
        }
        break;
    }
  }
  record_findings(listener, request, std::move(findings));
  return {};
}

bool SandboxWatch::State::stand_in_fits(const seccomp_notif& request, const sandbox_watch_calls::Target& target) const {
  const std::uint64_t flags = target.flags;
  const bool nameless = (flags & O_TMPFILE) == O_TMPFILE;
  const bool whole = (flags & O_CREAT) && (flags & O_EXCL) && !(flags & O_DIRECTORY);
  const bool open_call = request.data.nr == SYS_open || request.data.nr == SYS_openat ||
                         request.data.nr == sandbox_watch_calls::kNrOpenat2;
  return can_send_descriptors && open_call && target.op == sandbox_watch_calls::Op::Open && !target.flags_unknown &&
         (nameless || whole);
}

SandboxWatch::State::Answer SandboxWatch::State::give_stand_in(int listener, const seccomp_notif& request,
                                                               const sandbox_watch_calls::Target& target,
                                                               const fs::path& name) {
  const std::uint64_t flags = target.flags;
  const bool nameless = (flags & O_TMPFILE) == O_TMPFILE;
  const auto pid = static_cast<pid_t>(request.pid);
  // The mode argument: open's third, openat's fourth, open_how's second field.
  std::uint64_t mode = 0;
  if (request.data.nr == SYS_open) mode = request.data.args[2];
  if (request.data.nr == SYS_openat) mode = request.data.args[3];
  if (request.data.nr == sandbox_watch_calls::kNrOpenat2) {
    mode = sandbox_watch_calls::read_u64(pid, request.data.args[2] + sizeof(std::uint64_t)).value_or(0600);
  }
  const auto made_mode = static_cast<mode_t>(mode & 07777 & ~sandbox_watch_calls::umask_of(pid));
  UniqueFd theirs = stand_ins.make(nameless, name, flags, made_mode);
  // None to give: Landlock answers as always.
  if (!theirs) return {};
  const int error = send_descriptor(listener, request, theirs.get(), (flags & O_CLOEXEC) != 0);
  if (error == 0) return {Answer::Sent};
  stand_ins.drop_last();
  // A process with no room for another descriptor: its own open fails
  // with EMFILE before the sandbox is asked. Else (gone, a kernel that
  // cannot send one) Landlock answers as always.
  if (error == EMFILE) return {Answer::Return, EMFILE};
  return {};
}

int SandboxWatch::State::send_descriptor(int listener, const seccomp_notif& request, int fd, bool close_on_exec) {
  seccomp_notif_addfd add{};
  add.id = request.id;
  add.flags = SECCOMP_ADDFD_FLAG_SEND;
  add.srcfd = static_cast<std::uint32_t>(fd);
  add.newfd_flags = close_on_exec ? O_CLOEXEC : 0;
  if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_ADDFD, &add) >= 0) return 0;
  const int error = errno;
  // A kernel without the call (EINVAL for an ioctl or a flag it does not
  // know): no stand-ins from here on. Any other error is this one call's
  // (ENOENT: the process stopped waiting; EMFILE: its descriptor table is
  // full), and the call is still the watch's to answer.
  if (error == EINVAL || error == ENOTTY || error == EOPNOTSUPP) can_send_descriptors = false;
  return error;
}

std::optional<SandboxWatch::State::Answer> SandboxWatch::State::stand_in_call(
    int listener, const seccomp_notif& request, const std::vector<sandbox_watch_calls::Target>& targets) {
  using sandbox_watch_calls::Op;
  using sandbox_watch_calls::Resolved;
  // A command that has none pays for no lookups: a stand-in is given, when
  // one fits, after the call is judged.
  if (stand_ins.empty()) return std::nullopt;
  const auto pid = static_cast<pid_t>(request.pid);
  // The name a target gives, when it is one the process has a stand-in by
  // and nothing on the disk has.
  auto stand_in_name = [&](int dirfd, std::uint64_t address, bool follow) -> std::optional<fs::path> {
    const auto text = sandbox_watch_calls::read_string(pid, address);
    if (text.kind != sandbox_watch_calls::ReadText::Ok) return std::nullopt;
    const Resolved where = sandbox_watch_calls::resolve(pid, dirfd, text.text, follow);
    struct stat st {};
    if (where.kind != Resolved::Path || ::lstat(where.path.c_str(), &st) == 0 || !stand_ins.has_name(where.path)) {
      return std::nullopt;
    }
    return where.path;
  };
  const auto& a = request.data.args;
  switch (request.data.nr) {
    case SYS_unlink:
    case SYS_unlinkat: {
      if (request.data.nr == SYS_unlinkat && (a[2] & AT_REMOVEDIR)) return std::nullopt;
      const auto name = stand_in_name(targets[0].dirfd, targets[0].path, false);
      if (!name) return std::nullopt;
      stand_ins.remove_name(*name);
      return Answer{Answer::Return, 0};
    }
    case SYS_rename:
    case SYS_renameat:
    case SYS_renameat2: {
      // Its stand-in renamed over the file it is made to replace: that file,
      // refused by its name, as Landlock would refuse it.
      if (!stand_in_name(targets[0].dirfd, targets[0].path, false)) return std::nullopt;
      record_findings(listener, request, {sandbox_watch_calls::judge(pid, targets[1], writable)});
      return Answer{Answer::Return, EACCES};
    }
    case SYS_link:
    case SYS_linkat: {
      // Its stand-in linked to its final name: that name, a new file.
      using sandbox_watch_calls::LinkedAt;
      const LinkedAt at = sandbox_watch_calls::linked_at(pid, *targets[0].linked);
      bool linked_stand_in = false;
      fs::path nameless_folder;
      struct stat st {};
      if (at.kind == LinkedAt::Descriptor || at.kind == LinkedAt::Nameless) {
        // By its descriptor: the stand-in itself.
        linked_stand_in = ::stat(at.path.c_str(), &st) == 0 && stand_ins.is_one(st);
        if (linked_stand_in) nameless_folder = stand_ins.nameless_folder(st);
      } else if (at.kind == LinkedAt::Path) {
        // By the name it has a stand-in by, which nothing on the disk has.
        linked_stand_in = ::lstat(at.path.c_str(), &st) != 0 && stand_ins.has_name(at.path);
      }
      if (!linked_stand_in) return std::nullopt;
      sandbox_watch_calls::Target plain = targets[0];
      plain.linked.reset();
      Finding found = sandbox_watch_calls::judge(pid, plain, writable);
      // A name the sandbox lets it have (in a writable folder), or one the
      // link fails on by itself: the file was refused all the same, where
      // it was made, which nothing has recorded yet.
      if (found.kind == Finding::Nothing && !nameless_folder.empty()) {
        found = Finding::refused(SandboxChange::Write, std::move(nameless_folder));
      }
      record_findings(listener, request, {std::move(found)});
      return Answer{Answer::Return, EACCES};
    }
    case SYS_open:
    case SYS_openat:
    case sandbox_watch_calls::kNrOpenat2: {
      // Its stand-in opened again: by its name, or through a descriptor's
      // link (/proc/self/fd/N, /dev/stdout), which stands for the stand-in
      // itself (Landlock would refuse the watch's own file).
      const auto& t = targets[0];
      if (t.flags_unknown || (t.flags & O_TMPFILE) == O_TMPFILE) return std::nullopt;
      const auto text = sandbox_watch_calls::read_string(pid, t.path);
      if (text.kind != sandbox_watch_calls::ReadText::Ok) return std::nullopt;
      const Resolved where = sandbox_watch_calls::resolve(pid, t.dirfd, text.text, sandbox_watch_calls::follows_last(t));
      struct stat st {};
      std::expected<UniqueFd, int> again;
      if (where.kind == Resolved::Path && ::lstat(where.path.c_str(), &st) != 0 && stand_ins.has_name(where.path)) {
        if ((t.flags & O_CREAT) && (t.flags & O_EXCL)) return Answer{Answer::Return, EEXIST};
        again = stand_ins.reopen(where.path, t.flags);
      } else if (where.kind == Resolved::Nameless && ::stat(where.path.c_str(), &st) == 0 && stand_ins.is_one(st)) {
        again = stand_ins.reopen(st, t.flags);
      } else {
        return std::nullopt;
      }
      if (!again) return Answer{Answer::Return, again.error()};
      const int error = send_descriptor(listener, request, again->get(), (t.flags & O_CLOEXEC) != 0);
      if (error == 0) return Answer{Answer::Sent};
      if (!can_send_descriptors) return std::nullopt;
      return Answer{Answer::Return, error};
    }
    default:
      return std::nullopt;
  }
}

SandboxWatch::State::Answer SandboxWatch::State::note_change(int listener, const seccomp_notif& request,
                                                             const sandbox_watch_calls::MetaCall& call) {
  using sandbox_watch_calls::MetaOutcome;
  const auto pid = static_cast<pid_t>(request.pid);
  const MetaOutcome outcome = sandbox_watch_calls::judge_change(pid, call, writable, stand_ins);
  switch (outcome.kind) {
    case MetaOutcome::StandIn:
      // A stand-in's own mode, owner, times or attributes: it is the
      // command's new file, whose change would land with it.
      return {Answer::Return, 0};
    case MetaOutcome::Private: {
      if (still_waiting(listener, request)) {
        std::lock_guard lock(mutex);
        record.private_changes = true;
      }
      break;
    }
    case MetaOutcome::Refused:
      record_findings(listener, request, {Finding{Finding::Refused, outcome.what}});
      break;
    case MetaOutcome::Unnamed:
      record_findings(listener, request, {Finding::unnamed()});
      break;
    case MetaOutcome::Nothing:
      break;
  }
  // What the plain filter answers.
  return {Answer::Return, EPERM};
}

void SandboxWatch::State::record_findings(int listener, const seccomp_notif& request,
                                          std::vector<sandbox_watch_calls::Finding> findings) {
  if (still_waiting(listener, request)) add_findings(std::move(findings));
}

bool SandboxWatch::State::still_waiting(int listener, const seccomp_notif& request) const {
  std::uint64_t id = request.id;
  return ::ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) == 0;
}

void SandboxWatch::State::add_findings(std::vector<sandbox_watch_calls::Finding> findings) {
  std::lock_guard lock(mutex);
  for (Finding& f : findings) {
    if (f.kind == Finding::Unnamed) record.unnamed_write = true;
    if (f.kind != Finding::Refused) continue;
    auto& named = record.refused;
    if (std::find(named.begin(), named.end(), f.what) != named.end()) continue;
    if (named.size() < SandboxRecord::kMaxNamed) {
      named.push_back(std::move(f.what));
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
