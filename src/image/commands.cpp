// The drawing view's commands: generate and edit (recorded in the draw
// history), list and clear the history, export one picture, and save the QR
// poster the page composed.
#include <mutex>

#include <nlohmann/json.hpp>

#include "device/device.hpp"
#include "host/commands.hpp"
#include "image/image.hpp"
#include "lib/text.hpp"
#include "lib/try.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kOwner = "image";

// Absent, empty and blank values all take the fallback, while any other value is returned as it
// came, with its outer white space kept.
std::string or_default(const std::optional<std::string>& value, std::string_view fallback) {
  if (!value || trim_unicode(*value).empty()) return std::string(fallback);
  return *value;
}

// The generation or edit outcome recorded in the history (whatever became of
// the record) and handed to the page.
CommandReply record_outcome(const std::string& prompt, const std::string& model, const std::string& size,
                            std::expected<ImageResult, std::string> outcome) {
  // This check comes before the save, so a result with only a url is recorded as a failure, just
  // as the page sees it.
  outcome = require_image_data(std::move(outcome));
  // A failed attempt is recorded under the model asked for. A success is recorded under
  // outcome->model, which after a fallback is the second model.
  if (!outcome) {
    (void)save_draw_record(prompt, model, size, std::nullopt, std::nullopt, outcome.error());
    return std::unexpected(outcome.error());
  }
  (void)save_draw_record(prompt, outcome->model, size, outcome->b64, outcome->revised_prompt, std::nullopt);
  return image_result_json(*outcome);
}

CommandReply cmd_generate_image(const CommandCall& call) {
  auto prompt = KAVIO_TRY(call.args.get<std::string>("prompt"));
  auto model = or_default(KAVIO_TRY(call.args.get_optional<std::string>("model")), kDefaultImageModel);
  auto size = or_default(KAVIO_TRY(call.args.get_optional<std::string>("size")), kDefaultImageSize);
  auto quality = KAVIO_TRY(call.args.get_optional<std::string>("quality"));
  // The job captures copies of the arguments, so it needs neither `call` nor this function's
  // locals once it runs.
  return await_blocking(
      [=]() -> CommandReply {
        // A missing key returns before record_outcome is reached, so such a call leaves no entry
        // in the history.
        std::string key = KAVIO_TRY(device_key());
        return record_outcome(prompt, model, size, generate_image_with_fallback(key, prompt, model, size, quality));
      },
      "作图任务异常: {}");
}

CommandReply cmd_generate_image_edit(const CommandCall& call) {
  auto prompt = KAVIO_TRY(call.args.get<std::string>("prompt"));
  auto model = or_default(KAVIO_TRY(call.args.get_optional<std::string>("model")), kDefaultImageModel);
  auto size = or_default(KAVIO_TRY(call.args.get_optional<std::string>("size")), kDefaultImageSize);
  // An empty list is not refused here. edit_image_with_fallback turns it down, and record_outcome
  // then keeps that refusal as a failed attempt.
  auto images = KAVIO_TRY(call.args.get<std::vector<std::string>>("images"));
  return await_blocking(
      [=]() -> CommandReply {
        std::string key = KAVIO_TRY(device_key());
        return record_outcome(prompt, model, size, edit_image_with_fallback(key, prompt, model, size, images));
      },
      "图生图任务异常: {}");
}

CommandReply cmd_list_draw_history(const CommandCall&) { return list_draw_items(); }

CommandReply cmd_clear_draw_history(const CommandCall&) {
  clear_draw_history();
  return nullptr;
}

// Keeps three endings apart for the page: an error stays an error, a cancelled dialog becomes
// null, and a saved file becomes its path.
CommandReply optional_path_reply(std::expected<std::optional<std::string>, std::string> saved) {
  KAVIO_TRY_CHECK(saved);
  if (!*saved) return nullptr;
  return **saved;
}

CommandReply cmd_export_draw(const CommandCall& call) {
  auto id = KAVIO_TRY(call.args.get<std::uint64_t>("id"));
  return await_blocking(
      [id]() -> CommandReply {
        std::optional<fs::path> source;
        // The loop binds to a member of the returned history, which keeps that temporary alive
        // until the loop ends. The store's lock is already released by then.
        for (const auto& r : load_draw_history().items) {
          std::error_code ec;
          // With an error code, exists() reports a failed check as false instead of throwing, so
          // an unreadable picture is treated like a missing one.
          if (r.id != id || !r.file || !fs::exists(draw_dir() / *r.file, ec)) continue;
          source = draw_dir() / *r.file;
          break;
        }
        if (!source) return std::unexpected(std::string("找不到该图片（可能已被清空）"));
        return optional_path_reply(
            export_with_dialog("kavio-draw-" + std::to_string(id) + ".png", "PNG 图片", "png", *source));
      },
      "导出任务异常: {}");
}

CommandReply cmd_export_qr_merge(const CommandCall& call) {
  auto png = KAVIO_TRY(call.args.get<std::string>("pngBase64"));
  auto filename = KAVIO_TRY(call.args.get<std::string>("filename"));
  // Both texts are moved into the job, so a large picture is not copied again.
  return await_blocking(
      [png = std::move(png), filename = std::move(filename)]() -> CommandReply {
        std::string bytes = KAVIO_TRY(decode_base64_lenient(data_url_payload(png)));
        // Decoding skips white space and "=", so a payload of nothing else succeeds with zero
        // bytes and needs this check of its own.
        if (bytes.empty()) return std::unexpected(std::string("图片数据为空，合成可能失败了，请重试"));
        const std::string name = trim_unicode(filename).empty() ? "kavio-qrmerge.png" : filename;
        return optional_path_reply(export_bytes_with_dialog(name, "PNG 图片", "png", bytes));
      },
      "导出任务异常: {}");
}

}  // namespace

// call_once makes repeated calls harmless: the commands are registered by the first one.
void wire_image() {
  static std::once_flag once;
  std::call_once(once, [] {
    register_command(kOwner, "generate_image", cmd_generate_image);
    register_command(kOwner, "generate_image_edit", cmd_generate_image_edit);
    register_command(kOwner, "list_draw_history", cmd_list_draw_history);
    register_command(kOwner, "clear_draw_history", cmd_clear_draw_history);
    register_command(kOwner, "export_draw", cmd_export_draw);
    register_command(kOwner, "export_qr_merge", cmd_export_qr_merge);
  });
}

}  // namespace kavio
