// Text- or picture-to-video through the cloud's asynchronous video endpoint:
// submit, poll until done, failed or timed out, download into the video
// folder, and the user's sentences for what went wrong.
//
// The key travels only in run_curl_with_headers' private files and only to
// the cloud's own API host: a result on any other host is fetched without it.
// A download lands in a temporary sibling and takes the video's name only
// once it is whole.
#include <algorithm>
#include <cctype>
#include <mutex>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "image/image.hpp"
#include "lib/curl.hpp"
#include "lib/download.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "lib/topic_log.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"
#include "media/media.hpp"
#include "platform/atomic_file.hpp"
#include "providers/presets.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The cloud hands out result addresses under this host as well.
constexpr std::string_view kAlternateApiHost = "api.zeplon.com";

// Guards g_timing, which set_video_timing may replace while another thread starts a job.
std::mutex g_timing_mutex;
VideoTiming g_timing;

// Returns a copy, so a job keeps the pacing it started with and the lock is not held while it
// sleeps.
VideoTiming timing() {
  std::lock_guard lock(g_timing_mutex);
  return g_timing;
}

std::string lower(std::string_view text) { return ascii_lower(text); }

bool has(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

bool blank(std::string_view text) { return trim_unicode(text).empty(); }

// The text trimmed; longer than n characters: its first n and "…".
std::string shorten_video_text(std::string_view text, std::size_t n) {
  std::string_view t = trim_unicode(text);
  std::string cut = truncate_chars(t, n);
  // truncate_chars counts characters, while the sizes compared here are in bytes. A shorter result
  // can only mean something was cut. The mark comes on top of the limit: five letters cut to 3
  // give three letters and "…".
  return cut.size() < t.size() ? cut + "…" : cut;
}

// The amount after `keyword`: digits and points, trailing zeros (and then a
// trailing point) dropped when it has a point.
std::optional<std::string> quota_amount_after(std::string_view text, std::string_view keyword) {
  // Skips whatever stands between the keyword and the next digit, such as a colon or a currency
  // sign. After the keyword, ": ¥1.500000" gives "1.5" and ": 2.00" gives "2". A missing keyword
  // or no digit after it gives nothing, and the sentence then leaves the amount out.
  auto at = text.find(keyword);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + keyword.size();
  while (i < text.size() && !std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  std::string amount;
  while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) amount += text[i++];
  if (amount.empty()) return std::nullopt;
  // Zeros are dropped only behind a point; without this test "100" would shrink to "1".
  if (amount.find('.') != std::string::npos) {
    while (!amount.empty() && amount.back() == '0') amount.pop_back();
    while (!amount.empty() && amount.back() == '.') amount.pop_back();
  }
  return amount;
}

// The error a reply reports, if any.
std::optional<std::string> video_api_error(const json& reply) {
  // Understands two shapes: an "error" field, and a text "code" other than "success" with a
  // "message". Both submitting and polling use it, so a change here also decides which status
  // replies are skipped.
  if (!reply.is_object()) return std::nullopt;
  if (auto it = reply.find("error"); it != reply.end() && !it->is_null()) {
    if (it->is_object()) {
      if (auto m = it->find("message"); m != it->end() && m->is_string()) return m->get<std::string>();
    }
    // An error without a readable message is handed on as its JSON text, so the detail is not
    // lost.
    return json_compact(*it);
  }
  if (auto code = reply.find("code"); code != reply.end() && code->is_string()) {
    const auto& c = code->get_ref<const std::string&>();
    if (!c.empty() && c != "success") {
      auto m = reply.find("message");
      if (m != reply.end() && m->is_string()) {
        // A code with an empty message counts as no error. A code without any text message is
        // itself the error, so {"code":"bad_model"} gives "bad_model".
        if (m->get_ref<const std::string&>().empty()) return std::nullopt;
        return m->get<std::string>();
      }
      return c;
    }
  }
  return std::nullopt;
}

struct PollStatus {
  std::string phase;  // "running", "done", "failed"
  std::string progress;
  std::optional<std::string> result_url;
  std::optional<std::string> fail_reason;
};

// The status may sit under "data" or at the top level. A reply with neither, or with a "data" that
// is not an object, reads as running with no progress, so polling goes on.
PollStatus read_poll(const json& reply) {
  const json& st = reply.contains("data") ? reply["data"] : reply;
  PollStatus s;
  std::string status;
  if (st.is_object()) {
    if (auto it = st.find("status"); it != st.end() && it->is_string()) status = it->get<std::string>();
    if (auto it = st.find("progress"); it != st.end()) {
      // Progress comes as text, kept as it is, or as a whole number, so 45 becomes "45%". Unsigned
      // values beyond the signed 64-bit range are left out, as the conversion would turn them
      // negative.
      if (it->is_string()) s.progress = it->get<std::string>();
      else if (it->is_number_integer() && (it->is_number_unsigned() ? it->get<std::uint64_t>() <= INT64_MAX : true)) {
        s.progress = std::to_string(it->get<std::int64_t>()) + "%";
      }
    }
    if (auto it = st.find("result_url"); it != st.end() && it->is_string()) s.result_url = it->get<std::string>();
    // An empty reason is treated as none, so that the caller's general failure text takes its
    // place.
    if (auto it = st.find("fail_reason"); it != st.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      s.fail_reason = it->get<std::string>();
    }
  }
  // Matches parts of words in any letter case, so "SUCCESS", "succeeded" and "completed" all mean
  // done, and "FAILURE" or "cancelled" means failed. Everything else, such as "queued" or no
  // status at all, counts as running.
  const std::string folded = lower(status);
  if (contains_any(folded, {"success", "succeed", "complet"})) s.phase = "done";
  else if (contains_any(folded, {"fail", "error", "cancel"})) s.phase = "failed";
  else s.phase = "running";
  return s;
}

// The scheme and host of an address, lower case; the host without user part
// or port.
std::pair<std::string, std::string> scheme_and_host(std::string_view url) {
  // An address without "://" gives two empty texts, which url_is_cloud_api takes as no match.
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  std::string scheme = lower(url.substr(0, sep));
  std::string_view rest = url.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  // The host starts after the last "@", so a name in the user part is not taken for it. The
  // authority "user@Host.:443" ends up as "host": user part, port, capitals and trailing point are
  // removed.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // An IPv6 address has colons of its own, so it is cut at its bracket and not at the first colon.
  // If the bracket never closes, npos + 1 wraps to 0 and the host comes out empty.
  if (authority.starts_with('[')) {
    authority = authority.substr(0, authority.find(']') + 1);
  } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    authority = authority.substr(0, colon);
  }
  std::string host = lower(authority);
  while (!host.empty() && host.back() == '.') host.pop_back();
  return {scheme, host};
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

void sleep_for(std::chrono::milliseconds d) {
  if (d.count() > 0) std::this_thread::sleep_for(d);
}

// What a failed download attempt brought instead of a video, as the user's sentence.
std::string download_failure(const std::string& body, const std::string& code, const std::string& type) {
  // Prefers the message in a JSON error, then the first 160 characters of the body, then just the
  // status and type. The status is part of each text, so a 401 is recognised by
  // friendly_video_error whatever the body says.
  if (auto doc = parse_json(body); doc && doc->is_object()) {
    if (auto e = doc->find("error"); e != doc->end() && e->is_object()) {
      if (auto m = e->find("message"); m != e->end() && m->is_string()) {
        return friendly_video_error(fmt::format("下载失败(http={})：{}", code, m->get<std::string>()));
      }
    }
  }
  std::string snippet = shorten_video_text(utf8_lossy(body), 160);
  if (!snippet.empty()) return friendly_video_error(fmt::format("下载失败(http={})：{}", code, snippet));
  return friendly_video_error(
      fmt::format("下载失败(http={}, 类型={})：服务器没有返回视频内容，请稍后重试", code, type));
}

// One download attempt into `target`: nothing on success, else the user's text.
std::optional<std::string> download_attempt(const std::string& key, const std::string& url, const fs::path& target) {
  DownloadRequest request;
  request.url = url;
  request.target = target;
  request.kind = DownloadKind::Video;
  request.max_seconds = 300;
  request.min_bytes = 4097;
  if (url_is_cloud_api(url)) request.headers = {bearer_header(key)};
  auto done = download_file(request);
  if (done) return std::nullopt;
  const DownloadFailure& failure = done.error();
  switch (failure.stage) {
    case DownloadFailure::Stage::Transport:
      // The detail is run through the sentence table, so that a timeout reported by curl reads
      // like any other timeout.
      return friendly_video_error(failure.detail);
    case DownloadFailure::Stage::NoReply:
      return std::string("下载视频时网络/TLS 异常（已自动重试），多次失败请过一会儿再试或反馈");
    case DownloadFailure::Stage::Rejected:
      return download_failure(failure.body, failure.status, failure.content_type);
    case DownloadFailure::Stage::Store:
      return "下载视频失败: " + failure.detail;
  }
  // Reached only for a stage that has no case above.
  return failure.describe();
}

}  // namespace

// Swaps the values under the lock and returns the previous ones, so a test can put them back. A
// job already running has its own copy and is not affected.
VideoTiming set_video_timing(VideoTiming t) {
  std::lock_guard lock(g_timing_mutex);
  std::swap(g_timing, t);
  return t;
}

// Uses the same blank test as create_video_task, so the picture model is chosen exactly when a
// picture will be sent.
std::string default_video_model(const std::optional<std::string>& image) {
  return image && !blank(*image) ? "dreamina-seedance-2-0" : "wanx2.1-t2v-turbo";
}

// Compares parsed hosts, not text prefixes, so the API's name inside a path, a user part or a
// longer host does not match. An empty host never matches, which keeps two unreadable addresses
// from counting as equal.
bool url_is_cloud_api(std::string_view url) {
  auto [scheme, host] = scheme_and_host(url);
  auto [api_scheme, api_host] = scheme_and_host(maker_cloud_api());
  return scheme == "https" && scheme == api_scheme && !host.empty() && host == api_host;
}

// The surrounding "://" and "/" make only the whole host match. A longer name containing it stays
// unchanged, and so does an address with a port.
std::string video_download_url(std::string_view result_url) {
  auto api_host = scheme_and_host(maker_cloud_api()).second;
  return replace_all(std::string(result_url), "://" + std::string(kAlternateApiHost) + "/", "://" + api_host + "/");
}

// The first matching group wins, so the order of the tests matters: a text with both
// "insufficient" and "401" gets the balance sentence. Text that fits no group comes back
// unchanged, so callers can pass any error through here.
std::string friendly_video_error(std::string_view text) {
  const std::string l = lower(text);
  if (has(l, "quota is not enough") || has(text, "余额不足") || has(l, "insufficient")) {
    std::string out = "余额不足：AI 视频成本较高";
    // "remain quota: 0.500000, need quota: 1.200000" gives 1.2 as the cost and 0.5 as the balance.
    // Each amount is looked up on its own and left out when absent.
    if (auto need = quota_amount_after(text, "need quota")) out += "，本条约需 ¥" + *need;
    if (auto remain = quota_amount_after(text, "remain quota")) out += "，当前余额 ¥" + *remain;
    return out + "。请点右上角「充值」补足后再试。";
  }
  if (contains_any(l, {"invalid token", "unauthorized", "401"})) {
    return "Key 暂时不可用：通常是这台电脑的zeplon云 Key 还没有充值开通，或余额已用完。请点右上角「充值」后再试。";
  }
  if (contains_any(l, {"safety system", "policy", "content filter"})) {
    return "视频安全系统拒绝了这个提示词。通常是因为包含真实人物姓名、具体影视/游戏 IP、敏感肖像或容易被误判的表达。请换个更中性的描述再试。";
  }
  // curl reports a timeout as error 28, which its messages show as "(28)".
  if (has(text, "(28)") || contains_any(l, {"timed out", "timeout"}) || has(text, "超时")) {
    return "视频生成/下载超时：可能这条较复杂或当前网络较慢，请过一两分钟再重试一次。";
  }
  if (has(l, "task failed") || has(text, "生成失败")) {
    return "视频生成失败（上游偶发，多为内容审核或波动）：换个描述、或稍后点「重试」通常即好。";
  }
  return std::string(text);
}

// Missing input is refused before any request is made. After that, a failed request, a reply that
// is not JSON, an error inside the JSON and a missing task id each end in a text for the user. No
// history record is touched here; the caller adds one once it has the id.
std::expected<std::string, std::string> create_video_task(const std::string& key, const std::string& model,
                                                          const std::string& prompt,
                                                          const std::optional<std::string>& image) {
  if (blank(key)) return std::unexpected(std::string(kMissingCloudKeyText));
  if (blank(prompt)) return std::unexpected(std::string("请先输入视频画面描述（图生视频也要写：希望首帧怎么动）"));
  json body = {{"model", model}, {"prompt", prompt}};
  if (image && !blank(*image)) {
    std::string trimmed(trim_unicode(*image));
    // Web addresses and data URLs go out as given. Anything else is taken to be bare base64 and
    // labelled as PNG.
    body["image_url"] = trimmed.starts_with("http") || trimmed.starts_with("data:")
                            ? trimmed
                            : "data:image/png;base64," + trimmed;
  }
  // Seconds for the whole request, passed to curl's -m. A request with a picture gets more time
  // because it may carry the picture's data.
  const int limit = body.contains("image_url") ? 300 : 120;
  topic_log("video", fmt::format("提交任务 model={} 模式={} prompt={}", model, image ? "图生视频" : "文生视频",
                                 truncate_chars(prompt, 60)));
  CurlSecrets secrets;
  secrets.headers = {bearer_header(key), "Content-Type: application/json"};
  // The body goes along with the headers and not as a curl argument: a base64 picture can be
  // longer than the system allows an argument to be.
  secrets.body = json_compact(body);
  auto out = run_curl_with_headers({"-sS", "-m", std::to_string(limit), "-X", "POST", cloud_api_url("/v1/video/generations")},
                                   secrets);
  std::expected<json, std::string> reply =
      out ? parse_json(*out) : std::expected<json, std::string>(std::unexpected(out.error()));
  // The start of the actual reply replaces the parser's error, since it tells more about what
  // answered, for example an HTML error page.
  if (out && !reply) reply = std::unexpected("响应不是 JSON：" + shorten_video_text(*out, 300));
  if (!reply) {
    std::string text = friendly_video_error(reply.error());
    topic_log("video", fmt::format("提交失败：{}", text));
    return std::unexpected(text);
  }
  if (auto error = video_api_error(*reply)) return std::unexpected(friendly_video_error(*error));
  const json* id = nullptr;
  if (reply->is_object()) {
    // "task_id" comes before "id". If it is present but is not a text, "id" is not tried and the
    // submission counts as failed.
    if (auto it = reply->find("task_id"); it != reply->end()) id = &*it;
    else if (auto it2 = reply->find("id"); it2 != reply->end()) id = &*it2;
  }
  if (!id || !id->is_string() || id->get_ref<const std::string&>().empty()) {
    return std::unexpected("提交响应缺少 task_id：" + shorten_video_text(json_compact(*reply), 200));
  }
  return id->get<std::string>();
}

// Blocks its thread until the task ends or the polls run out; with the default timing that can
// take over 20 minutes. The record is finished before the function returns from a reported
// failure, a completed download, a failed download or a timeout, so the history agrees with the
// returned result.
std::expected<void, std::string> poll_and_download_video(const std::string& key, const std::string& task_id,
                                                         std::uint64_t record_id, const VideoProgress& progress) {
  const VideoTiming t = timing();
  const std::string status_url = cloud_api_url("/v1/video/generations/") + task_id;
  // With the defaults, 240 polls with pauses of 5 seconds make about 20 minutes, to which the
  // requests' own time is added.
  for (int poll = 1; poll <= t.max_polls; ++poll) {
    auto out = run_curl_with_headers({"-sS", "-m", "30", status_url}, {bearer_header(key)});
    std::optional<json> reply;
    if (out) {
      // A failed request, unreadable text or an error reply does not end the job. It uses up one
      // poll and the loop tries again, so a short outage costs only time.
      if (auto parsed = parse_json(*out); parsed && !video_api_error(*parsed)) reply = std::move(*parsed);
    }
    if (!reply) {
      // No pause after the last poll, as nothing would follow it.
      if (poll < t.max_polls) sleep_for(t.poll_pause);
      continue;
    }
    PollStatus s = read_poll(*reply);
    if (progress) progress(s.phase, s.progress);
    if (s.phase == "running") {
      if (poll < t.max_polls) sleep_for(t.poll_pause);
      continue;
    }
    if (s.phase == "failed") {
      std::string text = friendly_video_error(s.fail_reason.value_or("视频生成失败"));
      topic_log("video", fmt::format("task={} 上游判失败：{}", task_id, text));
      finish_video_record(record_id, std::nullopt, text);
      return std::unexpected(text);
    }
    if (!s.result_url) return std::unexpected(std::string("任务成功但缺少视频地址"));

    // The address is rewritten before the download, so a result on the alternate host counts as
    // the cloud's API when download_attempt decides about the key header.
    const std::string url = video_download_url(*s.result_url);
    std::error_code ec;
    fs::create_directories(video_dir(), ec);
    // The name depends only on the record id, so resuming a record writes to the same file. The
    // history gets this bare name, not the full path.
    const std::string name = std::to_string(record_id) + ".mp4";
    const fs::path target = video_dir() / name;
    std::string last_error;
    // With the defaults, three attempts with two pauses of 3 seconds between them. Only the last
    // attempt's error reaches the user.
    for (int attempt = 1; attempt <= t.download_attempts; ++attempt) {
      auto failed = download_attempt(key, url, target);
      if (!failed) {
        topic_log("video", fmt::format("task={} 出片成功 → {}", task_id, name));
        finish_video_record(record_id, name, std::nullopt);
        return {};
      }
      last_error = *failed;
      if (attempt < t.download_attempts) sleep_for(t.download_pause);
    }
    // Also removes a file left under this name by an earlier run, so a record marked failed does
    // not keep a video.
    fs::remove(target, ec);
    topic_log("video", fmt::format("task={} 下载失败：{}", task_id, last_error));
    finish_video_record(record_id, std::nullopt, last_error);
    return std::unexpected(last_error);
  }
  // Reached only when no poll brought a final status, whether the task was still running or the
  // replies were unusable.
  topic_log("video", fmt::format("task={} 轮询超时（{} 次未出结果）", task_id, t.max_polls));
  const std::string text = "视频生成超时（20 分钟未完成）";
  finish_video_record(record_id, std::nullopt, text);
  return std::unexpected(text);
}

}  // namespace kavio
