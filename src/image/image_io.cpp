// Base64 both ways, unique temporary files, and saving through the native
// save dialog: the small pieces the picture and video commands share.
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "image/image.hpp"
#include "lib/try.hpp"
#include "platform/atomic_file.hpp"
#include "platform/desktop_bridge.hpp"
#include "platform/fd.hpp"
#include "platform/save_dialog.hpp"

namespace kavio {

namespace fs = std::filesystem;

// Turns base64 text into bytes, puts bytes into uniquely named temporary files, and writes results
// to a path the user picks in the save dialog. data_url_payload strips what stands before the
// base64, so its result can go straight to the decoder. Both export functions get their path from
// ask_save_path and keep three outcomes apart: an error text, an empty optional after a cancel,
// and the written path. They differ in their source: one copies an existing file, the other writes
// bytes from memory.
std::expected<std::string, std::string> decode_base64_lenient(std::string_view text, Base64Alphabet alphabet) {
  auto bytes = base64_decode_lenient(text, alphabet == Base64Alphabet::StandardOrUrlSafe);
  if (!bytes) return std::unexpected(std::string("图片数据编码异常"));
  return std::move(*bytes);
}

// Cuts after the last comma, so "data:image/png;base64,QUJD" gives "QUJD", and text without a
// comma comes back whole. The result is a view into the caller's text and must not outlive it.
std::string_view data_url_payload(std::string_view text) {
  auto comma = text.rfind(',');
  return comma == std::string_view::npos ? text : text.substr(comma + 1);
}

std::expected<fs::path, std::string> write_unique_temp_file(std::string_view prefix, std::string_view suffix,
                                                            std::string_view content,
                                                            const std::optional<fs::path>& folder) {
  std::error_code ec;
  fs::path dir = folder ? *folder : fs::temp_directory_path(ec);
  // Only the lookup of the temporary directory can set ec, so a folder given by the caller is
  // never swapped for /tmp.
  if (ec) dir = "/tmp";
  std::string tmpl = (dir / (std::string(prefix) + "XXXXXX" + std::string(suffix))).string();
  // mkstemps creates the file and replaces the six X's inside tmpl itself, so tmpl holds the real
  // name from here on. The suffix length tells it where the X's end: with ".png" it skips the last
  // 4 characters.
  int fd = ::mkstemps(tmpl.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  UniqueFd owned(fd);
  if (auto written = write_all(fd, content); !written) {
    // A half-written file is removed here; after a success the file stays, and deleting it is up
    // to the caller.
    fs::remove(tmpl, ec);
    return std::unexpected(written.error());
  }
  return fs::path(tmpl);
}

namespace {

// The dialog's answer as a path to write: nothing when cancelled.
std::expected<std::optional<fs::path>, std::string> ask_save_path(const std::string& default_name,
                                                                  const std::string& filter_name,
                                                                  const std::string& extension) {
  auto chosen = choose_save_location({default_name, filter_name, extension});
  if (!chosen) return std::unexpected("路径无效: " + chosen.error());
  if (!*chosen) return std::optional<fs::path>();
  const std::string& location = **chosen;
  if (location.empty() || location.front() != '/') {
    return std::unexpected("路径无效: 不是本机文件路径：" + location);
  }
  return std::optional<fs::path>(fs::path(location));
}

}  // namespace

std::expected<std::optional<std::string>, std::string> export_with_dialog(const std::string& default_name,
                                                                         const std::string& filter_name,
                                                                         const std::string& extension,
                                                                         const fs::path& source) {
  auto target = ask_save_path(default_name, filter_name, extension);
  KAVIO_TRY_CHECK(target);
  if (!*target) return std::optional<std::string>();
  std::error_code ec;
  // Without overwrite_existing the copy would fail whenever the chosen file already exists.
  fs::copy_file(source, **target, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected("导出失败: " + ec.message());
  return std::optional<std::string>((*target)->string());
}

std::expected<std::optional<std::string>, std::string> export_bytes_with_dialog(const std::string& default_name,
                                                                               const std::string& filter_name,
                                                                               const std::string& extension,
                                                                               std::string_view bytes) {
  auto target = ask_save_path(default_name, filter_name, extension);
  KAVIO_TRY_CHECK(target);
  if (!*target) return std::optional<std::string>();
  std::error_code ec;
  // ec needs no check of its own: when the lookup fails, is_directory answers false and the export
  // ends here.
  if (!fs::is_directory((*target)->parent_path(), ec)) {
    return std::unexpected("导出失败: " + std::make_error_code(std::errc::no_such_file_or_directory).message());
  }
  if (auto written = write_file_atomic(**target, bytes); !written) return std::unexpected("导出失败: " + written.error());
  return std::optional<std::string>((*target)->string());
}

}  // namespace kavio
