#pragma once
// Fetching and unpacking the portable runtimes' archives: a download that is
// only accepted after its size and checksum were checked (with a cache-busting
// query on later passes and the maker's own copy as a fallback), a private
// download place per run, clearing a half-unpacked runtime folder, unpacking
// that refuses to write outside its folder, and the PATH line in the user's
// shell start file.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kavio {

// Progress lines: a phase ("out") and a line.
using ArchiveSink = std::function<void(std::string_view phase, std::string_view line)>;

// A downloaded archive holding fewer bytes than this is refused.
inline constexpr std::uint64_t MIN_DOWNLOAD_BYTES = 5'000'000;
// The query key a retried download carries.
inline constexpr std::string_view CACHE_BUSTER_KEY = "kvcb";

// Pass 0: the URL itself; pass n > 0: the URL with "kvcb=n" added to its query.
std::string with_cache_buster(std::string_view url, unsigned pass);

// SHA-256 of the bytes as 64 lower-case hex digits.
std::expected<std::string, std::string> digest_hex(std::string_view bytes);

// At least `min_bytes`, and (when `expected_sha256` is not blank) its
// SHA-256 equal to the trimmed expected text.
std::expected<void, std::string> verify_download(const std::filesystem::path& file,
                                                 std::string_view expected_sha256,
                                                 std::uint64_t min_bytes = MIN_DOWNLOAD_BYTES);

// Fetches `url` into `destination` with curl and verifies it; on failure, and
// when `fallback_base` is an https:// address, fetches the same file name from
// there. A file that failed is removed, so nothing unverified stays behind.
std::expected<void, std::string> download_verified(const std::string& url,
                                                   const std::filesystem::path& destination,
                                                   const std::optional<std::string>& fallback_base,
                                                   std::string_view expected_sha256, unsigned pass,
                                                   const ArchiveSink& sink);

// A download place of this run's own: a fresh folder (mode 0700, unguessable
// name) in the system's temporary folder, holding `file_name`. Two runs, or two
// downloads at once, never share a file, and a stale or planted file of the
// same name is never picked up. The folder and what is in it are removed when
// the object goes away.
class DownloadSlot {
 public:
  static std::expected<DownloadSlot, std::string> create(std::string_view file_name);
  DownloadSlot(DownloadSlot&& other) noexcept;
  DownloadSlot& operator=(DownloadSlot&& other) noexcept;
  DownloadSlot(const DownloadSlot&) = delete;
  DownloadSlot& operator=(const DownloadSlot&) = delete;
  ~DownloadSlot();

  // Where the archive goes: <folder>/<file_name>.
  const std::filesystem::path& path() const { return file_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  DownloadSlot(std::filesystem::path folder, std::filesystem::path file)
      : folder_(std::move(folder)), file_(std::move(file)) {}
  std::filesystem::path folder_;
  std::filesystem::path file_;
};

// Removes a folder (four tries, waiting a little longer each time); when it
// will not go, renames it aside to <name>.broken.N. Reports on the sink only.
void clear_leftover_runtime_dir(const std::filesystem::path& folder, const ArchiveSink& sink);
namespace detail {
// clear_leftover_runtime_dir with the removal and the wait between tries given
// (tests make a folder that will not go without needing a locked one).
void clear_leftover_runtime_dir(const std::filesystem::path& folder, const ArchiveSink& sink,
                                const std::function<bool(const std::filesystem::path&)>& remove_tree,
                                const std::function<void(std::chrono::milliseconds)>& wait);
}  // namespace detail
// The name clear_leftover_runtime_dir moves a folder aside to: its extension
// (the text after the last "." of its name, a leading dot not counting)
// replaced by "broken.N".
std::filesystem::path broken_dir_candidate(const std::filesystem::path& folder, unsigned n);

// Unpacks a tar (plain, gzip or xz) or zip archive into `destination` (created
// when missing), keeping permission bits (without set-id bits), times and
// symbolic links. An entry that would land outside the folder (an absolute
// name, a ".." step, a link leading out of it, or a path through a link) stops
// the unpack with an error, as does a damaged archive: "解压 Node 失败：…".
std::expected<void, std::string> untar_into(const std::filesystem::path& archive,
                                            const std::filesystem::path& destination);

// After a failed unpack: why the archive that was verified (with `verified_size`
// bytes) may have gone or changed since; nothing when it is unchanged in size.
std::optional<std::string> unpack_failure_hint(const std::filesystem::path& archive,
                                               std::uint64_t verified_size);

// The first file named `name` under `folder`, depth first in listing order.
std::optional<std::filesystem::path> find_file_named(const std::filesystem::path& folder,
                                                     std::string_view name);

// Appends the line that puts `folder` first on PATH to the user's shell start
// file (lib/shell_start.hpp), unless that file already holds it.
std::expected<void, std::string> add_dir_to_shell_path(const std::filesystem::path& folder);

}  // namespace kavio
