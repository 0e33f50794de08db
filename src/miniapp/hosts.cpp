// The two host contexts of mini-app calls: a window of the app, where a person
// answers dialogs, and a headless run, where nobody can.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "device/device.hpp"
#include "image/image.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"
#include "lib/try.hpp"
#include "miniapp/call_args.hpp"
#include "miniapp/miniapp.hpp"
#include "platform/atomic_file.hpp"
#include "platform/desktop_bridge.hpp"
#include "platform/save_dialog.hpp"

namespace kavio {
namespace fs = std::filesystem;
namespace {

using miniapp_args::text_or;

// Only ASCII whitespace counts as blank: an empty string and " \t" are blank, while a full-width
// space is text.
bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

struct ImageArgs {
  std::string prompt;
  std::string model;
  std::string size;
};

// Reads the arguments that image_edit and image_generate share. The prompt is passed on without a
// check here.
ImageArgs image_args(const json& args) {
  ImageArgs a;
  a.prompt = text_or(args, "prompt");
  a.model = text_or(args, "model");
  // A model of only spaces takes the default too, which a plain test for an empty string would let
  // through.
  if (blank(a.model)) a.model = std::string(kDefaultImageModel);
  a.size = text_or(args, "size", std::string(kDefaultImageSize));
  return a;
}

// A host action that writes or destroys needs the user's yes; whatever the app
// put in `confirm` counts for nothing. `ask` is empty where nobody can answer.
using AskUser = std::function<std::expected<bool, std::string>(const ActionSpec& spec)>;

// Looks the action up by id and runs it at once unless its spec says it writes, destroys or
// requires confirmation. Otherwise the user's answer decides, and an error from asking ends the
// call before the action runs. An id with no spec takes the direct path, its input unchanged.
ActionResult run_checked_host_action(const std::string& id, json input, const AskUser& ask) {
  std::optional<ActionSpec> spec;
  for (auto& s : list_action_specs()) {
    if (s.id == id) {
      spec = std::move(s);
      break;
    }
  }
  // Any one of the three is enough: an action with effect "read" and confirmation "required" still
  // asks.
  const bool needs_yes =
      spec && (spec->effect == "write" || spec->effect == "destructive" || spec->confirmation == "required");
  if (!needs_yes) return run_action(id, std::move(input));
  // The app's own `confirm` goes before anyone is asked, so the one that reaches run_action below
  // can only come from the user's yes.
  if (input.is_object()) input.erase("confirm");
  if (!ask) {
    return std::unexpected(
        fmt::format("confirmation_required: 无头运行没人能确认，不能执行会改动数据的宿主动作 {}", id));
  }
  bool yes = KAVIO_TRY(ask(*spec));
  if (!yes) return std::unexpected(fmt::format("cancelled: 用户没有同意执行宿主动作 {}", id));
  // Indexing a JSON array, string or number by key throws, so input that is no object is replaced
  // by an empty one before `confirm` is set.
  if (!input.is_object()) input = json::object();
  input["confirm"] = true;
  return run_action(id, std::move(input));
}

}  // namespace

WebviewHost::WebviewHost(AppHandle app, std::string window_label)
    : app_(std::move(app)), label_(std::move(window_label)) {}

// The device key is fetched first, so when both the key and the image are missing, the caller
// hears about the key.
ActionResult WebviewHost::image_edit(const json& args) {
  std::string key = KAVIO_TRY(device_key());
  ImageArgs a = image_args(args);
  const std::string image = text_or(args, "image");
  if (image.empty()) return std::unexpected(std::string("invalid_input: ai.imageEdit 缺少 image"));
  ImageResult r = KAVIO_TRY(edit_image_with_fallback(key, a.prompt, a.model, a.size, {image}));
  return json(image_result_json(r));
}

ActionResult WebviewHost::image_generate(const json& args) {
  std::string key = KAVIO_TRY(device_key());
  ImageArgs a = image_args(args);
  // Stays an optional, so an absent quality reaches the generator as absent and not as an empty
  // string.
  std::optional<std::string> quality = miniapp_args::text(args, "quality");
  ImageResult r = KAVIO_TRY(generate_image_with_fallback(key, a.prompt, a.model, a.size, quality));
  return json(image_result_json(r));
}

ActionResult WebviewHost::chat(const json&) {
  return std::unexpected(std::string("capability_unavailable: 小程序的对话能力尚未接入"));
}

// Returns the saved path, or JSON null when the user closes the dialog without choosing. The data
// is decoded and checked for emptiness first, so nobody picks a place for data that cannot be
// saved.
ActionResult WebviewHost::save_file(const std::string& name, const std::string& data_url) {
  std::string bytes = KAVIO_TRY(decode_base64_lenient(data_url_payload(data_url)));
  if (bytes.empty()) return std::unexpected(std::string("要保存的数据是空的"));
  SaveDialogRequest request;
  request.default_name = blank(name) ? "kavio-miniapp.png" : name;
  request.filter_name = "PNG 图片";
  request.extension = "png";
  auto chosen = choose_save_location(request);
  if (!chosen) return std::unexpected(fmt::format("路径无效: {}", chosen.error()));
  // Two layers: the outer one holds a dialog failure, handled above; the inner one is empty when
  // nothing was chosen, which is a normal result and no error.
  if (!*chosen) return json();
  const fs::path target = **chosen;
  // A relative path would land wherever the process happens to have its working directory.
  if (!target.is_absolute()) return std::unexpected(fmt::format("路径无效: {}", target.string()));
  if (auto w = write_file_atomic(target, bytes); !w) return std::unexpected(fmt::format("保存失败: {}", w.error()));
  return json(target.string());
}

// Returns the picked file as a data URL with its bare name, or JSON null when nothing was picked.
// The app sees the file name but not its folder.
ActionResult WebviewHost::open_file(const std::vector<std::string>& extensions) {
  std::vector<std::string> offered = extensions;
  if (offered.empty()) offered = {"png", "jpg", "jpeg", "webp", "bmp"};
  auto picked = KAVIO_TRY(app_.desktop().pick_file("图片", offered));
  if (!picked) return json();
  const fs::path path = *picked;
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(fmt::format("读不到文件: {}", bytes.error()));
  // The dot is cut off and case folded, so "a.PNG" gives "png". The has_extension test is needed
  // because substr(1) on an empty string throws.
  const std::string ext = ascii_lower(path.has_extension() ? path.extension().string().substr(1) : "");
  // The type comes from the name alone, not from the bytes; "jpg", "jpeg", no extension and
  // whatever else is not listed become image/jpeg.
  const char* type = ext == "png" ? "image/png" : ext == "webp" ? "image/webp" : ext == "bmp" ? "image/bmp" : "image/jpeg";
  return json{{"dataUrl", fmt::format("data:{};base64,{}", type, base64_encode(*bytes))},
              {"name", path.filename().string()}};
}

ActionResult WebviewHost::run_host_action(const std::string& id, const json& input) {
  // The lambda holds `id` by reference, which works because it is called, if at all, before
  // run_checked_host_action returns. Keeping it for later would need a copy.
  return run_checked_host_action(id, input, [this, &id](const ActionSpec& spec) {
    // The id is shown even when there is a title, so the user can tell apart actions with similar
    // titles.
    const std::string what = spec.title.empty() ? id : fmt::format("{}（{}）", spec.title, id);
    return app_.desktop().ask_yes_no(label_, "小程序请求执行宿主动作",
                                     fmt::format("小程序想要执行「{}」，这会改动你的数据。允许吗？", what));
  });
}

ActionResult HeadlessHost::image_edit(const json&) {
  return std::unexpected(std::string("capability_unavailable: 无头模式的 AI 图像能力尚未接入"));
}
ActionResult HeadlessHost::image_generate(const json&) {
  return std::unexpected(std::string("capability_unavailable: 无头模式的 AI 图像能力尚未接入"));
}
ActionResult HeadlessHost::chat(const json&) {
  return std::unexpected(std::string("capability_unavailable: 无头模式的 AI 对话能力尚未接入"));
}
ActionResult HeadlessHost::save_file(const std::string&, const std::string&) {
  return std::unexpected(
      std::string("capability_denied: 无头模式不弹文件对话框；请在结果里返回数据，由调用方落盘"));
}
ActionResult HeadlessHost::open_file(const std::vector<std::string>&) {
  return std::unexpected(std::string("capability_denied: 无头模式不弹文件对话框；请把内容放进入参"));
}
// The empty AskUser makes each action that needs a yes end in confirmation_required; the others
// run as they do in a window.
ActionResult HeadlessHost::run_host_action(const std::string& id, const json& input) {
  return run_checked_host_action(id, input, {});
}

}  // namespace kavio
