#pragma once
// The blobs folder as one snapshot run sees it while it holds the machine
// folder's lock: what was there when the run began, what the run has written,
// and the writing itself, from any number of threads at once.
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstring>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "backup/backup.hpp"
#include "backup/blake3_tree.hpp"

namespace kavio {

class WorkPool;

struct Hash32Hasher {
  std::size_t operator()(const Hash32& h) const noexcept {
    std::size_t v;
    std::memcpy(&v, h.data(), sizeof v);
    return v;
  }
};

// A blob is readable by others only when its file was: a 0600 file (a key, a
// token) never becomes a 0644 copy on the drive.
mode_t blob_mode_for(std::uint32_t file_mode);

// The step that moves a blob's temporary onto its name unless something has
// that name: renameat2 with RENAME_NOREPLACE within one folder, -1 with errno
// on failure. A test may stand in the answers of a file system that cannot
// refuse to replace, or of one that fails; nothing: the kernel's. Returns the
// previous stand-in.
using BlobRenameStep = int (*)(int dirfd, const char* from, const char* to);
BlobRenameStep set_blob_rename_for_tests(BlobRenameStep step);

class BlobStore {
 public:
  // Lists `blobs_dir` (which must exist), its prefix folders on the pool's
  // threads when there is one. Temporaries there are leftovers of runs that
  // were killed (every run holds the lock) and are removed.
  explicit BlobStore(std::filesystem::path blobs_dir, WorkPool* pool = nullptr);
  ~BlobStore();
  BlobStore(const BlobStore&) = delete;
  BlobStore& operator=(const BlobStore&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

  // Present when the run began, or written by it since.
  bool has(const Hash32& hash) const;

  // Writes the blob through `fill` (given the open temporary) unless it is
  // present; true when this call put it in place, onto a name nothing had
  // (a blob the listing missed is never this run's). A failed fill leaves
  // nothing.
  using Fill = std::function<std::expected<void, std::string>(int fd)>;
  std::expected<bool, std::string> write(const Hash32& hash, mode_t mode, const Fill& fill);

  // Takes away the access of others from a blob that is there (errors ignored:
  // a drive without permissions has none to take).
  void make_private(const Hash32& hash);

  // Every blob written so far, and its folder's entry, reaches the drive
  // (nothing to do when the run moved none into place).
  std::expected<void, std::string> sync();

  std::size_t written_count() const { return written_count_.load(); }

  // Takes away every blob this run put in place (none other): a run that
  // cannot write its manifest leaves the store as it found it. How many went.
  std::size_t remove_written();

  // For the retention pass: the blobs listed at the start and written since,
  // and the other names found in prefix folders.
  std::vector<Hash32> all_blobs() const;
  const std::vector<std::filesystem::path>& other_names() const { return others_; }

 private:
  int prefix_fd(std::uint8_t prefix, bool create);

  std::filesystem::path dir_;
  std::vector<Hash32> listed_;  // sorted
  std::vector<std::filesystem::path> others_;
  std::array<std::atomic<int>, 256> prefix_fds_;
  std::mutex open_mutex_;
  struct Shard {
    mutable std::mutex mutex;
    std::unordered_set<Hash32, Hash32Hasher> hashes;
  };
  std::array<Shard, 64> written_;
  std::atomic<std::size_t> written_count_{0};
  std::atomic<bool> maybe_written_{false};  // a failed move found its name taken
  std::mutex placed_mutex_;
  std::vector<Hash32> placed_;  // put in place by this run
};

// One file into the store: the cached hash when it still names a blob,
// otherwise the content is read once (into the thread's buffer, or for a file
// larger than that in pieces on every thread of the pool), hashed and written.
// The size, time, identity and mode the row and the cache get are those of
// the opened file, the same after the read as before it (a file changed
// meanwhile is read again, at most three times); with a cached hash, those it
// was made in (and `mode`, the walk's). A file that is private then gets a
// private blob. Tests may stop before the opening ("snapshot.open-<file
// name>") and before each read ("snapshot.read-<file name>-<try>").
struct StoredFile {
  Hash32 hash{};
  bool new_blob = false;
  bool hashed = false;  // read now: the cache may learn the hash
  FileStamp state;      // of the file whose bytes the blob holds
  std::uint32_t mode = 0;  // its permission bits then
  // The file system's clock had passed its change time before the read, so
  // a later change cannot leave its state as it is: the cache may keep it.
  bool settled = false;
};
// Which end a file failed at: the file was gone by the time it was opened
// (nothing to take), the user's file could not be read (not readable, not a
// regular file any more, never still), or the store could not take it (no
// room, a write error). The last two make a snapshot incomplete. A large file
// is copied by the kernel from one end to the other in one call, whose
// failure names no end: it counts as the store's, so that a restore keeps the
// live file.
enum class FailedEnd { Gone, Source, Store };
struct StoreFailure {
  FailedEnd end = FailedEnd::Source;
  // Gone: "打开失败 <path>: <error>"; Source: why, in the user's words, without
  // the path; Store: the blob's texts.
  std::string text;
};
std::expected<StoredFile, StoreFailure> store_file(BlobStore& store, const std::string& path, std::uint32_t mode,
                                                  const CachedHash* cached, WorkPool& pool, SlotBuffers& buffers);

// Why an entry cannot be taken, in the user's words: a folder or an entry
// that cannot be read (the system's error number), a file that cannot, what
// an entry is when it is no regular file (its mode), a file that kept
// changing while it was read.
std::string folder_unreadable_why(int err);
std::string unreadable_why(int err);
std::string file_unreadable_why(int err);
std::string not_a_file_why(unsigned mode);
inline constexpr std::string_view kKeptChangingWhy = "文件在备份时一直在被改动，没能读到前后一致的一份";

// The retention pass of a run that has just written `manifest`, naming the
// blobs `referenced` (sorted), with the blobs folder as the run knows it;
// `complete` when that manifest lacks nothing.
std::optional<std::string> prune_after_run(const std::filesystem::path& machine_dir,
                                           const std::filesystem::path& manifest,
                                           const std::vector<Hash32>& referenced, const BlobStore& store,
                                           bool complete);

// Shared with restore: a source file opened for reading (no link followed, no
// access time touched where allowed), -1 with errno on failure; a read until
// the end or until `cap` bytes; `len` bytes copied from offset 0 of `in` to
// `out` by the kernel (through `buf` where it cannot).
int open_for_reading(const char* path);
std::expected<std::size_t, std::string> read_up_to(int fd, std::uint8_t* buf, std::size_t cap);
std::expected<void, std::string> copy_file_bytes(int in, int out, std::uint64_t len, std::uint8_t* buf,
                                                 std::size_t buf_size);

// The size of each thread's buffer, and of the pieces a large file is hashed in.
inline constexpr std::size_t kSnapshotBufferBytes = 1 << 20;

}  // namespace kavio
