// The video history: ~/.kavio/video/history.json, newest first, at most 12
// records, each naming its <id>.mp4 once the download has finished.
//
// Changes are load, change and write under one process-wide lock, and each
// write replaces the file in one step, so concurrent generations keep each
// other's updates and a crash never leaves half a file. A history that cannot
// be read is kept aside as history.json.damaged, never written over.
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "media/media.hpp"
#include "platform/atomic_file.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

std::mutex g_mutex;

ordered_json opt_text(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

bool read_u64(const json& o, const char* name, std::uint64_t& out) {
  auto it = o.find(name);
  if (it == o.end() || !it->is_number_unsigned()) return false;
  out = it->get<std::uint64_t>();
  return true;
}

bool read_text(const json& o, const char* name, std::string& out) {
  auto it = o.find(name);
  if (it == o.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool read_opt_text(const json& o, const char* name, std::optional<std::string>& out) {
  auto it = o.find(name);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

std::optional<VideoHistoryFile> parse_history(const json& doc) {
  if (!doc.is_object()) return std::nullopt;
  auto version = doc.find("version");
  auto items = doc.find("items");
  if (version == doc.end() || !version->is_number_unsigned() || version->get<std::uint64_t>() > UINT32_MAX ||
      items == doc.end() || !items->is_array()) {
    return std::nullopt;
  }
  VideoHistoryFile h;
  h.version = version->get<std::uint32_t>();
  for (const auto& item : *items) {
    if (!item.is_object()) return std::nullopt;
    VideoRecord r;
    if (!read_u64(item, "id", r.id) || !read_text(item, "prompt", r.prompt) || !read_text(item, "model", r.model) ||
        !read_text(item, "task_id", r.task_id) || !read_text(item, "status", r.status) ||
        !read_u64(item, "ts", r.ts) || !read_opt_text(item, "file", r.file) ||
        !read_opt_text(item, "error", r.error)) {
      return std::nullopt;
    }
    h.items.push_back(std::move(r));
  }
  return h;
}

struct Loaded {
  VideoHistoryFile history;
  bool damaged = false;
};

Loaded load_locked() {
  std::error_code ec;
  const fs::path path = video_history_path();
  if (!fs::exists(fs::symlink_status(path, ec))) return {};
  auto doc = read_json_file_strict(path);
  if (!doc) return {{}, true};
  auto parsed = parse_history(*doc);
  if (!parsed) return {{}, true};
  return {std::move(*parsed), false};
}

std::expected<void, std::string> save_locked(const VideoHistoryFile& history) {
  std::error_code ec;
  fs::create_directories(video_dir(), ec);
  if (load_locked().damaged) (void)move_aside(video_history_path(), ".damaged");
  ordered_json doc;
  doc["version"] = history.version;
  doc["items"] = ordered_json::array();
  for (const auto& r : history.items) {
    ordered_json o;
    o["id"] = r.id;
    o["prompt"] = r.prompt;
    o["model"] = r.model;
    o["task_id"] = r.task_id;
    o["file"] = opt_text(r.file);
    o["error"] = opt_text(r.error);
    o["status"] = r.status;
    o["ts"] = r.ts;
    doc["items"].push_back(std::move(o));
  }
  if (auto written = write_file_atomic(video_history_path(), json_pretty(doc)); !written) {
    return std::unexpected("写入视频历史失败: " + written.error());
  }
  return {};
}

bool file_present(const std::optional<std::string>& file) {
  std::error_code ec;
  return file && fs::exists(video_dir() / *file, ec);
}

}  // namespace

fs::path video_dir() { return home_dir() / ".kavio" / "video"; }
fs::path video_history_path() { return video_dir() / "history.json"; }

VideoHistoryFile load_video_history() {
  std::lock_guard lock(g_mutex);
  return load_locked().history;
}

std::expected<void, std::string> save_video_history(const VideoHistoryFile& history) {
  std::lock_guard lock(g_mutex);
  return save_locked(history);
}

std::expected<std::uint64_t, std::string> add_running_video_record(const std::string& prompt,
                                                                   const std::string& model,
                                                                   const std::string& task_id) {
  std::error_code ec;
  fs::create_directories(video_dir(), ec);
  const auto id = static_cast<std::uint64_t>(wall_clock_ms());
  std::lock_guard lock(g_mutex);
  VideoHistoryFile history = load_locked().history;
  history.items.insert(history.items.begin(),
                       VideoRecord{id, prompt, model, task_id, std::nullopt, std::nullopt, "running", id});
  while (history.items.size() > kMaxVideoRecords) {
    if (const auto& file = history.items.back().file) fs::remove(video_dir() / *file, ec);
    history.items.pop_back();
  }
  if (auto saved = save_locked(history); !saved) return std::unexpected(saved.error());
  return id;
}

void finish_video_record(std::uint64_t id, const std::optional<std::string>& file,
                         const std::optional<std::string>& error) {
  std::lock_guard lock(g_mutex);
  Loaded loaded = load_locked();
  // Nothing to finish in a history that cannot be read; writing it would
  // throw the records it still holds away.
  if (loaded.damaged) return;
  for (auto& r : loaded.history.items) {
    if (r.id != id) continue;
    r.file = file;
    r.error = error;
    r.status = file ? "done" : "failed";
    break;
  }
  (void)save_locked(loaded.history);
}

std::optional<fs::path> find_video_file(std::uint64_t id) {
  for (const auto& r : load_video_history().items) {
    if (r.id != id) continue;
    if (file_present(r.file)) return video_dir() / *r.file;
    return std::nullopt;
  }
  return std::nullopt;
}

ordered_json list_video_items() {
  ordered_json out = ordered_json::array();
  for (const auto& r : load_video_history().items) {
    ordered_json o;
    o["id"] = r.id;
    o["prompt"] = r.prompt;
    o["model"] = r.model;
    o["task_id"] = r.task_id;
    o["status"] = r.status;
    o["have_video"] = file_present(r.file);
    o["error"] = opt_text(r.error);
    o["ts"] = r.ts;
    out.push_back(std::move(o));
  }
  return out;
}

void clear_video_history() {
  std::lock_guard lock(g_mutex);
  Loaded loaded = load_locked();
  std::error_code ec;
  for (const auto& r : loaded.history.items) {
    if (r.file) fs::remove(video_dir() / *r.file, ec);
  }
  if (loaded.damaged) {
    (void)move_aside(video_history_path(), ".damaged");
    return;
  }
  fs::remove(video_history_path(), ec);
}

}  // namespace kavio
