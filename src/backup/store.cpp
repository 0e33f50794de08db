// The content-addressed store: machine folder name, hashing with the cache,
// and blobs.
//
// A snapshot run writes tens of thousands of blobs, so the steps per blob are
// few: the prefix folders are opened once and every blob is made relative to
// its folder; a blob's temporary is moved onto its name only if nothing has
// that name yet (no separate look first, but on a file system that cannot
// refuse to replace); nothing is flushed per blob: the run flushes the
// destination's file system once before its manifest names them.
#include "backup/blob_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <thread>

#include <blake3.h>
#include <fmt/format.h>

#include "backup/work_pool.hpp"
#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/pause_point.hpp"
#include "lib/try.hpp"
#include "platform/fd.hpp"
#include "platform/host_name.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::strerror(err); }

bool exists_at(int dirfd, const char* name) {
  struct stat st;
  return ::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::atomic<BlobRenameStep> blob_rename_stand_in{nullptr};

int rename_unless_taken(int dirfd, const char* from, const char* to) {
  if (BlobRenameStep step = blob_rename_stand_in.load()) return step(dirfd, from, to);
  return ::renameat2(dirfd, from, dirfd, to, RENAME_NOREPLACE);
}

// What a blob's last steps came to.
enum class BlobPlacement {
  Ours,     // this call moved it onto its name
  Found,    // the name was taken: a blob this call did not write
  Unsure,   // the move failed yet the name is taken: perhaps its own move,
            // done with its answer lost (a network drive)
};

// A blob's last steps in its prefix folder: a temporary (hash).(n).tmp filled
// by `fill`, moved onto the hash's name unless something has that name by
// then. Only a move onto a name nothing had is the call's own.
std::expected<BlobPlacement, std::string> place_blob(int dirfd, const fs::path& dir, const std::string& hex,
                                                     mode_t mode, const BlobStore::Fill& fill) {
  std::string tmp;
  int fd = -1;
  // Two threads may write the same content in the same millisecond: the
  // later one takes the next number.
  for (std::int64_t n = wall_clock_ms(), tries = 0;; ++n, ++tries) {
    tmp = fmt::format("{}.{}.tmp", hex, n);
    fd = ::openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) break;
    if (errno != EEXIST || tries > 1000) {
      return std::unexpected(fmt::format("写 blob 失败 {}: {}", (dir / tmp).string(), errno_text(errno)));
    }
  }
  // Closed by hand: a failed close is a failed write.
  auto failed = [&](const std::string& why) -> std::expected<BlobPlacement, std::string> {
    ::unlinkat(dirfd, tmp.c_str(), 0);
    return std::unexpected(fmt::format("写 blob 失败 {}: {}", (dir / tmp).string(), why));
  };
  auto filled = fill(fd);
  if (!filled) {
    ::close(fd);
    return failed(filled.error());
  }
  if (::close(fd) != 0) return failed(errno_text(errno));
  if (rename_unless_taken(dirfd, tmp.c_str(), hex.c_str()) == 0) return BlobPlacement::Ours;
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // A file system that cannot refuse to replace: look first. The lock keeps
    // other runs out, so a name free now is free at the move, but for a
    // thread of this run writing the same content. A taken name is a blob the
    // run's listing missed, and replacing it would make it this run's to
    // take away should its manifest fail.
    struct stat st;
    if (::fstatat(dirfd, hex.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      err = EEXIST;
    } else if (errno != ENOENT) {
      err = errno;
    } else if (::renameat(dirfd, tmp.c_str(), dirfd, hex.c_str()) == 0) {
      return BlobPlacement::Ours;
    } else {
      err = errno;
    }
  }
  ::unlinkat(dirfd, tmp.c_str(), 0);
  if (err == EEXIST) return BlobPlacement::Found;
  if (exists_at(dirfd, hex.c_str())) return BlobPlacement::Unsure;
  return std::unexpected(fmt::format("blob 落位失败 {}: {}", (dir / hex).string(), errno_text(err)));
}

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// The clock the file system stamps changes with (the coarse one; a finer
// stamp, where the file system gives one, is never behind it), in ns.
std::int64_t change_clock_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

// How far the clock must be past a change time before every later change is
// sure to get a later one: a time without a fraction of a second may come
// from a file system that keeps whole seconds (or two).
std::int64_t settle_margin_ns(std::int64_t ctime_ns) { return ctime_ns % kNsPerSecond == 0 ? 2 * kNsPerSecond : 0; }

// Waits until the clock has passed the change time `ctime_ns` (a tick, or up
// to two seconds on a file system of whole seconds), so that any change to
// the file from now on shows in its state. False when the time lies so far
// ahead (a clock set back) that waiting would not help.
bool wait_settled(std::int64_t ctime_ns) {
  const std::int64_t until = ctime_ns + settle_margin_ns(ctime_ns);
  for (;;) {
    const std::int64_t now = change_clock_ns();
    if (until < now) return true;
    if (until - now > 3 * kNsPerSecond) return false;
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<std::int64_t>(until - now + 1, 10'000'000)));
  }
}

// One try at reading an open file: its state before, and whether it is still
// the same now.
struct ReadTry {
  int fd = -1;
  struct stat before {};
  bool settled = false;
  std::expected<bool, std::string> unchanged() const {
    struct stat now;
    if (::fstat(fd, &now) != 0) return std::unexpected(errno_text(errno));
    return file_stamp_of(now) == file_stamp_of(before);
  }
};

// Reads the open file `fd` through `read` (from its start) until the file is
// the same after the read as before it: `read` answers nothing when it found
// the file changed. Three tries, then the file is taken to keep changing.
// Before each read the file system's clock is let pass the file's change
// time, so that a change during the read cannot leave its state as it was.
// Tests may stop before each read: the step "snapshot.read-<name>-<try>".
template <class R, class F>
std::expected<R, StoreFailure> read_steadily(int fd, const std::string& path, F&& read) {
  const std::string name = pause_points_armed() ? fs::path(path).filename().string() : std::string();
  for (int attempt = 1; attempt <= 3; ++attempt) {
    ReadTry t;
    t.fd = fd;
    if (::fstat(fd, &t.before) != 0) return std::unexpected(StoreFailure{FailedEnd::Source, file_unreadable_why(errno)});
    // Something else has the name now (a pipe would never end a read).
    if (!S_ISREG(t.before.st_mode)) {
      return std::unexpected(StoreFailure{FailedEnd::Source, not_a_file_why(t.before.st_mode)});
    }
    t.settled = wait_settled(file_stamp_of(t.before).ctime_ns);
    if (!name.empty()) pause_point(fmt::format("snapshot.read-{}-{}", name, attempt));
    if (::lseek(fd, 0, SEEK_SET) < 0) return std::unexpected(StoreFailure{FailedEnd::Source, file_unreadable_why(errno)});
    std::optional<R> got = KAVIO_TRY(read(t));
    if (got) return std::move(*got);
  }
  return std::unexpected(StoreFailure{FailedEnd::Source, std::string(kKeptChangingWhy)});
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The byte a prefix folder's name stands for ("3f" -> 0x3f), or -1.
int prefix_byte(std::string_view name) {
  if (name.size() != 2 || hex_digit(name[0]) < 0 || hex_digit(name[1]) < 0) return -1;
  return hex_digit(name[0]) << 4 | hex_digit(name[1]);
}
}  // namespace

BlobRenameStep set_blob_rename_for_tests(BlobRenameStep step) { return blob_rename_stand_in.exchange(step); }

// Without touching the access time, which would dirty the inode of every file
// a snapshot reads; only a file's owner may ask that, so others open plainly.
// Never waiting at the opening: a named pipe put in a file's place would wait
// there for a writer (reads of a regular file do not mind the flag).
int open_for_reading(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOATIME | O_NONBLOCK);
  if (fd < 0 && errno == EPERM) fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  return fd;
}

FileStamp file_stamp_of(const struct stat& st) {
  std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return FileStamp{static_cast<std::uint64_t>(st.st_size), ms < 0 ? 0 : ms, static_cast<std::uint64_t>(st.st_dev),
                   static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::int64_t>(st.st_ctim.tv_sec) * kNsPerSecond + st.st_ctim.tv_nsec};
}

std::string folder_unreadable_why(int err) { return fmt::format("文件夹无法读取：{}", errno_text(err)); }
std::string unreadable_why(int err) { return fmt::format("无法读取：{}", errno_text(err)); }
std::string file_unreadable_why(int err) { return fmt::format("文件无法读取：{}", errno_text(err)); }

std::string not_a_file_why(unsigned mode) {
  if (S_ISSOCK(mode)) return "是套接字（socket），不是普通文件";
  if (S_ISFIFO(mode)) return "是命名管道（FIFO），不是普通文件";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "是设备文件，不是普通文件";
  return "不是普通文件";
}

std::expected<std::size_t, std::string> read_up_to(int fd, std::uint8_t* buf, std::size_t cap) {
  std::size_t got = 0;
  while (got < cap) {
    ssize_t n = ::read(fd, buf + got, cap - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::expected<void, std::string> copy_file_bytes(int in, int out, std::uint64_t len, std::uint8_t* buf,
                                                 std::size_t buf_size) {
  loff_t in_off = 0;
  while (static_cast<std::uint64_t>(in_off) < len) {
    ssize_t n = ::copy_file_range(in, &in_off, out, nullptr, len - static_cast<std::uint64_t>(in_off), 0);
    if (n > 0) continue;
    if (n == 0) return std::unexpected(std::string("文件在读取时变短了"));
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return std::unexpected(errno_text(errno));
    break;
  }
  // Where the kernel cannot copy between these two, through the buffer.
  while (static_cast<std::uint64_t>(in_off) < len) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf_size, len - static_cast<std::uint64_t>(in_off)));
    ssize_t n = ::pread(in, buf, want, in_off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (n == 0) return std::unexpected(std::string("文件在读取时变短了"));
    if (auto w = write_all(out, std::string_view(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n))); !w) {
      return w;
    }
    in_off += n;
  }
  return {};
}

std::string sanitize_machine_name(std::string_view raw) {
  std::string out;
  std::size_t i = 0;
  while (i < raw.size()) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c < 0x80) {
      out += (std::isalnum(c) || c == '-') ? static_cast<char>(c) : '_';
      ++i;
      continue;
    }
    // One "_" per character: skip the continuation bytes of a UTF-8 sequence.
    out += '_';
    ++i;
    while (i < raw.size() && (static_cast<unsigned char>(raw[i]) & 0xC0) == 0x80) ++i;
  }
  return out;
}

std::string machine_name() {
  for (const char* name : {"COMPUTERNAME", "HOSTNAME", "NAME"}) {
    if (auto v = env_var(name)) {
      std::string s = sanitize_machine_name(*v);
      if (!s.empty()) return s;
      break;  // a variable set to nothing still decides: the host name follows
    }
  }
  // Shells do not export HOSTNAME, so on most desktops the variables say
  // nothing; the system's own host name keeps machines apart.
  if (auto host = system_host_name()) {
    std::string s = sanitize_machine_name(*host);
    if (!s.empty()) return s;
  }
  return "this-pc";
}

std::string user_name() {
  if (auto v = env_var("USERNAME")) return *v;
  if (auto v = env_var("USER")) return *v;
  return "";
}

std::int64_t mtime_ms(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return ms < 0 ? 0 : ms;
}

std::string blake3_hex(std::string_view bytes) { return hash_hex(blake3_bytes(bytes.data(), bytes.size())); }

std::expected<std::string, std::string> hash_file_blake3(const fs::path& path, FilesCache& cache) {
  std::string key = path.string();
  int fd = open_for_reading(path.c_str());
  if (fd < 0) return std::unexpected(fmt::format("打开失败 {}: {}", key, errno_text(errno)));
  UniqueFd guard(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(fmt::format("读取失败 {}: {}", key, errno_text(errno)));
  if (const CachedHash* hit = cache.find_unchanged(key, file_stamp_of(st))) return hash_hex(hit->hash);
  std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[kSnapshotBufferBytes]);
  struct Read {
    CachedHash value;
    bool settled = false;
  };
  auto read = read_steadily<Read>(fd, key, [&](const ReadTry& t) -> std::expected<std::optional<Read>, StoreFailure> {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    for (;;) {
      auto n = read_up_to(fd, chunk.get(), kSnapshotBufferBytes);
      if (!n) return std::unexpected(StoreFailure{FailedEnd::Source, fmt::format("读取失败 {}: {}", key, n.error())});
      blake3_hasher_update(&hasher, chunk.get(), *n);
      if (*n < kSnapshotBufferBytes) break;
    }
    auto same = t.unchanged();
    if (!same) return std::unexpected(StoreFailure{FailedEnd::Source, fmt::format("读取失败 {}: {}", key, same.error())});
    if (!*same) return std::nullopt;
    Read out{CachedHash{file_stamp_of(t.before), {}}, t.settled};
    blake3_hasher_finalize(&hasher, out.value.hash.data(), out.value.hash.size());
    return out;
  });
  if (!read) return std::unexpected(read.error().text);
  if (read->settled) cache.set(key, read->value);
  return hash_hex(read->value.hash);
}

fs::path blob_path(const fs::path& blobs_dir, std::string_view hash) {
  return blobs_dir / std::string(hash.substr(0, 2)) / std::string(hash);
}

std::expected<bool, std::string> store_blob(const fs::path& blobs_dir, std::string_view hash,
                                            const fs::path& source) {
  fs::path target = blob_path(blobs_dir, hash);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) return false;
  fs::path parent = target.parent_path();
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(fmt::format("建 blob 目录失败 {}: {}", parent.string(), ec.message()));
  int dirfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) return std::unexpected(fmt::format("建 blob 目录失败 {}: {}", parent.string(), errno_text(errno)));
  UniqueFd dir_guard(dirfd);
  auto placed = place_blob(dirfd, parent, std::string(hash), 0644, [&](int out) -> std::expected<void, std::string> {
    int in = open_for_reading(source.c_str());
    if (in < 0) return std::unexpected(errno_text(errno));
    UniqueFd guard(in);
    struct stat st;
    if (::fstat(in, &st) != 0) return std::unexpected(errno_text(errno));
    std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[kSnapshotBufferBytes]);
    return copy_file_bytes(in, out, static_cast<std::uint64_t>(st.st_size), buf.get(), kSnapshotBufferBytes);
  });
  KAVIO_TRY_CHECK(placed);
  return *placed == BlobPlacement::Ours;
}

mode_t blob_mode_for(std::uint32_t file_mode) { return (file_mode & 0044) == 0044 ? 0644 : 0600; }

// ---- the store of one run ----

BlobStore::BlobStore(fs::path blobs_dir, WorkPool* pool) : dir_(std::move(blobs_dir)) {
  for (auto& fd : prefix_fds_) fd.store(-1);
  DIR* top = ::opendir(dir_.c_str());
  if (!top) return;
  std::unique_ptr<DIR, int (*)(DIR*)> top_guard(top, ::closedir);
  std::vector<std::string> folders;
  while (dirent* e = ::readdir(top)) {
    std::string_view folder = e->d_name;
    if (folder != "." && folder != "..") folders.emplace_back(folder);
  }
  // The prefix folders are listed side by side (a store holds tens of
  // thousands of blobs), each into its own part; the parts are put together
  // in the order the top folder listed them.
  struct Part {
    std::vector<Hash32> hashes;
    std::vector<fs::path> others;
  };
  std::vector<Part> parts(folders.size());
  auto list = [&](std::size_t i, unsigned) {
    const std::string& folder = folders[i];
    int fd = ::openat(::dirfd(top), folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;  // a file lying directly in blobs: not ours to judge
    DIR* d = ::fdopendir(fd);
    if (!d) {
      ::close(fd);
      return;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
    const int prefix = prefix_byte(folder);
    Part& part = parts[i];
    while (dirent* b = ::readdir(d)) {
      std::string_view name = b->d_name;
      if (name == "." || name == "..") continue;
      if (name.ends_with(".tmp")) {
        // Every run holds the lock, so no one is writing this: a killed run's.
        ::unlinkat(fd, b->d_name, 0);
        continue;
      }
      auto hash = prefix >= 0 && name.starts_with(folder) ? parse_hash_hex(name) : std::nullopt;
      if (hash) {
        part.hashes.push_back(*hash);
      } else {
        part.others.push_back(dir_ / folder / name);
      }
    }
    if (prefix >= 0) {
      // Kept open for the blobs this run writes there.
      if (int keep = ::dup(fd); keep >= 0) prefix_fds_[prefix].store(keep);
    }
  };
  if (pool) {
    pool->for_each(folders.size(), list);
  } else {
    for (std::size_t i = 0; i < folders.size(); ++i) list(i, 0);
  }
  std::size_t total = 0;
  for (const auto& part : parts) total += part.hashes.size();
  listed_.reserve(total);
  for (auto& part : parts) {
    listed_.insert(listed_.end(), part.hashes.begin(), part.hashes.end());
    for (auto& other : part.others) others_.push_back(std::move(other));
  }
  std::sort(listed_.begin(), listed_.end());
}

BlobStore::~BlobStore() {
  for (auto& fd : prefix_fds_) {
    if (int f = fd.load(); f >= 0) ::close(f);
  }
}

int BlobStore::prefix_fd(std::uint8_t prefix, bool create) {
  if (int fd = prefix_fds_[prefix].load(std::memory_order_acquire); fd >= 0) return fd;
  std::lock_guard lock(open_mutex_);
  if (int fd = prefix_fds_[prefix].load(std::memory_order_acquire); fd >= 0) return fd;
  fs::path folder = dir_ / fmt::format("{:02x}", prefix);
  if (create && ::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return -1;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) prefix_fds_[prefix].store(fd, std::memory_order_release);
  return fd;
}

bool BlobStore::has(const Hash32& hash) const {
  if (std::binary_search(listed_.begin(), listed_.end(), hash)) return true;
  const Shard& shard = written_[hash[1] % written_.size()];
  std::lock_guard lock(shard.mutex);
  return shard.hashes.contains(hash);
}

std::expected<bool, std::string> BlobStore::write(const Hash32& hash, mode_t mode, const Fill& fill) {
  if (has(hash)) return false;
  std::string hex = hash_hex(hash);
  fs::path folder = dir_ / hex.substr(0, 2);
  int dirfd = prefix_fd(hash[0], true);
  if (dirfd < 0) return std::unexpected(fmt::format("建 blob 目录失败 {}: {}", folder.string(), errno_text(errno)));
  const BlobPlacement placed = KAVIO_TRY(place_blob(dirfd, folder, hex, mode, fill));
  Shard& shard = written_[hash[1] % written_.size()];
  {
    std::lock_guard lock(shard.mutex);
    shard.hashes.insert(hash);
  }
  // A blob not surely this run's is never taken away, but it is flushed with
  // the ones that are: it may be one.
  if (placed == BlobPlacement::Unsure) maybe_written_.store(true);
  if (placed != BlobPlacement::Ours) return false;
  written_count_.fetch_add(1);
  std::lock_guard lock(placed_mutex_);
  placed_.push_back(hash);
  return true;
}

std::size_t BlobStore::remove_written() {
  std::lock_guard lock(placed_mutex_);
  std::size_t removed = 0;
  for (const auto& hash : placed_) {
    int dirfd = prefix_fd(hash[0], false);
    if (dirfd >= 0 && ::unlinkat(dirfd, hash_hex(hash).c_str(), 0) == 0) ++removed;
    Shard& shard = written_[hash[1] % written_.size()];
    std::lock_guard shard_lock(shard.mutex);
    shard.hashes.erase(hash);
  }
  placed_.clear();
  written_count_.store(0);
  return removed;
}

void BlobStore::make_private(const Hash32& hash) {
  int dirfd = prefix_fd(hash[0], false);
  if (dirfd < 0) return;
  std::string hex = hash_hex(hash);
  struct stat st;
  if (::fstatat(dirfd, hex.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  if ((st.st_mode & 077) != 0) (void)::fchmodat(dirfd, hex.c_str(), st.st_mode & 0700, 0);
}

std::expected<void, std::string> BlobStore::sync() {
  if (written_count_.load() == 0 && !maybe_written_.load()) return {};
  // One flush of the whole destination file system (the drive the user
  // picked) rather than one per blob: the blobs, their folders' entries and
  // the journal reach the drive together, in a fraction of the time tens of
  // thousands of separate flushes take.
  int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  UniqueFd guard(fd);
  if (::syncfs(fd) != 0) return std::unexpected(errno_text(errno));
  return {};
}

std::vector<Hash32> BlobStore::all_blobs() const {
  std::vector<Hash32> out = listed_;
  const bool wrote_none = std::all_of(written_.begin(), written_.end(), [](const Shard& shard) {
    std::lock_guard lock(shard.mutex);
    return shard.hashes.empty();
  });
  if (wrote_none) return out;  // the listing is sorted already
  for (const Shard& shard : written_) {
    std::lock_guard lock(shard.mutex);
    out.insert(out.end(), shard.hashes.begin(), shard.hashes.end());
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::expected<StoredFile, StoreFailure> store_file(BlobStore& store, const std::string& path, std::uint32_t mode,
                                                  const CachedHash* cached, WorkPool& pool, SlotBuffers& buffers) {
  // A blob that is there already may have come from an open copy of the same
  // bytes, or from a time before modes counted: a private file closes it.
  auto found = [&](const Hash32& hash, const FileStamp& state, std::uint32_t file_mode, bool hashed, bool settled) {
    if (blob_mode_for(file_mode) == 0600) store.make_private(hash);
    return StoredFile{hash, false, hashed, state, file_mode, settled};
  };
  // A cached hash is trusted only while its blob is there; a blob that has to
  // be written again is named by what is read now, never by the cache.
  if (cached && store.has(cached->hash)) return found(cached->hash, cached->state, mode, false, false);

  if (pause_points_armed()) pause_point(fmt::format("snapshot.open-{}", fs::path(path).filename().string()));
  int fd = open_for_reading(path.c_str());
  if (fd < 0) {
    // Gone since the walk (or a link in its place, which the walk passes by).
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) {
      return std::unexpected(StoreFailure{FailedEnd::Gone, fmt::format("打开失败 {}: {}", path, errno_text(errno))});
    }
    return std::unexpected(StoreFailure{FailedEnd::Source, file_unreadable_why(errno)});
  }
  UniqueFd guard(fd);
  const unsigned slot = pool.slot_of_caller();
  std::uint8_t* buf = buffers.get(slot);
  const std::size_t cap = buffers.bytes();
  auto unread = [](const std::string& error) {
    return std::unexpected(StoreFailure{FailedEnd::Source, fmt::format("文件无法读取：{}", error)});
  };
  auto unstored = [](std::string text) { return std::unexpected(StoreFailure{FailedEnd::Store, std::move(text)}); };

  // Hashed and stored from the same reading of the file, which is the same
  // after it as before: the row names the bytes it holds, with the size and
  // time they had.
  return read_steadily<StoredFile>(fd, path, [&](const ReadTry& t) -> std::expected<std::optional<StoredFile>, StoreFailure> {
    const FileStamp state = file_stamp_of(t.before);
    const auto file_mode = static_cast<std::uint32_t>(t.before.st_mode & 0777);
    const mode_t blob_mode = blob_mode_for(file_mode);
    auto found_now = [&](const Hash32& hash) { return found(hash, state, file_mode, true, t.settled); };
    auto written_now = [&](const Hash32& hash) { return StoredFile{hash, true, true, state, file_mode, t.settled}; };
    // Whether the file is still as it was before the read.
    auto steady = [&]() -> std::expected<bool, StoreFailure> {
      auto same = t.unchanged();
      if (!same) return unread(same.error());
      return *same;
    };
    if (state.size <= cap) {
      // Small: read into the buffer, hashed and written from there.
      auto got = read_up_to(fd, buf, cap);
      if (!got) return unread(got.error());
      if (*got != state.size || !KAVIO_TRY(steady())) return std::nullopt;
      Hash32 hash = blake3_bytes(buf, *got);
      if (store.has(hash)) return found_now(hash);
      auto written = store.write(hash, blob_mode, [&](int out) {
        return write_all(out, std::string_view(reinterpret_cast<const char*>(buf), *got));
      });
      if (!written) return unstored(std::move(written.error()));
      return *written ? written_now(hash) : found_now(hash);
    }
    // Large: hashed in pieces on every thread, then copied by the kernel. The
    // state is looked at again after the copy (or after the hash, when the
    // blob is there), so a file changed in between is read again rather than
    // stored under a name its bytes do not have.
    auto hash = blake3_file(fd, state.size, pool, buffers);
    if (!hash) {
      if (!KAVIO_TRY(steady())) return std::nullopt;  // it shrank meanwhile
      return unread(hash.error());
    }
    if (store.has(*hash)) {
      if (!KAVIO_TRY(steady())) return std::nullopt;
      return found_now(*hash);
    }
    bool changed = false;
    auto written = store.write(*hash, blob_mode, [&](int out) -> std::expected<void, std::string> {
      auto copied = copy_file_bytes(fd, out, state.size, buffers.get(slot), cap);
      const bool same = KAVIO_TRY(t.unchanged());
      if (!same) {
        changed = true;
        return std::unexpected(std::string("文件在备份时被改动"));
      }
      return copied;
    });
    if (changed) return std::nullopt;
    if (!written) return unstored(std::move(written.error()));
    return *written ? written_now(*hash) : found_now(*hash);
  });
}

}  // namespace kavio
