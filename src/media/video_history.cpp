// The video history: ~/.kavio/video/history.json, newest first, at most 12
// records, each naming its <id>.mp4 once the download has finished.
//
// Changes are load, change and write under the history's lock (the process's
// mutex, then history.json.lock across processes), and each write replaces the
// file in one step, so concurrent generations of any number of processes keep
// each other's updates and a crash never leaves half a file. Record ids are
// made under that lock and never repeat, also within one millisecond. A history that cannot
// be read is kept aside as history.json.damaged, never written over.
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/set_aside.hpp"
#include "image/image.hpp"
#include "lib/try.hpp"
#include "media/media.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_lock.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

std::mutex g_mutex;

// One change of the history at a time, in this process and across processes
// (the desktop, command lines and MCP servers all generate videos).
std::expected<StoreChange, std::string> begin_change() {
  std::error_code ec;
  fs::create_directories(video_dir(), ec);
  return begin_store_change(g_mutex, video_history_path());
}

struct Loaded {
  VideoHistoryFile history;
  StoredListRead read;
};

Loaded load_locked() {
  Loaded loaded;
  loaded.read = read_stored_list(video_history_path(), [&](const json& item) {
    VideoRecord r;
    if (!read_member(item, "id", r.id) || !read_member(item, "prompt", r.prompt) ||
        !read_member(item, "model", r.model) || !read_member(item, "task_id", r.task_id) ||
        !read_member(item, "status", r.status) || !read_member(item, "ts", r.ts) ||
        !read_member(item, "file", r.file) || !read_member(item, "error", r.error)) {
      return false;
    }
    loaded.history.items.push_back(std::move(r));
    return true;
  });
  if (loaded.read.damaged) loaded.history.items.clear();
  loaded.history.version = loaded.read.version;
  return loaded;
}

std::expected<void, std::string> save_locked(const VideoHistoryFile& history, const StoredListRead& read) {
  std::error_code ec;
  fs::create_directories(video_dir(), ec);
  ordered_json items = ordered_json::array();
  for (const auto& r : history.items) {
    ordered_json o;
    o["id"] = r.id;
    o["prompt"] = r.prompt;
    o["model"] = r.model;
    o["task_id"] = r.task_id;
    o["file"] = text_or_null(r.file);
    o["error"] = text_or_null(r.error);
    o["status"] = r.status;
    o["ts"] = r.ts;
    items.push_back(std::move(o));
  }
  if (auto written = write_stored_list(video_history_path(), history.version, items, read, "video"); !written) {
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
  auto change = begin_change();
  if (!change) return std::unexpected("写入视频历史失败: " + change.error());
  return save_locked(history, load_locked().read);
}

std::expected<std::uint64_t, std::string> add_running_video_record(const std::string& prompt,
                                                                   const std::string& model,
                                                                   const std::string& task_id) {
  auto change = begin_change();
  if (!change) return std::unexpected("写入视频历史失败: " + change.error());
  Loaded loaded = load_locked();
  VideoHistoryFile& history = loaded.history;
  // The id names the video file and finds the record again when the download
  // ends: two generations started in the same millisecond get two.
  const std::uint64_t id = fresh_record_id(history.items, video_dir(), ".mp4");
  std::error_code ec;
  history.items.insert(history.items.begin(),
                       VideoRecord{id, prompt, model, task_id, std::nullopt, std::nullopt, "running", id});
  while (history.items.size() > kMaxVideoRecords) {
    if (const auto& file = history.items.back().file) fs::remove(video_dir() / *file, ec);
    history.items.pop_back();
  }
  KAVIO_TRY(save_locked(history, loaded.read));
  return id;
}

void finish_video_record(std::uint64_t id, const std::optional<std::string>& file,
                         const std::optional<std::string>& error) {
  auto change = begin_change();
  if (!change) return;
  Loaded loaded = load_locked();
  // Nothing to finish in a history that cannot be read; writing it would
  // throw the records it still holds away.
  if (loaded.read.damaged) return;
  for (auto& r : loaded.history.items) {
    if (r.id != id) continue;
    r.file = file;
    r.error = error;
    r.status = file ? "done" : "failed";
    break;
  }
  (void)save_locked(loaded.history, loaded.read);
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
    o["error"] = text_or_null(r.error);
    o["ts"] = r.ts;
    out.push_back(std::move(o));
  }
  return out;
}

void clear_video_history() {
  std::error_code ec;
  if (!fs::exists(video_dir(), ec)) return;
  auto change = begin_change();
  if (!change) return;
  Loaded loaded = load_locked();
  for (const auto& r : loaded.history.items) {
    if (r.file) fs::remove(video_dir() / *r.file, ec);
  }
  if (loaded.read.damaged) {
    if (auto aside = move_aside(video_history_path(), ".damaged")) {
      report_set_aside("video", video_history_path(), *aside, "");
    }
    return;
  }
  fs::remove(video_history_path(), ec);
}

}  // namespace kavio
