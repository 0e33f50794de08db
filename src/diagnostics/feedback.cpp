/*
 * Takes feedback from the user, with optional pasted screenshots and diagnostics, and sends it as
 * a bug report. save_feedback_shot decodes an image and stores it locally under a name not yet in
 * use. submit_feedback has build_feedback_report compose a masked summary and detail, then hands
 * them to upload_bug_report together with the image data.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "diagnostics/diagnostics.hpp"
#include "image/image.hpp"
#include "lib/home.hpp"
#include "lib/text.hpp"
#include "lib/try.hpp"
#include "platform/fd.hpp"

namespace kavio {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSummaryMaxBytes = 160;
constexpr std::size_t kDetailMaxBytes = 10240;

// Any other image type is stored with the png extension, so the name does not prove the format.
std::string_view extension_for(std::string_view mime) {
  if (mime == "image/jpeg") return "jpg";
  if (mime == "image/gif") return "gif";
  if (mime == "image/webp") return "webp";
  return "png";
}

std::uint64_t now_millis() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // A clock set before 1970 gives a negative count, which would turn into a huge number when
  // converted to unsigned.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Claims the name by creating the file exclusively: two pastes in the same
// millisecond, even from two processes, never write into one file.
std::expected<fs::path, std::string> create_shot_file(const fs::path& dir, std::uint64_t ms, std::string_view ext,
                                                      const std::string& bytes) {
  for (std::uint64_t n = 0;; ++n) {
    const fs::path path =
        dir / (n == 0 ? fmt::format("shot-{}.{}", ms, ext) : fmt::format("shot-{}-{}.{}", ms, n, ext));
    // Mode 0600 keeps the screenshot readable by its owner only, and O_CLOEXEC keeps the
    // descriptor out of programs started meanwhile.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      // Only a taken name leads to another try: after shot-1700.png comes shot-1700-1.png, then
      // shot-1700-2.png. Other errors, such as a missing folder, would repeat forever and are
      // returned.
      if (errno == EEXIST) continue;
      return std::unexpected(fmt::format("保存截图失败：{}", std::strerror(errno)));
    }
    auto written = write_all(fd, bytes);
    // The descriptor is closed whether or not the write succeeded, and the result counts because
    // some file systems report a write error only here. Either failure removes the partial file.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
      const std::string why = written ? std::string(std::strerror(errno)) : written.error();
      ::unlink(path.c_str());
      return std::unexpected(fmt::format("保存截图失败：{}", why));
    }
    return path;
  }
}

}  // namespace

fs::path feedback_dir() { return kavio_home_dir() / "feedback"; }

std::expected<fs::path, std::string> save_feedback_shot(std::string_view data_url, std::uint64_t now_ms) {
  constexpr std::string_view marker = ";base64,";
  if (!data_url.starts_with("data:")) return std::unexpected(std::string("不是有效的图片数据"));
  const std::string_view rest = data_url.substr(5);
  // For "data:image/png;base64,AAAA" the marker is found at 9 in rest, so the type is "image/png"
  // and the data starts at 9 + 8 = 17.
  const auto at = rest.find(marker);
  if (at == std::string_view::npos) return std::unexpected(std::string("不是有效的图片数据"));
  const std::string_view mime = rest.substr(0, at);
  if (!mime.starts_with("image/")) return std::unexpected(std::string("只支持粘贴图片"));
  auto bytes = decode_base64_lenient(rest.substr(at + marker.size()));
  if (!bytes) return std::unexpected(std::string("图片数据损坏（非法 base64）"));
  if (bytes->empty()) return std::unexpected(std::string("图片数据为空"));
  // The limit applies to the decoded bytes, not to the longer base64 text; an image of exactly
  // 10485760 bytes is accepted.
  if (bytes->size() > kFeedbackShotMaxBytes) return std::unexpected(std::string("图片太大（超过 10MB），请压缩后再试"));
  const fs::path dir = feedback_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("建截图目录失败：{}", ec.message()));
  return create_shot_file(dir, now_ms ? now_ms : now_millis(), extension_for(mime), *bytes);
}

std::expected<FeedbackReport, std::string> build_feedback_report(const std::string& message, bool include_diagnostics,
                                                                 const std::vector<std::string>& shots) {
  const std::string_view trimmed = trim_unicode(message);
  if (trimmed.empty()) return std::unexpected(std::string("请先写一句你遇到的问题或建议"));
  // Masking comes before any cutting, so the filter sees whole keys and addresses and not halves
  // it might fail to recognise.
  const std::string m = redact_report_text(trimmed);

  std::string_view first = m;
  if (auto nl = first.find('\n'); nl != std::string_view::npos) first = first.substr(0, nl);
  // Text with Windows line ends leaves a carriage return after the split at the newline.
  if (first.ends_with('\r')) first.remove_suffix(1);
  std::string summary = m.empty() ? std::string("用户反馈") : std::string(first);
  if (summary.size() > kSummaryMaxBytes) summary = fmt::format("{}…", truncate_chars(summary, kSummaryMaxBytes - 1));

  std::string detail = fmt::format("【用户反馈】\n{}\n", m);
  if (!shots.empty()) {
    detail += fmt::format("\n【用户附了 {} 张截图（在客户机本地，需要时请向用户索取）】\n", shots.size());
    for (const auto& path : shots) detail += fmt::format("- {}\n", redact_report_text(path));
  }
  // Added last, after the user's own words and the screenshot list; the length limit below applies
  // to all of it together.
  if (include_diagnostics) detail += "\n" + build_diagnostics_text();
  return FeedbackReport{std::move(summary), truncate_text(detail, kDetailMaxBytes)};
}

std::expected<std::string, std::string> submit_feedback(const std::string& message, bool include_diagnostics,
                                                        const std::vector<std::string>& shots,
                                                        const std::vector<std::string>& shot_data) {
  auto report = build_feedback_report(message, include_diagnostics, shots);
  KAVIO_TRY_CHECK(report);
  // shots only names the stored files in the detail text; the images themselves travel in
  // shot_data.
  auto sent = upload_bug_report({"user_feedback", report->summary, report->detail, shot_data});
  if (!sent) return std::unexpected(fmt::format("提交失败（网络不通？可改用邮件反馈）：{}", sent.error()));
  return std::string("反馈已提交，谢谢！我们会尽快查看。");
}

}  // namespace kavio
