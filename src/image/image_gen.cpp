// Text-to-image and image edit against the maker's cloud, each with one retry
// on a second model when the first fails for a reason another model may not
// share, and the one table that turns raw errors into the user's sentences.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>

#include <nlohmann/json.hpp>

#include "image/image.hpp"
#include "lib/curl.hpp"
#include "lib/download.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "lib/topic_log.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/desktop_bridge.hpp"
#include "providers/provider_test.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string lower(std::string_view text) { return ascii_lower(text); }

bool has(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

bool blank(std::string_view text) { return trim_unicode(text).empty(); }

// Returns a pointer into `object`, not a copy, so it is valid only while that document lives
// unchanged. A non-object, a missing member and a member that is not a text all give null.
const std::string* text_member(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// "high", "low" or "auto" as given (trimmed); anything else is "medium".
std::string image_quality(const std::optional<std::string>& quality) {
  // The comparison is case-sensitive: " high " gives "high", but "HIGH" gives "medium".
  if (!quality) return "medium";
  std::string q(trim_unicode(*quality));
  return q == "high" || q == "low" || q == "auto" ? q : "medium";
}

// Matches by prefix, so later ids of the same family also get the "quality" field in
// request_image_generation.
bool starts_with_gpt_image(std::string_view model) { return model.starts_with("gpt-image"); }

// The fallback model for a first error, none when the error is not one
// another model may avoid or when it is the model already asked for.
std::optional<std::string> fallback_model(std::string_view error, std::string_view requested,
                                          std::string_view retry_model) {
  // The two tests cannot both hold, because is_retryable_image_error returns false for a safety
  // rejection. Errors that match neither leave the fallback empty.
  std::optional<std::string> fallback;
  if (is_retryable_image_error(error)) {
    fallback = std::string(retry_model);
  } else if (is_safety_rejection(error)) {
    // A safety rejection ignores `retry_model`: generation and edit both go to this model.
    fallback = "seedream-4-0";
  }
  // Asking the same model again is not a fallback. For example, "qwen-image" failing with "(429)"
  // while `retry_model` is "qwen-image" gives none, and the caller reports the first error.
  if (fallback && *fallback == requested) return std::nullopt;
  return fallback;
}

// A reference picture as the edit endpoint takes it: bytes and extension.
struct Reference {
  std::string bytes;
  // Becomes the suffix of the temporary file, from which curl picks the content type of the
  // uploaded part.
  std::string ext;
};

// Judges by the leading bytes and not by the type a data URL claims. Anything but PNG or JPEG
// gives nothing, which makes edit_image_with_fallback refuse the whole edit.
std::optional<std::string> reference_extension(std::string_view bytes) {
  static constexpr std::string_view kPng("\x89PNG\r\n\x1a\n", 8);
  if (bytes.starts_with(kPng)) return "png";
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF) {
    return "jpg";
  }
  return std::nullopt;
}

// from_chars takes neither a leading "+" nor white space, so both are removed first. "+1024"
// passes; "-1", "12a" and "4294967296" (one past the 32-bit range) do not.
bool is_u32_decimal(std::string_view text) {
  text = trim_unicode(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// The size a fallback edit model is asked for: "WxH" as given, else 1024x1024.
std::string fallback_edit_size(std::string_view size) {
  std::string_view trimmed = trim_unicode(size);
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // The loop runs one step past the last character so that the final piece is pushed too.
  // "1024x1536" gives "1024" at i = 4 and "1536" at i = 9, while "3:4" gives a single piece and so
  // ends as the default size.
  for (std::size_t i = 0; i <= trimmed.size(); ++i) {
    if (i == trimmed.size() || trimmed[i] == 'x' || trimmed[i] == 'X') {
      pieces.push_back(trimmed.substr(start, i - start));
      start = i + 1;
    }
  }
  if (pieces.size() == 2 && is_u32_decimal(pieces[0]) && is_u32_decimal(pieces[1])) return std::string(trimmed);
  return std::string(kDefaultImageSize);
}

// Temporary files of one call, removed when it ends whatever the outcome.
struct TempFiles {
  std::vector<fs::path> paths;
  // Runs on every return of the owning function. The error code keeps a file that is already gone
  // from throwing out of a destructor.
  ~TempFiles() {
    for (const auto& p : paths) {
      std::error_code ec;
      fs::remove(p, ec);
    }
  }
};

}  // namespace

// An ordered_json keeps insertion order, so the order of these assignments is the order the page
// receives.
nlohmann::ordered_json image_result_json(const ImageResult& r) {
  auto opt = [](const std::optional<std::string>& v) { return v ? nlohmann::ordered_json(*v) : nullptr; };
  nlohmann::ordered_json out;
  out["b64"] = opt(r.b64);
  out["url"] = opt(r.url);
  out["model"] = r.model;
  out["revised_prompt"] = opt(r.revised_prompt);
  out["fallback_from"] = opt(r.fallback_from);
  return out;
}

std::string image_model_label(std::string_view model) {
  if (model == "gpt-image-2") return "GPT Image 2";
  if (model == "seedream-4-0") return "Seedream 4.0";
  if (model == "qwen-image" || model == "qwen-image-edit-plus") return "通义千问图片";
  return std::string(model);
}

std::expected<ImageResult, std::string> parse_image_response(const json& reply, const std::string& model) {
  if (reply.is_object()) {
    // The error is looked for before the data, so a reply carrying both counts as failed. An
    // "error" member that is null is taken as no error.
    if (auto it = reply.find("error"); it != reply.end() && !it->is_null()) {
      return std::unexpected(api_error_message(*it));
    }
  }
  const json* data = nullptr;
  if (reply.is_object()) {
    if (auto it = reply.find("data"); it != reply.end() && it->is_array() && !it->empty()) data = &*it;
  }
  // An empty "data" array is treated like a missing one, which also makes front() below valid.
  if (!data) return std::unexpected("作图响应缺少 data：" + truncate_for_message(json_compact(reply), 200));
  const json& first = data->front();
  ImageResult result;
  // The model is the one requested, not one read from the reply. This is how a fallback's name
  // reaches the history.
  result.model = model;
  if (const auto* b64 = text_member(first, "b64_json")) result.b64 = *b64;
  if (const auto* url = text_member(first, "url")) result.url = *url;
  // text_member gives null for a first entry that is not an object, so such a reply ends here as
  // well.
  if (!result.b64 && !result.url) {
    return std::unexpected("作图响应既无 b64 也无 url：" + truncate_for_message(json_compact(reply), 200));
  }
  if (const auto* revised = text_member(first, "revised_prompt")) result.revised_prompt = *revised;
  return result;
}

std::expected<ImageResult, std::string> request_image_generation(const std::string& key, const std::string& prompt,
                                                                 const std::string& model, const std::string& size,
                                                                 const std::optional<std::string>& quality) {
  json body = {{"model", model}, {"prompt", prompt}, {"n", 1}, {"size", size}, {"response_format", "b64_json"}};
  if (starts_with_gpt_image(model)) body["quality"] = image_quality(quality);
  // Errors leave this function as raw text, because fallback_model and friendly_image_error search
  // that text for known phrases.
  json reply = KAVIO_TRY(curl_post_json(cloud_api_url("/v1/images/generations"), {bearer_header(key)}, body, 600));
  return parse_image_response(reply, model);
}

ImageResult download_image_base64(ImageResult result) {
  // A result that already has picture data is returned untouched, with no request made.
  if (result.b64 || !result.url) return result;
  // A folder of this call's own (mode 0700): the picture is nobody else's to read.
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string folder_name = (base / "kavio-img-XXXXXX").string();
  // mkdtemp writes the random characters into the string itself, so it needs this writable buffer.
  // On failure the result goes back without b64, and require_image_data later turns that into the
  // user's error.
  if (!::mkdtemp(folder_name.data())) return result;
  const fs::path folder(folder_name);
  DownloadRequest request;
  request.url = *result.url;
  request.target = folder / "image";
  request.kind = DownloadKind::Image;
  request.max_seconds = 60;
  if (auto done = download_file(request); done) {
    auto bytes = read_file(request.target);
    // An empty download leaves b64 unset, so it counts as a failed one instead of an empty
    // picture.
    if (bytes && !bytes->empty()) result.b64 = base64_encode(*bytes);
  } else {
    topic_log("draw", "图片下载失败：" + done.error().describe());
  }
  // Runs after success and failure alike, so a partial download is removed with its folder.
  fs::remove_all(folder, ec);
  return result;
}

// Existing errors pass through unchanged. Only a success without b64 is replaced.
std::expected<ImageResult, std::string> require_image_data(std::expected<ImageResult, std::string> outcome) {
  if (outcome && !outcome->b64) {
    return std::unexpected(std::string(
        "出图成功，但该模型把图片存在了境外 CDN、当前网络下载失败（国内常见）。请改用「GPT Image 2」模型重试（它直接返回图片、国内最稳）。"));
  }
  return outcome;
}

bool is_safety_rejection(std::string_view text) {
  const std::string l = lower(text);
  return contains_any(l, {"safety system", "rejected by the safety", "content filter", "content_policy", "content policy"});
}

// The refusals are tested before the retryable phrases, because one message can hold both:
// "insufficient quota (429)" returns false at the first test and never reaches "(429)". Moving the
// second group up would send such requests to another model. English phrases are matched in the
// lowered copy, Chinese ones in the original text.
bool is_retryable_image_error(std::string_view text) {
  const std::string l = lower(text);
  if (contains_any(l, {"quota", "insufficient", "invalid token", "unauthorized"})) return false;
  if (contains_any(text, {"余额不足", "额度不足"})) return false;
  if (is_safety_rejection(text)) return false;
  // A timeout is final, since a second request could block for up to another 600 s. "504 Gateway
  // Timeout" therefore returns false here, although "504" is in the list below.
  if (contains_any(l, {"timed out", "timeout"})) return false;
  if (contains_any(text, {"(28)", "超时"})) return false;
  if (contains_any(l, {"rate limit", "rate_limited", "too many requests", "error code: 1015", "overloaded",
                       "bad gateway", "service unavailable", "(429)", "502", "503", "504", "\"429\"", " 429"})) {
    return true;
  }
  return contains_any(text, {"太频繁", "限流", "繁忙"});
}

// The first match wins, so the order decides which sentence a mixed message gets: "401
// insufficient balance" is reported as a balance problem, not as a key problem.
std::string friendly_image_error(std::string_view text) {
  const std::string l = lower(text);
  if (has(l, "quota is not enough") || has(text, "余额不足") || has(l, "insufficient")) {
    return "余额不足：当前zeplon云余额可能不够这次出图。请点右上角「充值」补足后再试。";
  }
  if (contains_any(l, {"invalid token", "unauthorized", "401"})) {
    return "Key 暂时不可用：通常是这台电脑的zeplon云 Key 还没有充值开通，或余额已用完。请点右上角「充值」后再试。";
  }
  // "policy" alone is enough here, which is wider than is_safety_rejection, so a text can get this
  // sentence without having caused a safety fallback.
  if (contains_any(l, {"safety system", "policy", "content filter"})) {
    return "图片安全系统拒绝了这个提示词。通常是因为包含真实人物姓名、具体影视/游戏 IP、敏感肖像或容易被误判的表达。请换个更中性的描述再试。";
  }
  if (contains_any(l, {"invalid file or mode for image", "invalid image format"})) {
    return "参考图格式或色彩模式不兼容。请在 Kavio 里重新选择这张图（会自动转成 RGB/RGBA PNG），或先另存为 PNG/JPG 再试。";
  }
  // "size" alone is too common to decide on, so one of the complaints must appear with it.
  if ((has(l, "size") && contains_any(l, {"not valid", "must be one of", "invalid size"})) || has(text, "尺寸不支持")) {
    return "尺寸格式不对：请用「宽x高」的像素值（如 1024x1536），不能直接填比例文字（如 3:4）。可以在尺寸下拉里选预设（已内置「3:4 竖图」），或按这条报错里给出的可用档位手填。";
  }
  if (has(text, "(28)") || contains_any(l, {"timed out", "timeout"})) {
    return "出图超时了：这张图偏复杂（文字 / 要素越多，AI 画得越久），或当前网络较慢。建议 ① 把描述精简一点 ② 尺寸先用「1:1 方图」 ③ 过一两分钟再重试一次。（已把最长等待放宽到 10 分钟，仍超时多半是这一张太复杂）";
  }
  // Needs an HTML page as well as a gateway word. A plain "502" text without "<html" falls through
  // and is shown as it is.
  if (has(l, "<html") && contains_any(l, {"502", "503", "504", "bad gateway", "gateway time", "openresty", "nginx"})) {
    return "服务器暂时繁忙（网关瞬时抖动），不是这张图的问题。请过几秒重试一次。";
  }
  return std::string(text);
}

std::expected<ImageResult, std::string> generate_image_with_fallback(const std::string& key,
                                                                     const std::string& prompt,
                                                                     const std::string& model,
                                                                     const std::string& size,
                                                                     const std::optional<std::string>& quality) {
  // Both checks come before any request. They return sentences meant for the user, so they skip
  // friendly_image_error.
  if (blank(key)) return std::unexpected(std::string(kMissingCloudKeyText));
  if (blank(prompt)) return std::unexpected(std::string("请先输入要画的内容"));
  // The log gets at most 60 characters of the prompt and nothing of the key.
  topic_log("draw", fmt::format("出图请求 model={} size={} quality={} prompt={}", model, size,
                                quality.value_or("-"), truncate_chars(prompt, 60)));
  auto first = request_image_generation(key, prompt, model, size, quality);
  if (!first) {
    topic_log("draw", fmt::format("主模型 {} 失败：{}", model, first.error()));
    if (auto fallback = fallback_model(first.error(), model, "qwen-image")) {
      topic_log("draw", fmt::format("触发兜底：{} → {}", model, *fallback));
      // No quality is passed on, and none would be sent: neither possible fallback id starts with
      // "gpt-image".
      auto second = request_image_generation(key, prompt, *fallback, size, std::nullopt);
      if (second) {
        topic_log("draw", fmt::format("兜底 {} 出图成功", *fallback));
        // From here the result names both models. A request for "gpt-image-2" that fails with
        // "(429)" ends with model "qwen-image" and fallback_from "GPT Image 2".
        second->fallback_from = image_model_label(model);
        first = std::move(second);
      } else {
        // The second error is only logged. `first` still holds the original error, and that is the
        // one the user is told about.
        topic_log("draw", fmt::format("兜底 {} 也失败：{}", *fallback, second.error()));
      }
    }
  }
  if (!first) {
    std::string text = friendly_image_error(first.error());
    topic_log("draw", fmt::format("最终失败：{}", text));
    return std::unexpected(text);
  }
  topic_log("draw", "出图成功");
  // The download comes after the fallback decision, so a picture that cannot be fetched does not
  // trigger a second model. It comes back without b64.
  return download_image_base64(std::move(*first));
}

std::expected<ImageResult, std::string> image_edit_request(const std::string& key, const fs::path& prompt_file,
                                                           const std::string& model, const std::string& size,
                                                           const std::vector<fs::path>& references) {
  // Values the page chose go in as literal strings: "-F model=@file" would
  // otherwise upload a file of the caller's naming.
  std::vector<std::string> args = {"-sS",           "-m",
                                   "600",           "-X",
                                   "POST",          cloud_api_url("/v1/images/edits"),
                                   "--form-string", "model=" + model,
                                   "-F",            "prompt=<" + prompt_file.string(),
                                   "--form-string", "n=1",
                                   "--form-string", "size=" + size};
  const std::string field = references.size() == 1 ? "image" : "image[]";
  for (const auto& ref : references) {
    args.push_back("-F");
    args.push_back(field + "=@" + ref.string());
  }
  std::string out = KAVIO_TRY(run_curl_with_headers(args, {bearer_header(key)}));
  auto reply = parse_json(out);
  // The start of the body goes into the error on purpose of matching: a gateway's HTML page with
  // "502 Bad Gateway" near its top is then seen as retryable by fallback_model and explained by
  // friendly_image_error.
  if (!reply) return std::unexpected("图生图响应不是 JSON：" + truncate_for_message(out, 300));
  ImageResult result = KAVIO_TRY(parse_image_response(*reply, model));
  return download_image_base64(std::move(result));
}

std::expected<ImageResult, std::string> edit_image_with_fallback(const std::string& key, const std::string& prompt,
                                                                 const std::string& model, const std::string& size,
                                                                 const std::vector<std::string>& images) {
  if (blank(key)) return std::unexpected(std::string(kMissingCloudKeyText));
  if (blank(prompt)) return std::unexpected(std::string("请先输入修改要求（例如：把背景换成星空、改成水彩风）"));
  if (images.empty()) return std::unexpected(std::string("请先拖入或选择至少一张参考图"));
  std::vector<Reference> refs;
  for (const auto& image : images) {
    auto bytes = decode_base64_lenient(data_url_payload(image), Base64Alphabet::StandardOrUrlSafe);
    if (!bytes) return std::unexpected(std::string("参考图 base64 含非法字符"));
    // An empty picture is skipped, not refused, so the edit goes on with the others. Only when
    // none is left does the check after the loop fail.
    if (bytes->empty()) continue;
    auto ext = reference_extension(*bytes);
    if (!ext) {
      return std::unexpected(std::string(
          "参考图格式不兼容：图片编辑只支持 RGB/RGBA 的 PNG/JPG。请在 Kavio 里重新选择这张图（会自动转换），或先另存为 PNG/JPG。"));
    }
    refs.push_back({std::move(*bytes), *ext});
  }
  if (refs.empty()) return std::unexpected(std::string("参考图解析失败（图片数据为空或损坏）"));

  // Declared before the first file is written, so each early return below also cleans up. The
  // files must last through both requests, because the fallback uploads the same ones.
  TempFiles temps;
  std::vector<fs::path> ref_paths;
  for (const auto& ref : refs) {
    auto path = write_unique_temp_file("kavio-ref-", "." + ref.ext, ref.bytes);
    if (!path) return std::unexpected("写参考图临时文件失败: " + path.error());
    // Registered right after creation, so a failure with the next picture still removes this file.
    temps.paths.push_back(*path);
    ref_paths.push_back(*path);
  }
  auto prompt_path = write_unique_temp_file("kavio-editprompt-", ".txt", prompt);
  if (!prompt_path) return std::unexpected("写提示词临时文件失败: " + prompt_path.error());
  temps.paths.push_back(*prompt_path);

  auto first = image_edit_request(key, *prompt_path, model, size, ref_paths);
  if (first) return first;
  if (auto fallback = fallback_model(first.error(), model, "qwen-image-edit-plus")) {
    // The fallback gets a checked size: "1024x1536" is kept, while "auto" becomes 1024x1024. The
    // first request sends the size as given.
    auto second = image_edit_request(key, *prompt_path, *fallback, fallback_edit_size(size), ref_paths);
    if (second) {
      second->fallback_from = image_model_label(model);
      return second;
    }
  }
  // The second error is dropped, and the user's sentence is made from the first one, as in
  // generation.
  return std::unexpected(friendly_image_error(first.error()));
}

}  // namespace kavio
