#include "lib/download.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "lib/curl.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

// What curl writes after the body went to the file: the status and the type.
constexpr std::string_view kMarker = "KVHTTP=";
constexpr std::size_t kKeptBody = 64 * 1024;

// The first `n` bytes of a file ("" when it cannot be read).
std::string read_head(const fs::path& file, std::size_t n) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string bytes(n, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(n));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

bool has_at(std::string_view bytes, std::size_t at, std::string_view what) {
  return bytes.size() >= at + what.size() && bytes.substr(at, what.size()) == what;
}

// A private, empty sibling of the target ("." name ".part-XXXXXX", mode 0600).
std::expected<fs::path, std::string> make_part_file(const fs::path& target) {
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::string tmpl = (folder / ("." + target.filename().string() + ".part-XXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  ::close(fd);
  return fs::path(tmpl);
}

}  // namespace

bool download_looks_like(DownloadKind kind, std::string_view head, std::string_view content_type) {
  switch (kind) {
    case DownloadKind::Image:
      // The bytes decide: picture hosts often send "application/octet-stream".
      return has_at(head, 0, "\x89PNG\r\n\x1a\n") || has_at(head, 0, "\xFF\xD8\xFF") ||
             (has_at(head, 0, "RIFF") && has_at(head, 8, "WEBP")) || has_at(head, 0, "GIF87a") ||
             has_at(head, 0, "GIF89a");
    case DownloadKind::Video: {
      // A container known by its first bytes: MP4/QuickTime, WebM/Matroska,
      // AVI, FLV, Ogg.
      if (has_at(head, 4, "ftyp") || has_at(head, 0, "\x1A\x45\xDF\xA3") ||
          (has_at(head, 0, "RIFF") && has_at(head, 8, "AVI ")) || has_at(head, 0, "FLV") || has_at(head, 0, "OggS")) {
        return true;
      }
      // Any other bytes only when the server calls them a video, and never
      // when they begin like a text document (an error in JSON, HTML or XML).
      const std::string type = ascii_lower(content_type);
      const std::size_t first = head.find_first_not_of(" \t\r\n");
      const bool text_like = first != std::string_view::npos && std::string_view("{[<").find(head[first]) != std::string_view::npos;
      return !text_like && (type.starts_with("video/") || type.find("mp4") != std::string::npos);
    }
  }
  return false;
}

std::string DownloadFailure::describe() const {
  switch (stage) {
    case Stage::Transport:
    case Stage::Store:
      return detail;
    case Stage::NoReply:
      return "curl 没有报告服务器的回应";
    case Stage::Rejected: {
      std::string snippet = truncate_chars(trim_unicode(utf8_lossy(body)), 160);
      return fmt::format("http={} 类型={}{}{}", status, content_type, snippet.empty() ? "" : "：", snippet);
    }
  }
  return detail;
}

std::expected<void, DownloadFailure> download_file(const DownloadRequest& request) {
  auto part = make_part_file(request.target);
  if (!part) return std::unexpected(DownloadFailure{DownloadFailure::Stage::Store, "准备下载文件失败: " + part.error()});
  std::error_code ec;
  auto drop_part = [&] { fs::remove(*part, ec); };

  const std::vector<std::string> args = {"-sS", "-m", std::to_string(request.max_seconds), "-L", "-w",
                                         std::string(kMarker) + "%{http_code};%{content_type}", "-o",
                                         part->string(), request.url};
  auto out = request.headers.empty() ? run_curl(args) : run_curl_with_headers(args, request.headers);
  if (!out) {
    drop_part();
    return std::unexpected(DownloadFailure{DownloadFailure::Stage::Transport, out.error()});
  }
  std::string_view text = *out;
  if (!text.starts_with(kMarker)) {
    drop_part();
    return std::unexpected(DownloadFailure{DownloadFailure::Stage::NoReply});
  }
  text.remove_prefix(kMarker.size());
  std::string status, type;
  if (auto semi = text.find(';'); semi != std::string_view::npos) {
    status = std::string(trim_unicode(text.substr(0, semi)));
    type = std::string(trim_unicode(text.substr(semi + 1)));
  } else {
    status = std::string(trim_unicode(text));
  }

  const std::uintmax_t size = fs::file_size(*part, ec);
  const bool whole = !ec && size > 0 && size >= request.min_bytes;
  const std::string head = read_head(*part, 16);
  if (!status.starts_with('2') || !whole || !download_looks_like(request.kind, head, type)) {
    DownloadFailure failure{DownloadFailure::Stage::Rejected};
    failure.status = status;
    failure.content_type = type;
    failure.body = read_head(*part, kKeptBody);
    drop_part();
    return std::unexpected(std::move(failure));
  }

  // The part was private while it arrived; the finished file is the user's.
  fs::permissions(*part, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                  ec);
  fs::rename(*part, request.target, ec);
  if (ec) {
    std::string reason = ec.message();
    drop_part();
    return std::unexpected(DownloadFailure{DownloadFailure::Stage::Store, "保存下载文件失败: " + reason});
  }
  return {};
}

}  // namespace kavio
