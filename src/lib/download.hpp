#pragma once
// Downloads that end up as a file the user sees (a generated picture, a video):
// the one place that checks what actually came back. A server that answers an
// error page, a JSON error or anything else than the kind of file asked for
// never leaves a file behind that merely carries the right name.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kavio {

enum class DownloadKind {
  Image,  // PNG, JPEG, WebP or GIF by its first bytes
  Video,  // a video container by its first bytes, or a video content type
          // whose bytes do not begin like a text document
};

struct DownloadRequest {
  std::string url;
  // Written only when the download is whole and of the right kind: the bytes
  // arrive in a private sibling first and are renamed into place (mode 0644).
  std::filesystem::path target;
  DownloadKind kind = DownloadKind::Image;
  int max_seconds = 60;
  // At least this many bytes, or the download counts as failed.
  std::uintmax_t min_bytes = 1;
  // Header lines that must not show on a command line (a key); they reach
  // curl through a private file.
  std::vector<std::string> headers;
};

struct DownloadFailure {
  enum class Stage {
    Transport,  // curl failed: `detail` holds its error text
    NoReply,    // curl ended without telling what the server answered
    Rejected,   // the server answered, but not with a whole file of the kind asked for
    Store,      // the file came whole but could not be put in place: `detail` says why
  };
  Stage stage = Stage::Transport;
  std::string detail;
  std::string status;        // the HTTP status as curl reported it ("404"); Rejected only
  std::string content_type;  // as the server sent it; Rejected only
  std::string body;          // the start of what came instead (at most 64 KiB); Rejected only

  // One line for a log or an error text.
  std::string describe() const;
};

// Downloads `request.url` into `request.target` through run_curl (redirects
// followed). Success only for a 2xx status, at least `min_bytes` and bytes of
// the kind asked for; otherwise nothing is left at the target's place and the
// target keeps what it held before.
std::expected<void, DownloadFailure> download_file(const DownloadRequest& request);

// Whether a file whose first bytes are `head`, sent with `content_type`, is of
// the kind asked for.
bool download_looks_like(DownloadKind kind, std::string_view head, std::string_view content_type);

}  // namespace kavio
