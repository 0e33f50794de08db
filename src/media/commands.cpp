// The video view's commands (generate, resume, list, read, clear, export)
// and the reel view's (render, models, progress tail).
#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "device/device.hpp"
#include "host/app_handle.hpp"
#include "host/commands.hpp"
#include "image/image.hpp"
#include "lib/text.hpp"
#include "lib/topic_log.hpp"
#include "lib/try.hpp"
#include "media/media.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
constexpr std::string_view kOwner = "media";
constexpr std::string_view kVideoMissingText = "找不到该视频（可能未下完或已清空）";

// The callback holds its own copy of the id and nothing else from the caller. Each event carries
// that id, so the page can tell several running videos apart.
VideoProgress emit_video_progress(std::uint64_t id) {
  return [id](const std::string& phase, const std::string& progress) {
    emit_event("kavio:video_progress", json{{"id", id}, {"phase", phase}, {"progress", progress}});
  };
}

// An error text passes through as the command's error. Success answers with the record id, the
// same number read_video and export_video take.
CommandReply id_reply(std::expected<void, std::string> done, std::uint64_t id) {
  KAVIO_TRY_CHECK(done);
  return id;
}

CommandReply cmd_generate_video(const CommandCall& call) {
  auto prompt = KAVIO_TRY(call.args.get<std::string>("prompt"));
  auto model = KAVIO_TRY(call.args.get_optional<std::string>("model"));
  auto image = KAVIO_TRY(call.args.get_optional<std::string>("image"));
  return await_blocking(
      [=]() -> CommandReply {
        std::string key = KAVIO_TRY(device_key());
        // A model of nothing but blanks counts as not given. Any other text is passed on as it
        // came, untrimmed.
        const std::string chosen = model && !trim_unicode(*model).empty() ? *model : default_video_model(image);
        std::string task = KAVIO_TRY(create_video_task(key, chosen, prompt, image));
        // The record comes after the submission because it stores the task id, so a refused
        // submission leaves no entry in the history. It must come before polling, since its id
        // names the events and the video file.
        std::uint64_t id = KAVIO_TRY(add_running_video_record(prompt, chosen, task));
        // Sent by hand because polling reports nothing until the first usable status reply.
        // Through this event the page learns the new id while the command is still running.
        emit_video_progress(id)("running", "0%");
        return id_reply(poll_and_download_video(key, task, id, emit_video_progress(id)), id);
      },
      "视频任务异常: {}");
}

CommandReply cmd_resume_video(const CommandCall& call) {
  auto id = KAVIO_TRY(call.args.get<std::uint64_t>("id"));
  return await_blocking(
      [id]() -> CommandReply {
        std::string key = KAVIO_TRY(device_key());
        // The task id is taken from the stored record, so the page needs to know only the record
        // id. The record's status is not looked at: a failed one, such as one that timed out, can
        // be polled again with the full number of polls.
        for (const auto& r : load_video_history().items) {
          if (r.id != id) continue;
          return id_reply(poll_and_download_video(key, r.task_id, id, emit_video_progress(id)), id);
        }
        return std::unexpected(std::string("找不到该视频任务"));
      },
      "视频任务异常: {}");
}

CommandReply cmd_list_video_history(const CommandCall&) { return list_video_items(); }

CommandReply cmd_read_video(const CommandCall& call) {
  auto id = KAVIO_TRY(call.args.get<std::uint64_t>("id"));
  auto file = find_video_file(id);
  if (!file) return std::unexpected(std::string(kVideoMissingText));
  return file->string();
}

CommandReply cmd_clear_video_history(const CommandCall&) {
  clear_video_history();
  return nullptr;
}

CommandReply cmd_export_video(const CommandCall& call) {
  auto id = KAVIO_TRY(call.args.get<std::uint64_t>("id"));
  return await_blocking(
      [id]() -> CommandReply {
        auto file = find_video_file(id);
        if (!file) return std::unexpected(std::string(kVideoMissingText));
        auto saved = export_with_dialog("kavio-video-" + std::to_string(id) + ".mp4", "MP4 视频", "mp4", *file);
        KAVIO_TRY_CHECK(saved);
        // The export can succeed without yielding a path. The page then gets null instead of an
        // error.
        if (!*saved) return nullptr;
        return **saved;
      },
      "导出任务异常: {}");
}

// The scripts' results are plain json, which keeps its keys sorted by name. Converting to the
// ordered type keeps that sorted order and does not bring back the order the script printed.
CommandReply json_reply(std::expected<json, std::string> value) {
  KAVIO_TRY_CHECK(value);
  return ordered_json(*value);
}

CommandReply cmd_clipora_reel(const CommandCall& call) {
  auto spec = KAVIO_TRY(call.args.get<json>("spec"));
  // Without a resource folder, the scripts are looked for beside the executable and then in the
  // home folder. The spec is moved into the lambda, so the job does not depend on this function's
  // locals.
  return await_blocking([spec = std::move(spec)]() { return json_reply(run_reel_job(std::nullopt, spec)); },
                        "成片任务异常: {}");
}

CommandReply cmd_clipora_models(const CommandCall&) {
  return await_blocking([]() { return json_reply(list_reel_models(std::nullopt)); }, "模型列表任务异常: {}");
}

CommandReply cmd_clipora_progress_tail(const CommandCall& call) {
  auto bytes = KAVIO_TRY(call.args.get_optional<std::uint64_t>("bytes"));
  // Asking for 100 bytes gives 256, asking for 1000000 gives 65536, and leaving the number out
  // gives 4096.
  const std::uint64_t n = bytes ? std::clamp<std::uint64_t>(*bytes, 256, 65536) : 4096;
  auto tail = topic_log_tail("clipora", n);
  // No tail to read is answered with null, not with an error.
  if (!tail) return nullptr;
  return *tail;
}

}  // namespace

void wire_media() {
  // Repeated calls register the commands once. A second thread arriving during the first call
  // waits until the registration is complete.
  static std::once_flag once;
  std::call_once(once, [] {
    register_command(kOwner, "generate_video", cmd_generate_video);
    register_command(kOwner, "resume_video", cmd_resume_video);
    register_command(kOwner, "list_video_history", cmd_list_video_history);
    register_command(kOwner, "read_video", cmd_read_video);
    register_command(kOwner, "clear_video_history", cmd_clear_video_history);
    register_command(kOwner, "export_video", cmd_export_video);
    register_command(kOwner, "clipora_reel", cmd_clipora_reel);
    register_command(kOwner, "clipora_models", cmd_clipora_models);
    register_command(kOwner, "clipora_progress_tail", cmd_clipora_progress_tail);
  });
}

}  // namespace kavio
