#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "device/device.hpp"
#include "diagnostics/diagnostics.hpp"
#include "lib/curl.hpp"
#include "lib/json.hpp"
#include "lib/redact.hpp"
#include "lib/try.hpp"
#include "lib/version.hpp"
#include "lib/text.hpp"
#include "metrics/store.hpp"
#include "platform/atomic_file.hpp"
#include "platform/thread.hpp"
#include "providers/user_providers.hpp"

namespace kavio {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSummaryLimit = 160;
constexpr std::size_t kDetailLimit = 6144;

std::optional<std::string> stored_device_key() {
  auto text = read_file(device_json_path());
  if (!text) return std::nullopt;
  if (auto parsed = parse_json(*text); parsed && parsed->is_object() && parsed->contains("key") &&
                                       (*parsed)["key"].is_string())
    return (*parsed)["key"].get<std::string>();
  return read_quoted_field(*text, "key");
}

// A report file of its own: created exclusively, mode 0600, unguessable name.
std::expected<fs::path, std::string> write_private_temp(const std::string& content) {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  std::string pattern = (dir / fmt::format("kavio-bug-{}-XXXXXX.json", ::getpid())).string();
  int fd = ::mkstemps(pattern.data(), 5);
  if (fd < 0) return std::unexpected(fmt::format("创建报告临时文件失败: {}", std::strerror(errno)));
  ::fchmod(fd, 0600);
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      ::close(fd);
      ::unlink(pattern.c_str());
      return std::unexpected(fmt::format("写报告临时文件失败: {}", std::strerror(err)));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return fs::path(pattern);
}

std::mutex uploads_mutex;
std::condition_variable uploads_done;
std::size_t uploads_running = 0;

}  // namespace

std::string redact_report_text(std::string_view text) {
  SecretMask mask(secret_environment_values());
  if (auto key = stored_device_key()) mask.add(*key);
  for (const auto& p : load_user_providers()) {
    if (!p.api_key.empty()) mask.add(p.api_key);
  }
  return redact_text(mask.apply(text));
}

std::string device_tag() {
  auto key = stored_device_key();
  if (!key) return "unknown";
  return truncate_chars(*key, 12);
}

std::vector<std::string> bug_report_endpoints() {
  return {"https://zeplon.cn/kavio/bug", "https://api2.zeplon.cn/kavio/bug", "https://www.kavio.ai/api/bug",
          "https://kavio-ai.pages.dev/api/bug"};
}

std::expected<void, std::string> upload_bug_report(const BugReport& report) {
  // Members in byte order of their names.
  json body = {{"app", "kavio-mini"},
               {"detail", redact_report_text(report.detail)},
               {"device", device_tag()},
               {"kind", redact_report_text(report.kind)},
               {"os", "linux"},
               {"shots", report.shots},
               {"summary", redact_report_text(report.summary)},
               {"version", kAppVersion}};
  auto file = write_private_temp(json_compact(body));
  KAVIO_TRY_CHECK(file);
  std::string last_error;
  bool delivered = false;
  for (const auto& url : bug_report_endpoints()) {
    auto r = run_curl({"-sS", "-m", "15", "-X", "POST", "-H", "Content-Type: application/json", "-H",
                       fmt::format("x-kavio-version: {}", kAppVersion), "--data", "@" + file->string(), url});
    if (r) {
      delivered = true;
      break;
    }
    last_error = r.error();
  }
  std::error_code ec;
  fs::remove(*file, ec);
  if (delivered) return {};
  return std::unexpected(last_error);
}

bool automatic_reports_enabled() {
  auto consent = read_consent();
  return !consent || consent->upload || !consent->asked;
}

void report_error(const std::string& kind, const std::string& summary, const std::string& detail) {
  // Masked whole, then cut: a key that the cut went through would be left too
  // short to be known, and its first characters would be kept and sent.
  const std::string cut_summary = truncate_text(redact_report_text(summary), kSummaryLimit);
  const std::string cut_detail = truncate_text(redact_report_text(detail), kDetailLimit);
  record_error_event(kind, cut_summary);
  if (!automatic_reports_enabled()) return;
  {
    std::lock_guard lock(uploads_mutex);
    ++uploads_running;
  }
  auto finish = [] {
    std::lock_guard lock(uploads_mutex);
    --uploads_running;
    uploads_done.notify_all();
  };
  try {
    spawn_detached_thread("bug-report", [kind, cut_summary, cut_detail, finish] {
      (void)upload_bug_report({kind, cut_summary, cut_detail, {}});
      finish();
    });
  } catch (...) {
    finish();
  }
}

void wait_for_report_uploads() {
  std::unique_lock lock(uploads_mutex);
  uploads_done.wait(lock, [] { return uploads_running == 0; });
}

}  // namespace kavio
