#include <fmt/format.h>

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
  // The body goes to curl through a private file of the keyed-request path:
  // removed when curl ends, and by the next request when this process ended
  // mid-upload, so no report stays behind in the temporary folder.
  const CurlSecrets request{{"Content-Type: application/json", fmt::format("x-kavio-version: {}", kAppVersion)},
                            json_compact(body)};
  std::string last_error;
  bool delivered = false;
  for (const auto& url : bug_report_endpoints()) {
    auto r = run_curl_with_headers({"-sS", "-m", "15", url}, request);
    if (r) {
      delivered = true;
      break;
    }
    last_error = r.error();
  }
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
