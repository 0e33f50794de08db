#pragma once
// Videos from the maker's cloud (submit, poll, download into ~/.kavio/video
// with its history of the last 12 generations), reels of several shots
// rendered by the Node.js scripts the program carries, and the two media
// self-tests.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/embedded_files.hpp"

namespace kavio {

// ---- Video history

struct VideoRecord {
  std::uint64_t id = 0;
  std::string prompt;
  std::string model;
  std::string task_id;
  std::optional<std::string> file;
  std::optional<std::string> error;
  std::string status;  // "running", "done" or "failed"
  std::uint64_t ts = 0;
};

struct VideoHistoryFile {
  std::uint32_t version = 1;
  std::vector<VideoRecord> items;  // newest first
};

inline constexpr std::size_t kMaxVideoRecords = 12;

std::filesystem::path video_dir();
std::filesystem::path video_history_path();
// The history; a missing or damaged file reads as empty.
VideoHistoryFile load_video_history();
// Replaces the history file in one step. A damaged file found in its place is
// kept aside (history.json.damaged) first.
std::expected<void, std::string> save_video_history(const VideoHistoryFile& history);
// A new "running" record first in the history; its id.
std::expected<std::uint64_t, std::string> add_running_video_record(const std::string& prompt,
                                                                   const std::string& model,
                                                                   const std::string& task_id);
// "done" with the file, else "failed" with the error; failures are ignored.
void finish_video_record(std::uint64_t id, const std::optional<std::string>& file,
                         const std::optional<std::string>& error);
std::optional<std::filesystem::path> find_video_file(std::uint64_t id);
// {id, prompt, model, task_id, status, have_video, error, ts} per record.
nlohmann::ordered_json list_video_items();
void clear_video_history();

// ---- Video generation

// Poll and download pacing; tests shorten it.
struct VideoTiming {
  int max_polls = 240;
  std::chrono::milliseconds poll_pause{5000};
  int download_attempts = 3;
  std::chrono::milliseconds download_pause{3000};
};
VideoTiming set_video_timing(VideoTiming timing);

using VideoProgress = std::function<void(const std::string& phase, const std::string& progress)>;

// The default model for a request with or without a first-frame picture.
std::string default_video_model(const std::optional<std::string>& image);
// Submits a task: its id, or the user's sentence for what went wrong.
std::expected<std::string, std::string> create_video_task(const std::string& key, const std::string& model,
                                                          const std::string& prompt,
                                                          const std::optional<std::string>& image);
// Polls the task and downloads the video as <record id>.mp4 into the video
// folder, finishing the record (except when the cloud reports success without
// an address). The file shows under its name only once it is complete.
std::expected<void, std::string> poll_and_download_video(const std::string& key, const std::string& task_id,
                                                         std::uint64_t record_id, const VideoProgress& progress);
std::string friendly_video_error(std::string_view text);
// The address a result URL is fetched from: the cloud's alternate API host
// becomes its own.
std::string video_download_url(std::string_view result_url);
// Whether a request to `url` may carry the device key: https to the cloud's
// own API host only.
bool url_is_cloud_api(std::string_view url);

// ---- Reels

// The folder of gen-reel.mjs and its siblings, releasing the built-in scripts
// into ~/.kavio/skills/aigc/scripts when no other copy is found. Never fails.
std::filesystem::path ensure_reel_scripts(const std::optional<std::filesystem::path>& resource_dir);
std::expected<nlohmann::json, std::string> run_reel_job(const std::optional<std::filesystem::path>& resource_dir,
                                                        const nlohmann::json& spec);
std::expected<nlohmann::json, std::string> list_reel_models(const std::optional<std::filesystem::path>& resource_dir);
// Runs one script with "--json" and reads its last JSON line.
std::expected<nlohmann::json, std::string> run_reel_script(const std::string& node, const std::filesystem::path& script,
                                                           const std::vector<std::string>& args,
                                                           std::optional<std::chrono::seconds> limit);
std::filesystem::path reel_home_dir();
std::filesystem::path reel_progress_log_path();
// The cloud scripts of resources/skills/kavio-aigc/scripts and the reel's own
// of resources/media, as carried.
std::span<const EmbeddedFile> reel_skill_scripts();
std::span<const EmbeddedFile> reel_own_scripts();
// The built-in scripts, (name, text), in release order: the cloud scripts of
// the aigc skill, then the reel's own.
std::vector<std::pair<std::string_view, std::string_view>> builtin_reel_scripts();

// ---- Self-tests

int run_video_self_test(const std::vector<std::string>& args);
int run_clipora_self_test(const std::vector<std::string>& args);

// Registers the module's page commands.
void wire_media();

}  // namespace kavio
