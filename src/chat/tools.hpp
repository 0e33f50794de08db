#pragma once
// The function tools the chat offers its model and the execution of one call.
// A tool never fails the turn: every outcome is a text for the model, and the
// page learns of the work through "tool" events.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "chat/chat.hpp"
#include "chat/state.hpp"

namespace kavio {

inline constexpr std::string_view kNeedWorkspaceText =
    "请用户先在对话页选一个「工作文件夹」，才能操作文件 / 跑命令。";
inline constexpr std::size_t kReadFileLimit = 200000;
inline constexpr std::size_t kDiffPreviewLimit = 60000;

// The tool list as the model sees it; the file and command tools only with a
// work folder.
nlohmann::json chat_tool_specs(bool has_workspace);

struct ChatToolContext {
  std::string task_id;
  std::optional<std::string> workspace;
  std::string approval_mode;
  std::string api_key;
  const ChatEventSink* sink = nullptr;
  ChatTurnStatePtr turn;
};

std::string execute_chat_tool(const std::string& name, std::string_view arguments, const ChatToolContext& ctx);

// The absolute path a tool may touch for `path` inside the work folder, or the
// refusal. Whatever part of the path exists already is resolved with its links
// followed, so a link inside the folder that points out of it is refused too.
std::expected<std::filesystem::path, std::string> resolve_workspace_path(const std::string& workspace,
                                                                         std::string_view path);
std::string diff_preview(std::string_view text);
// Creates the missing parent folders, then replaces the file in one step.
std::expected<void, std::string> atomic_write_file(const std::filesystem::path& path, std::string_view bytes);

// The image and video services of the maker cloud. The media module plugs
// them in; without them the media tools answer that they are not available.
struct ChatImage {
  std::optional<std::string> b64;
  std::optional<std::string> url;
};
struct ChatMediaServices {
  std::function<std::expected<ChatImage, std::string>(const std::string& key, const std::string& prompt,
                                                       const std::string& model, const std::string& size)>
      generate_image;
  std::function<std::expected<std::string, std::string>(const std::string& key, const std::string& model,
                                                        const std::string& prompt)>
      create_video_task;
  std::function<std::expected<void, std::string>(const std::string& prompt, const std::string& model,
                                                 const std::string& task_id)>
      add_running_video_record;
  std::function<std::expected<void, std::string>(const std::string& key, const std::string& task_id,
                                                 const std::function<void(const std::string&)>& progress)>
      poll_and_download_video;
  std::function<std::optional<std::string>(const std::string& task_id)> find_video_file;
};
void set_chat_media_services(ChatMediaServices services);

}  // namespace kavio
