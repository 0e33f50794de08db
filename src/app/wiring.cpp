/*
 * Connects the modules at start-up: wire_modules calls their registration functions in a fixed
 * order and installs the few hooks that join one module to another. The largest hook,
 * plug_media_into_chat, gives the chat a set of closures over the image and video functions. The
 * video closures share one in-memory table from cloud task to history record: adding a running
 * record fills it, while downloading and finding the file read it.
 */
#include "app/wiring.hpp"

#include <map>
#include <memory>
#include <mutex>

#include "agent/commands.hpp"
#include "app/miniapp_images.hpp"
#include "app/miniapp_scheme.hpp"
#include "backup/commands.hpp"
#include "automation/commands.hpp"
#include "chat/commands.hpp"
#include "chat/tools.hpp"
#include "cleanup/cleanup.hpp"
#include "codex_proxy/commands.hpp"
#include "crashlog/crashlog.hpp"
#include "doc/doc.hpp"
#include "host/action_bridge.hpp"
#include "identity/commands.hpp"
#include "image/image.hpp"
#include "geo/commands.hpp"
#include "installer/commands.hpp"
#include "runtimes/env_components.hpp"
#include "journal/commands.hpp"
#include "lib/try.hpp"
#include "machine/commands.hpp"
#include "metrics/commands.hpp"
#include "diagnostics/diagnostics.hpp"
#include "miniapp/commands.hpp"
#include "media/media.hpp"
#include "providers/commands.hpp"
#include "providers/post_install.hpp"
#include "usage/commands.hpp"
#include "update/commands.hpp"
#include "shell/shell.hpp"
#include "skills/commands.hpp"
#include "term/commands.hpp"

namespace kavio {

namespace {

// The built-in chat makes pictures and videos with the media modules. The chat
// names a video by its cloud task; the video history by its record, so the
// records this process started are remembered by task.
void plug_media_into_chat() {
  struct Records {
    std::mutex mutex;
    std::map<std::string, std::uint64_t> by_task;
    std::optional<std::uint64_t> find(const std::string& task) {
      std::lock_guard lock(mutex);
      auto it = by_task.find(task);
      if (it == by_task.end()) return std::nullopt;
      return it->second;
    }
  };
  // The closures outlive this function, so they hold the table through a shared pointer; the mutex
  // inside covers calls from different threads.
  auto records = std::make_shared<Records>();
  ChatMediaServices services;
  services.generate_image = [](const std::string& key, const std::string& prompt, const std::string& model,
                               const std::string& size) -> std::expected<ChatImage, std::string> {
    auto image = generate_image_with_fallback(key, prompt, model, size, std::nullopt);
    KAVIO_TRY_CHECK(image);
    return ChatImage{image->b64, image->url};
  };
  services.create_video_task = [](const std::string& key, const std::string& model, const std::string& prompt) {
    return create_video_task(key, model, prompt, std::nullopt);
  };
  services.add_running_video_record = [records](const std::string& prompt, const std::string& model,
                                                const std::string& task) -> std::expected<void, std::string> {
    // The record is created before the lock is taken, so the mutex covers just the table entry.
    // When creation fails, the task stays unknown to the two lookups below.
    auto id = add_running_video_record(prompt, model, task);
    KAVIO_TRY_CHECK(id);
    std::lock_guard lock(records->mutex);
    records->by_task[task] = *id;
    return {};
  };
  services.poll_and_download_video = [records](const std::string& key, const std::string& task,
                                               const std::function<void(const std::string&)>& progress)
      -> std::expected<void, std::string> {
    // find returns a copy of the id and releases the mutex, so a long download does not block
    // other video calls. A task added by an earlier process is not in the table and ends in the
    // error.
    auto id = records->find(task);
    if (!id) return std::unexpected("视频记录不存在：" + task);
    return poll_and_download_video(key, task, *id, [&](const std::string& phase, const std::string& text) {
      // The chat takes one string: the phase "queued" with an empty text reports "queued", with
      // the text "40%" it reports "40%".
      if (progress) progress(text.empty() ? phase : text);
    });
  };
  services.find_video_file = [records](const std::string& task) -> std::optional<std::string> {
    auto id = records->find(task);
    if (!id) return std::nullopt;
    auto file = find_video_file(*id);
    if (!file) return std::nullopt;
    return file->string();
  };
  set_chat_media_services(std::move(services));
}

}  // namespace

void wire_modules() {
  static std::once_flag once;
  // A second thread that arrives during the wiring waits until it is complete, so no caller
  // returns to half-connected modules. Nothing called in here may call wire_modules again:
  // std::call_once would deadlock on its own flag.
  std::call_once(once, [] {
    bind_crashlog_actions();
    register_action_bridge_commands();
    wire_journal();
    wire_shell();
    wire_providers();
    wire_codex_proxy();
    wire_identity();
    wire_usage();
    wire_installer();
    wire_skills();
    wire_machine();
    wire_geo();
    wire_update();
    wire_term();
    wire_agent();
    wire_chat();
    wire_cleanup();
    wire_doc();
    wire_miniapp();
    set_miniapp_request_server(answer_miniapp_request);
    plug_image_engine_into_miniapps();
    wire_image();
    wire_media();
    plug_media_into_chat();
    wire_backup();
    wire_automation();
    wire_metrics();
    wire_diagnostics();
    // The Hermes repair after a provider is applied is the portable runtimes'
    // Python clean-up; the providers module cannot reach the runtimes itself.
    set_hermes_patch([]() -> std::expected<void, std::string> {
      // The result is turned round: a returned warning becomes the error, and no warning means
      // success.
      if (auto warning = patch_hermes_utils_shadow()) return std::unexpected(*warning);
      return {};
    });
  });
}

}  // namespace kavio
