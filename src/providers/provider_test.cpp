/*
 * Sends a short prompt to a provider to see whether it answers, lists the models it offers, and
 * asks a model to diagnose a failed install. All three go through curl and share the handling of
 * error replies. A provider test picks one of three request styles, times the call, turns a
 * failure into a message for the user and keeps the outcome in a file, tagged with a digest of
 * what was tested. kept_test_result returns that outcome only while the digest still matches.
 * Error texts that come back from a request pass through without_key before they are shown or
 * kept.
 */
#include "providers/provider_test.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "device/device.hpp"
#include "lib/clock.hpp"
#include "lib/curl.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_lock.hpp"
#include "platform/json_reader.hpp"
#include "providers/presets.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;

using nlohmann::json;

// Handed to curl as -m, which limits the whole transfer in seconds.
constexpr int kChatSeconds = 60;
// Caps the answer in the Anthropic and chat completion tests; responses_test sends no cap.
constexpr int kTestMaxTokens = 128;

constexpr std::string_view kDiagnoseModel = "gpt-5.4-mini";
constexpr int kDiagnoseMaxTokens = 700;
// diagnosis_system_prompt spells this limit out as 4 in its text, so the two have to change
// together.
constexpr std::size_t kDiagnoseMaxCommands = 4;

// Lets a base typed with or without a final slash join cleanly with a path: "host/v1//" becomes
// "host/v1", and "/responses" can follow.
std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}


std::string trimmed(std::string_view text) { return std::string(trim_unicode(text)); }

// The string member `key` of an object, else nothing.
const std::string* string_member(const json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return nullptr;
  // The pointer leads into the given value, so it is good only while that JSON is alive and
  // unchanged.
  return it->get_ptr<const std::string*>();
}

// The model the user asked for when it holds more than blanks (sent exactly as
// typed), else the fallback.
std::string chosen_model(const std::optional<std::string>& model, const std::string& fallback) {
  if (model && !is_blank(*model)) return *model;
  return fallback;
}

std::string missing_reply_text(const json& reply) {
  return "响应缺少回复内容：" + truncate_for_message(json_compact(reply), 200);
}

// Anthropic Messages style. Compatible services put "error": null into
// successful replies, so only an error that is really there counts.
std::expected<std::string, std::string> anthropic_test(const ProviderPreset& provider, const std::string& key,
                                                       const std::string& model) {
  // The base must be set here, as it is dereferenced unchecked; test_provider_request turns away
  // providers without one before the call.
  const std::string url = without_trailing_slashes(*provider.anthropic_base) + "/v1/messages";
  json body = {{"model", model},
               {"max_tokens", kTestMaxTokens},
               {"messages", json::array({{{"role", "user"}, {"content", kProviderTestPrompt}}})}};
  json reply = KAVIO_TRY(curl_post_json(url, {"x-api-key: " + key, "anthropic-version: 2023-06-01"}, body,
                                        kChatSeconds));
  if (reply.is_object()) {
    if (auto it = reply.find("error"); it != reply.end() && !it->is_null()) {
      return std::unexpected(api_error_message(*it));
    }
    if (auto content = reply.find("content"); content != reply.end() && content->is_array()) {
      for (const auto& block : *content) {
        const std::string* type = string_member(block, "type");
        const std::string* text = string_member(block, "text");
        // Blocks of other types may come before the text and are passed over.
        if (!type || *type != "text" || !text) continue;
        std::string answer = trimmed(*text);
        // The first text block decides. If it is blank the search ends, later blocks are not
        // tried, and the reply counts as missing.
        if (answer.empty()) break;
        return answer;
      }
    }
  }
  return std::unexpected(missing_reply_text(reply));
}

// OpenAI Responses style.
std::expected<std::string, std::string> responses_test(const ProviderPreset& provider, const std::string& key,
                                                       const std::string& model) {
  const std::string url = without_trailing_slashes(provider.openai_base) + "/responses";
  json content = json::array({{{"type", "input_text"}, {"text", kProviderTestPrompt}}});
  json body = {{"model", model},
               {"input", json::array({{{"role", "user"}, {"content", std::move(content)}}})},
               {"stream", false}};
  json reply = KAVIO_TRY(curl_post_json(url, {"Authorization: Bearer " + key}, body, kChatSeconds));
  if (reply.is_object()) {
    if (auto it = reply.find("error"); it != reply.end() && !it->is_null()) {
      return std::unexpected(api_error_message(*it));
    }
  }
  const std::string* found = nullptr;
  if (auto output = reply.is_object() ? reply.find("output") : reply.end();
      reply.is_object() && output != reply.end() && output->is_array()) {
    for (const auto& item : *output) {
      const std::string* type = string_member(item, "type");
      // Output can hold items other than messages, such as reasoning, and these are skipped. A
      // message without an output_text part does not end the search either; the next item is
      // tried.
      if (!type || *type != "message") continue;
      auto parts = item.find("content");
      if (parts == item.end() || !parts->is_array()) continue;
      for (const auto& part : *parts) {
        const std::string* part_type = string_member(part, "type");
        const std::string* text = string_member(part, "text");
        if (part_type && *part_type == "output_text" && text) {
          found = text;
          break;
        }
      }
      // The inner break leaves only the loop over the parts, so the outer loop needs its own to
      // keep the first text found.
      if (found) break;
    }
  }
  if (found && !is_blank(*found)) return trimmed(*found);
  return std::unexpected("Responses 响应缺少正文：" + truncate_for_message(json_compact(reply), 200));
}

// Some compatible services quote the key they refused in their error message;
// what reaches the page, a log or a report never holds it.
std::string without_key(std::string text, std::string_view key) {
  // Trimmed because a service may quote the key without the blanks that were typed around it.
  const std::string_view k = trim_unicode(key);
  // A text this short is no secret worth hiding and would garble the message.
  if (k.size() < 6) return text;
  // The search resumes after the three asterisks, so the mask is not scanned again and the loop
  // ends even for a key made of asterisks. For key "abcdef" in "bad key abcdef!" the match is at
  // 8, the text becomes "bad key ***!" and the search goes on at 11.
  for (std::size_t at = text.find(k); at != std::string::npos; at = text.find(k, at + 3)) {
    text.replace(at, k.size(), "***");
  }
  return text;
}

// Compares case as it stands, so the caller lowers the text first and writes the needles in lower
// case.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::ranges::any_of(needles, [&](std::string_view n) { return text.find(n) != std::string_view::npos; });
}

}  // namespace

std::string truncate_for_message(std::string_view text, std::size_t n) {
  std::string_view t = trim_unicode(text);
  // The limit applies after trimming, so blanks at the ends do not use it up.
  if (t.size() <= n) return std::string(t);
  return truncate_chars(t, n) + "\xE2\x80\xA6";
}

std::string api_error_message(const json& error) {
  // A message is passed on at full length. An error in another shape, such as a bare text or an
  // object without a message, is shown as JSON and cut.
  if (const std::string* message = string_member(error, "message")) return *message;
  return truncate_for_message(json_compact(error), 200);
}

std::expected<json, std::string> curl_post_json(const std::string& url, const std::vector<std::string>& headers,
                                                const json& body, int seconds) {
  // These arguments do not ask curl to fail on an HTTP error status, so a refusal such as 401 can
  // arrive as an ordinary body. That is why the callers look for an "error" member in the reply.
  std::vector<std::string> args = {"-sS", "-m", std::to_string(seconds), "-X", "POST", url};
  CurlSecrets secrets;
  // The headers can carry the key, so they go into CurlSecrets together with the body, and args
  // holds only the options and the URL.
  secrets.headers = headers;
  secrets.headers.push_back("Content-Type: application/json");
  secrets.body = json_compact(body);
  std::string out = KAVIO_TRY(run_curl_with_headers(args, secrets));
  auto reply = parse_json(out);
  // An HTML error page or an empty body ends here; the start of the text is put in the message to
  // show what answered.
  if (!reply) return std::unexpected("响应不是 JSON：" + truncate_for_message(out, 300));
  return std::move(*reply);
}

std::expected<std::string, std::string> chat_completion_once(const std::string& base, const std::string& key,
                                                             const std::string& model,
                                                             const std::optional<std::string>& system,
                                                             const std::string& user, int max_tokens) {
  // Serves both the provider test and the diagnosis. Errors returned from here may still quote the
  // key, so both callers run them through without_key.
  const std::string url = without_trailing_slashes(base) + "/chat/completions";
  json messages = json::array();
  if (system) messages.push_back({{"role", "system"}, {"content", *system}});
  messages.push_back({{"role", "user"}, {"content", user}});
  json body = {{"model", model}, {"max_tokens", max_tokens}, {"messages", std::move(messages)}};
  json reply = KAVIO_TRY(curl_post_json(url, {"Authorization: Bearer " + key}, body, kChatSeconds));
  // As in the other styles, an "error" that is null is a compatible service's
  // way of saying there is none.
  if (reply.is_object()) {
    if (auto it = reply.find("error"); it != reply.end() && !it->is_null()) {
      return std::unexpected(api_error_message(*it));
    }
  }
  const json* message = nullptr;
  if (reply.is_object()) {
    const json::json_pointer at("/choices/0/message");
    // The check covers each step of the path, so a missing or empty choices list leaves message
    // null, where at() alone would throw.
    if (reply.contains(at)) message = &reply.at(at);
  }
  if (message) {
    // The order matters: reasoning_content is used only when content is missing, null or blank, as
    // can happen when a model spends its tokens on reasoning. The text is returned untrimmed,
    // unlike in the other two styles.
    for (const char* member : {"content", "reasoning_content"}) {
      if (const std::string* text = string_member(*message, member); text && !is_blank(*text)) return *text;
    }
  }
  return std::unexpected(missing_reply_text(reply));
}

ordered_json test_result_json(const TestResult& r) {
  ordered_json out = ordered_json::object();
  out["ok"] = r.ok;
  out["api"] = r.api;
  out["latency_ms"] = r.latency_ms;
  // An absent reply or error is written as null rather than left out, so the object has the same
  // five members for success and failure.
  out["reply"] = r.reply ? ordered_json(*r.reply) : ordered_json(nullptr);
  out["error"] = r.error ? ordered_json(*r.error) : ordered_json(nullptr);
  return out;
}

TestResult test_failure_result(const std::string& api, std::uint64_t latency_ms, const std::string& error) {
  const std::string lower = unicode_lower(error);
  std::string shown = error;
  // The balance texts are tried before the key texts, so "401: insufficient balance" is reported
  // as a balance problem. An error that matches neither group is shown unchanged.
  if (contains_any(lower, {"quota is not enough", "token quota", "insufficient"})) {
    shown = "余额不足：当前zeplon云余额不够这次 Codex/聊天请求，请充值补足后再试。";
  } else if (contains_any(lower, {"invalid token", "unauthorized", "401"})) {
    shown =
        "Key 暂时不可用：通常是这台电脑的zeplon云 Key 还未充值开通，或配置的 Key 不正确。请充值后刷新，"
        "仍不行再重新接入驱动。";
  }
  return TestResult{false, api, latency_ms, std::nullopt, std::move(shown)};
}

namespace {

// The model a test in style `api` asks for: the one given, else the provider's.
std::string test_model(const ProviderPreset& provider, const std::string& api,
                       const std::optional<std::string>& model) {
  if (api == "anthropic") return chosen_model(model, provider.model);
  // The model typed by the user comes first, then codex_model, then model. With nothing typed, an
  // empty codex_model and model "m1", the request asks for "m1".
  return chosen_model(model, provider.codex_model.empty() ? provider.model : provider.codex_model);
}

// What a kept test stands for: the provider, the style, where the request went
// with which model, and the key, as one digest (the key itself is never kept).
std::optional<std::string> kept_test_digest(const ProviderPreset& provider, const std::string& api,
                                            const std::optional<std::string>& model, const std::string& key) {
  // The wire format is part of the place, so switching a provider between responses and chat makes
  // its kept test stale even when the base stays the same.
  const std::string where = api == "anthropic" ? provider.anthropic_base.value_or("")
                                               : provider.codex_wire_api + " " + provider.openai_base;
  // Line breaks keep neighbouring fields from running together. The model goes in as resolved by
  // test_model, so leaving it empty and typing the provider's default give the same digest.
  auto hex = sha256_hex(fmt::format("kavio-provider-test\n{}\n{}\n{}\n{}\n{}", provider.id, api, where,
                                    test_model(provider, api, model), key));
  if (!hex) return std::nullopt;
  // Half of the 64 hex digits, 128 bits, is plenty to tell one test from another.
  return hex->substr(0, 32);
}

// One mutex for the process, created on first use and shared by keep_test and kept_test_result.
std::mutex& kept_tests_mutex() {
  static std::mutex m;
  return m;
}

json read_kept_tests() {
  auto doc = read_json_file_strict(provider_tests_path());
  // A missing or broken file counts as holding no tests, and the next kept test then writes a new
  // one in its place.
  return doc && doc->is_object() ? std::move(*doc) : json::object();
}

// Puts the test in place of the provider's last one in its style. Keeping is
// best effort: the result itself has reached its caller already.
void keep_test(const ProviderPreset& provider, const std::optional<std::string>& model, const std::string& key,
               const TestResult& result) {
  auto digest = kept_test_digest(provider, result.api, model, key);
  if (!digest) return;
  // The reply text is not kept, only the outcome, the time taken, the error and when it happened.
  json entry = {{"ok", result.ok},
                {"latency_ms", result.latency_ms},
                {"error", result.error ? json(*result.error) : json(nullptr)},
                {"at", wall_clock_ms()},
                {"digest", *digest}};

  // The mutex orders the threads of this process, and the file lock below orders processes. Both
  // are held until the write is done.
  std::lock_guard in_process(kept_tests_mutex());
  std::error_code ec;
  fs::create_directories(provider_tests_path().parent_path(), ec);
  auto held = lock_file(lock_path_for(provider_tests_path()));
  if (!held) return;
  // Read only once the lock is held; an earlier copy could lack an entry another process has just
  // added, and the write would drop it.
  json all = read_kept_tests();
  // Indexing creates a null for a new provider. That null, or a wrong value in the file, becomes
  // an object first, because indexing a text or number by name would throw.
  if (!all[provider.id].is_object()) all[provider.id] = json::object();
  // Each provider has one slot per style, so an Anthropic test does not disturb the result kept
  // for the other style.
  all[provider.id][result.api] = std::move(entry);
  (void)write_file_atomic_with_mode(provider_tests_path(), json_pretty(all), 0600);
}

}  // namespace

TestResult test_provider_request(const std::string& provider_id, const std::string& key,
                                 const std::optional<std::string>& model, const std::string& api) {
  auto provider = require_provider(provider_id);
  // Failures found before a request is sent report a latency of 0 and are not kept.
  if (!provider) return test_failure_result(api, 0, provider.error());
  if (api == "anthropic" && (!provider->anthropic_base || is_blank(*provider->anthropic_base))) {
    return test_failure_result(api, 0, fmt::format("{} 不支持 Anthropic 格式", provider->name));
  }
  // The steady clock is used because a change of the system time during the request cannot distort
  // the difference.
  const auto started = std::chrono::steady_clock::now();

  // Resolved by the same function kept_test_digest uses, so the digest names the model that was
  // really asked.
  const std::string use = test_model(*provider, api, model);
  std::expected<std::string, std::string> answer;
  if (api == "anthropic") {
    answer = anthropic_test(*provider, key, use);
  } else if (provider->codex_wire_api == "responses") {
    answer = responses_test(*provider, key, use);
  } else {
    // Reached for any codex_wire_api other than "responses". The test sends no system message.
    answer = chat_completion_once(provider->openai_base, key, use, std::nullopt, std::string(kProviderTestPrompt),
                                  kTestMaxTokens);
  }

  const auto latency = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  // The key is masked before the failure is put into words, so the copy on disk and the one
  // returned are both masked.
  TestResult result = answer ? TestResult{true, api, latency, std::move(*answer), std::nullopt}
                             : test_failure_result(api, latency, without_key(answer.error(), key));
  keep_test(*provider, model, key, result);
  return result;
}

ordered_json kept_test_json(const KeptTest& kept) {
  ordered_json out = ordered_json::object();
  out["ok"] = kept.ok;
  out["api"] = kept.api;
  out["latency_ms"] = kept.latency_ms;
  out["error"] = kept.error ? ordered_json(*kept.error) : ordered_json(nullptr);
  out["at"] = kept.at_ms;
  return out;
}

fs::path provider_tests_path() { return kavio_home_dir() / "provider-tests.json"; }

std::optional<KeptTest> kept_test_result(const std::string& provider_id, const std::string& api,
                                         const std::string& key, const std::optional<std::string>& model) {
  auto provider = find_provider(provider_id);
  if (!provider) return std::nullopt;
  auto digest = kept_test_digest(*provider, api, model, key);
  // Without a digest there is nothing to compare with, so the test counts as not kept.
  if (!digest) return std::nullopt;
  json all;
  {
    // Guards only the read. The block ends before the lookup, so the mutex is not held while the
    // copy is examined.
    std::lock_guard in_process(kept_tests_mutex());
    all = read_kept_tests();
  }
  auto of_provider = all.find(provider_id);
  if (of_provider == all.end() || !of_provider->is_object()) return std::nullopt;
  auto found = of_provider->find(api);
  if (found == of_provider->end() || !found->is_object()) return std::nullopt;
  const json& e = *found;
  const std::string* tag = string_member(e, "digest");
  // A changed key, model, base or wire format ends here: the old outcome says nothing about the
  // present settings and is treated as absent.
  if (!tag || *tag != *digest) return std::nullopt;
  auto ok = e.find("ok");
  auto latency = e.find("latency_ms");
  auto when = e.find("at");
  // The types are checked before get, which would throw on a file edited by hand. A negative
  // latency is refused as well, since it is not an unsigned number.
  if (ok == e.end() || !ok->is_boolean() || latency == e.end() || !latency->is_number_unsigned() ||
      when == e.end() || !when->is_number_integer()) {
    return std::nullopt;
  }
  KeptTest kept{ok->get<bool>(), api, latency->get<std::uint64_t>(), std::nullopt, when->get<std::int64_t>()};
  // A null error, as kept for a successful test, is not a text and leaves the field empty.
  if (const std::string* error = string_member(e, "error")) kept.error = *error;
  return kept;
}

namespace {

std::expected<std::vector<std::string>, std::string> fetch_remote_models(const std::string& provider_id,
                                                                        const std::string& key) {
  ProviderPreset provider = KAVIO_TRY(require_provider(provider_id));
  // Trimmed before the slashes are removed, so a base made of blanks or slashes counts as no
  // endpoint at all.
  const std::string base = without_trailing_slashes(trim_unicode(provider.openai_base));
  if (base.empty()) {
    return std::unexpected(
        fmt::format("{} 没有 OpenAI 兼容端点，无法拉取模型清单（请手填模型 id）", provider.name));
  }
  const std::vector<std::string> args = {"-sS", "-m", "20", base + "/models"};
  std::vector<std::string> headers;
  // A blank key sends no Authorization header at all, so services that list their models without a
  // key can still be asked.
  if (!is_blank(key)) headers.push_back("Authorization: Bearer " + key);
  std::string out = KAVIO_TRY(headers.empty() ? run_curl(args) : run_curl_with_headers(args, headers));

  auto reply = parse_json(out);
  if (!reply) return std::unexpected("模型清单响应不是 JSON：" + truncate_for_message(out, 200));
  if (reply->is_object()) {
    if (auto it = reply->find("error"); it != reply->end() && !it->is_null()) {
      return std::unexpected(api_error_message(*it));
    }
  }
  auto data = reply->is_object() ? reply->find("data") : reply->end();
  // Also catches replies that are valid JSON but not objects, such as a bare array.
  if (!reply->is_object() || data == reply->end() || !data->is_array()) {
    return std::unexpected("模型清单缺少 data 字段：" + truncate_for_message(out, 200));
  }
  std::vector<std::string> ids;
  for (const auto& item : *data) {
    const std::string* id = string_member(item, "id");
    // An entry without a text id is passed over, so one odd entry does not spoil the list.
    if (!id) continue;
    std::string t = trimmed(*id);
    if (!t.empty()) ids.push_back(std::move(t));
  }
  // Sorted first because unique only drops equal neighbours: "b", " a", "b" are trimmed to b, a,
  // b, sorted to a, b, b and cut to a, b.
  std::ranges::sort(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  // A successful result therefore holds at least one id.
  if (ids.empty()) return std::unexpected(std::string("上游返回的模型清单为空"));
  return ids;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> list_remote_models_work(const std::string& provider_id,
                                                                            const std::string& key) {
  auto ids = fetch_remote_models(provider_id, key);
  // Wrapping the fetch masks the key in one place for each of its error returns.
  if (!ids) return std::unexpected(without_key(std::move(ids.error()), key));
  return ids;
}

ordered_json diagnosis_json(const Diagnosis& d) {
  ordered_json out = ordered_json::object();
  out["diagnosis"] = d.diagnosis;
  out["commands"] = d.commands;
  return out;
}

std::string diagnosis_system_prompt() {
  // The fix runner executes each suggested command with `sh -c` on this
  // machine (macOS, or Linux where it is built), so the model is asked for
  // POSIX shell commands: Windows cmd syntax would only fail there.
  std::string prompt;
  prompt += "你是 macOS / Linux 装机修复专家，正在帮一个图形界面管家（Kavio）修复 AI 编程工具（Claude Code / Codex "
            "CLI，经 npm 安装）的安装问题。\n";
  prompt += "用户会给你：失败的工具名 + 安装日志尾部 + 环境体检结果。\n";
  prompt += "你必须只返回一个严格 JSON 对象（不要 markdown 代码块，不要多余文字）：\n";
  // The member names here are the ones diagnosis_from_answer looks up, so a rename must be made in
  // both.
  prompt += "{\"diagnosis\":\"一两句中文说明问题根因\",\"commands\":[\"修复命令1\",\"修复命令2\"]}\n";
  prompt += "要求：\n";
  prompt += "- commands 是 macOS / Linux 终端里 sh 能直接执行的命令（每条单独用 sh -c 执行，不要用 Windows cmd 或 "
            "PowerShell 语法），最多 4 条，按执行顺序排列；修完后管家会自动重装验证，所以不要包含重装命令本身\n";
  prompt += "- 只做与本次安装修复直接相关的安全操作（清缓存、改 npm 配置、删坏目录、设代理/源等）\n";
  prompt += "- 国内网络环境，npm 源优先国内镜像\n";
  prompt += "- 禁止：格式化/分区/关机/改系统关键注册表/删除用户数据\n";
  // An empty command list is a valid answer, and diagnosis_from_answer accepts it as such.
  prompt += "- 如果问题无法用命令修复（如磁盘满、需要人工操作），commands 给空数组，在 diagnosis 里说明让用户怎么做";
  return prompt;
}

std::string diagnosis_base_url() { return fmt::format("{}/v1", maker_cloud_api()); }

std::expected<Diagnosis, std::string> diagnosis_from_answer(std::string_view answer) {
  // Cutting from the first opening to the last closing brace drops any fence or chatter around the
  // object. In "Here: {"diagnosis":"x"} ok" the braces are at 6 and 22, so 17 characters are
  // parsed. Stray braces outside the object make the parse fail, and the answer is then treated as
  // plain text.
  const auto open = answer.find('{');
  const auto close = answer.rfind('}');
  if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
    if (auto parsed = parse_json(answer.substr(open, close - open + 1)); parsed && parsed->is_object()) {
      Diagnosis d;
      const std::string* text = string_member(*parsed, "diagnosis");
      d.diagnosis = text ? *text : "（AI 未给出诊断说明）";
      if (auto it = parsed->find("commands"); it != parsed->end() && it->is_array()) {
        for (const auto& c : *it) {
          // Entries that are not texts or are blank are skipped and do not count towards the
          // limit.
          if (!c.is_string()) continue;
          std::string command = trimmed(c.get_ref<const std::string&>());
          if (command.empty()) continue;
          d.commands.push_back(std::move(command));
          // The limit is enforced here too, since the model may not keep to the prompt; the first
          // four commands are kept in order.
          if (d.commands.size() == kDiagnoseMaxCommands) break;
        }
      }
      return d;
    }
  }
  if (is_blank(answer)) return std::unexpected(std::string("AI 未返回任何内容，请稍后重试"));
  // An answer that is not the requested object is still shown to the user as the diagnosis, but no
  // commands are taken from it.
  return Diagnosis{truncate_for_message(answer, 600), {}};
}

std::expected<Diagnosis, std::string> ai_diagnose_request(const std::string& key, const std::string& context) {
  // The context goes in as the user message, apart from the fixed instructions in the system
  // message.
  auto answer = chat_completion_once(diagnosis_base_url(), key, std::string(kDiagnoseModel), diagnosis_system_prompt(),
                                     context, kDiagnoseMaxTokens);
  if (!answer) return std::unexpected(without_key(std::move(answer.error()), key));
  return diagnosis_from_answer(*answer);
}

}  // namespace kavio
