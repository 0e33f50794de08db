// The content-addressed store: machine folder name, hashing with the cache,
// blobs and the manifest formats.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <blake3.h>
#include <fmt/format.h>

#include "backup/backup.hpp"
#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"
#include "platform/host_name.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 1024 * 1024;
// Files up to this size are held in memory between hashing and the blob write,
// so their bytes are read once; larger ones are copied by the kernel afterwards.
constexpr std::uint64_t kInMemoryLimit = 64ull * 1024 * 1024;

std::string errno_text(int err) { return std::strerror(err); }

std::string hex_digest(blake3_hasher& hasher) {
  std::uint8_t out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, out, BLAKE3_OUT_LEN);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(BLAKE3_OUT_LEN * 2, '0');
  for (std::size_t i = 0; i < BLAKE3_OUT_LEN; ++i) {
    hex[2 * i] = kHex[out[i] >> 4];
    hex[2 * i + 1] = kHex[out[i] & 15];
  }
  return hex;
}

// Reads the whole file through BLAKE3, keeping the bytes in `keep` when given.
std::expected<std::string, std::string> hash_fd(int fd, const fs::path& path, std::string* keep) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  std::string chunk(kChunk, '\0');
  for (;;) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("读取失败 {}: {}", path.string(), errno_text(errno)));
    }
    if (n == 0) break;
    blake3_hasher_update(&hasher, chunk.data(), static_cast<std::size_t>(n));
    if (keep) keep->append(chunk.data(), static_cast<std::size_t>(n));
  }
  return hex_digest(hasher);
}

std::expected<UniqueFd, std::string> open_for_hash(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(fmt::format("打开失败 {}: {}", path.string(), errno_text(errno)));
  return UniqueFd(fd);
}

bool exists_no_follow(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Copies an open file to `out` with copy_file_range (falling back to read/write).
std::expected<void, std::string> copy_fd(int in, int out) {
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) return {};
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      return std::unexpected(errno_text(errno));
    }
    break;
  }
  std::string chunk(kChunk, '\0');
  for (;;) {
    ssize_t n = ::read(in, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (n == 0) return {};
    if (auto w = write_all(out, std::string_view(chunk.data(), static_cast<std::size_t>(n))); !w) return w;
  }
}

// The blob steps once the content's source is known: a parent folder, a
// temporary sibling filled by `fill`, a rename onto the final name.
std::expected<bool, std::string> place_blob(const fs::path& blobs_dir, std::string_view hash,
                                            const std::function<std::expected<void, std::string>(int fd)>& fill) {
  fs::path target = blob_path(blobs_dir, hash);
  if (exists_no_follow(target)) return false;
  fs::path parent = target.parent_path();
  if (parent.empty()) return std::unexpected(fmt::format("blob 路径无父目录: {}", target.string()));
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(fmt::format("建 blob 目录失败 {}: {}", parent.string(), ec.message()));
  fs::path tmp = parent / fmt::format("{}.{}.tmp", hash, wall_clock_ms());
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return std::unexpected(fmt::format("写 blob 失败 {}: {}", tmp.string(), errno_text(errno)));
  UniqueFd guard(out);
  if (auto filled = fill(out); !filled) {
    return std::unexpected(fmt::format("写 blob 失败 {}: {}", tmp.string(), filled.error()));
  }
  guard = UniqueFd();
  if (std::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    fs::remove(tmp, ec);
    if (exists_no_follow(target)) return true;
    return std::unexpected(fmt::format("blob 落位失败 {}: {}", target.string(), errno_text(err)));
  }
  return true;
}

}  // namespace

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

std::string blake3_hex(std::string_view bytes) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  return hex_digest(hasher);
}

std::expected<std::string, std::string> hash_file_blake3(const fs::path& path, std::uint64_t size,
                                                         std::int64_t mtime, FilesCache& cache) {
  std::string key = path.string();
  if (auto it = cache.find(key); it != cache.end() && it->second.size == size && it->second.mtime == mtime) {
    return it->second.hash;
  }
  auto fd = open_for_hash(path);
  if (!fd) return std::unexpected(fd.error());
  auto hash = hash_fd(fd->get(), path, nullptr);
  if (!hash) return hash;
  cache[key] = CachedHash{size, mtime, *hash};
  return hash;
}

BlobNames list_blobs(const fs::path& blobs_dir) {
  BlobNames names;
  std::error_code ec;
  for (fs::directory_iterator prefixes(blobs_dir, ec), end; !ec && prefixes != end; prefixes.increment(ec)) {
    std::error_code dir_ec;
    if (!prefixes->is_directory(dir_ec)) continue;
    for (fs::directory_iterator blobs(prefixes->path(), dir_ec), last; !dir_ec && blobs != last;
         blobs.increment(dir_ec)) {
      std::string name = blobs->path().filename().string();
      if (!name.ends_with(".tmp")) names.insert(std::move(name));
    }
  }
  return names;
}

fs::path blob_path(const fs::path& blobs_dir, std::string_view hash) {
  return blobs_dir / std::string(hash.substr(0, 2)) / std::string(hash);
}

std::expected<bool, std::string> store_blob(const fs::path& blobs_dir, std::string_view hash,
                                            const fs::path& source) {
  return place_blob(blobs_dir, hash, [&](int out) -> std::expected<void, std::string> {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return std::unexpected(errno_text(errno));
    UniqueFd guard(in);
    return copy_fd(in, out);
  });
}

std::expected<StoredFile, std::string> hash_and_store(const fs::path& blobs_dir, const fs::path& path,
                                                      std::uint64_t size, std::int64_t mtime, FilesCache& cache,
                                                      const BlobNames* present) {
  std::string key = path.string();
  // A cached hash is trusted only while its blob is there; a blob that has to
  // be written again is named by what is read now, never by the cache.
  if (auto it = cache.find(key); it != cache.end() && it->second.size == size && it->second.mtime == mtime &&
                                 (present ? present->contains(it->second.hash)
                                          : exists_no_follow(blob_path(blobs_dir, it->second.hash)))) {
    return StoredFile{it->second.hash, false};
  }
  auto fd = open_for_hash(path);
  if (!fd) return std::unexpected(fd.error());
  std::string bytes;
  bool in_memory = size <= kInMemoryLimit;
  if (in_memory) bytes.reserve(static_cast<std::size_t>(size));
  auto hash = hash_fd(fd->get(), path, in_memory ? &bytes : nullptr);
  if (!hash) return std::unexpected(hash.error());
  cache[key] = CachedHash{size, mtime, *hash};
  std::expected<bool, std::string> stored =
      in_memory ? place_blob(blobs_dir, *hash, [&](int out) { return write_all(out, bytes); })
                : place_blob(blobs_dir, *hash, [&](int out) -> std::expected<void, std::string> {
                    if (::lseek(fd->get(), 0, SEEK_SET) != 0) return std::unexpected(errno_text(errno));
                    return copy_fd(fd->get(), out);
                  });
  if (!stored) return std::unexpected(stored.error());
  return StoredFile{*hash, *stored};
}

}  // namespace kavio
