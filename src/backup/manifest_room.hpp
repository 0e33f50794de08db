#pragma once
// Room on the drive for a snapshot's manifest, taken before the blobs fill
// it: a drive that runs out of room still has the manifest's, so the run keeps
// what it stored and says what it lacks, instead of leaving blobs no manifest
// names. The room is a temporary beside the manifest, grown as the run learns
// what the manifest will list, then written over and renamed into place.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "backup/backup.hpp"

namespace kavio {

// A lacking entry's error as the manifest keeps it: its end (the system's
// reason) in at most kLackingErrorBytes after "…", control characters made
// blanks, so that its room is known before it is.
inline constexpr std::uint64_t kLackingErrorBytes = 200;
std::string lacking_error(std::string_view text);

// Upper bounds of what the parts of a manifest take, from the writer's own
// formatting: the document around the sources; one source (its app entry and
// its first lacking entry); each further lacking entry of a source, with its
// error as given; one file listed in full (exact, whatever its hash); one
// file named in a lacking list.
std::uint64_t manifest_head_bytes(const ManifestHead& head);
std::uint64_t manifest_source_bytes(std::string_view name, std::string_view label, std::string_view root);
std::uint64_t manifest_lacking_bytes(std::string_view name, std::string_view label, std::string_view root,
                                    std::string_view error);
std::uint64_t manifest_file_bytes(const ManifestFileFields& file);
std::uint64_t manifest_listed_bytes(std::string_view rel);

class ManifestRoom {
 public:
  // A temporary beside `manifest`, named as the atomic writes name theirs, so
  // that what a killed run leaves is taken away by the next.
  static std::expected<std::unique_ptr<ManifestRoom>, std::string> open(const std::filesystem::path& manifest);
  ~ManifestRoom();
  ManifestRoom(const ManifestRoom&) = delete;
  ManifestRoom& operator=(const ManifestRoom&) = delete;

  // What went wrong: the system's message; `no_room` tells a full drive.
  struct Failure {
    std::string text;
    bool no_room = false;
  };

  // Takes `bytes` more of the drive now (nothing taken on a failure). Any
  // thread.
  std::expected<void, Failure> reserve(std::uint64_t bytes);
  // The same for one row of many: the drive is taken in larger steps, so
  // that most rows cost no call.
  bool promise(std::uint64_t bytes);
  std::uint64_t reserved() const;
  // What the reservations and promises asked for in all: the text fits in it.
  std::uint64_t taken() const;

  // `text` over the room, the rest given back, flushed and renamed onto the
  // manifest.
  std::expected<void, Failure> commit(std::string_view text);

 private:
  ManifestRoom(std::filesystem::path temporary, std::filesystem::path manifest, int fd);
  std::expected<void, int> grow_to(std::uint64_t size);  // under mutex_

  std::filesystem::path temporary_;
  std::filesystem::path manifest_;
  int fd_ = -1;
  bool committed_ = false;
  mutable std::mutex mutex_;
  std::uint64_t allocated_ = 0;
  std::uint64_t taken_ = 0;
};

// Whether a system error number means the drive is full.
bool is_no_room(int err);

}  // namespace kavio
