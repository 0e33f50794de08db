// The draw history: ~/.kavio/draw/history.json (newest first, at most 30
// records) and one picture file per record that has one, named by its id.
//
// Every change is load, change and write under the store's lock (the process's
// mutex, then history.json.lock across processes), and every write replaces the
// file in one step, so concurrent generations of any number of processes lose
// no records and a crash never leaves half a history. Ids come from the clock
// under that lock: two pictures saved in the same millisecond get two ids, and
// so two files. A history that cannot be
// read is kept aside (history.json.damaged) rather than written over.
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "image/image.hpp"
#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/set_aside.hpp"
#include "lib/try.hpp"
#include "platform/atomic_file.hpp"
#include "platform/desktop_bridge.hpp"
#include "platform/file_lock.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

std::mutex g_history_mutex;

ordered_json record_json(const DrawRecord& r) {
  ordered_json o;
  o["id"] = r.id;
  o["prompt"] = r.prompt;
  o["model"] = r.model;
  o["size"] = r.size;
  o["file"] = text_or_null(r.file);
  o["revised"] = text_or_null(r.revised);
  o["error"] = text_or_null(r.error);
  o["ts"] = r.ts;
  return o;
}

struct Loaded {
  DrawHistoryFile history;
  StoredListRead read;
};

Loaded load_locked() {
  Loaded loaded;
  loaded.read = read_stored_list(draw_history_path(), [&](const json& item) {
    DrawRecord r;
    if (!read_member(item, "id", r.id) || !read_member(item, "prompt", r.prompt) ||
        !read_member(item, "model", r.model) || !read_member(item, "size", r.size) ||
        !read_member(item, "ts", r.ts) || !read_member(item, "file", r.file) ||
        !read_member(item, "revised", r.revised) || !read_member(item, "error", r.error)) {
      return false;
    }
    loaded.history.items.push_back(std::move(r));
    return true;
  });
  if (loaded.read.damaged) loaded.history.items.clear();
  loaded.history.version = loaded.read.version;
  return loaded;
}

// Standard alphabet only; white space and "=" skipped.
std::expected<std::string, std::string> decode_stored_image(std::string_view text) {
  auto bytes = decode_base64_lenient(text);
  if (!bytes) return std::unexpected(std::string("base64 含非法字符"));
  return bytes;
}

void remove_image(const std::optional<std::string>& file) {
  if (!file) return;
  std::error_code ec;
  fs::remove(draw_dir() / *file, ec);
}

}  // namespace

fs::path draw_dir() { return home_dir() / ".kavio" / "draw"; }
fs::path draw_history_path() { return draw_dir() / "history.json"; }

DrawHistoryFile load_draw_history() {
  std::lock_guard lock(g_history_mutex);
  return load_locked().history;
}

std::expected<std::uint64_t, std::string> save_draw_record(const std::string& prompt, const std::string& model,
                                                           const std::string& size,
                                                           const std::optional<std::string>& image_b64,
                                                           const std::optional<std::string>& revised,
                                                           const std::optional<std::string>& error) {
  std::optional<std::string> bytes;
  if (image_b64 && !image_b64->empty()) {
    auto decoded = decode_stored_image(*image_b64);
    KAVIO_TRY_CHECK(decoded);
    bytes = std::move(*decoded);
  }
  std::error_code ec;
  fs::create_directories(draw_dir(), ec);
  // The desktop, command lines and MCP servers all save pictures: the whole
  // change, picture file included, is one writer's at a time.
  auto change = begin_store_change(g_history_mutex, draw_history_path());
  if (!change) return std::unexpected("写入作图历史失败: " + change.error());
  Loaded loaded = load_locked();
  DrawHistoryFile& history = loaded.history;

  // An id names the picture file too: one a record or a file (left by a lost
  // record) already has is never given again.
  const std::uint64_t id = fresh_record_id(history.items, draw_dir(), ".png");
  DrawRecord record{id, prompt, model, size, std::nullopt, revised, error, id};
  if (bytes) {
    const std::string name = std::to_string(id) + ".png";
    // A picture shows in the history only once all of it is on disk.
    if (auto written = write_file_atomic(draw_dir() / name, *bytes); !written) {
      return std::unexpected("写图片文件失败: " + written.error());
    }
    record.file = name;
  }

  history.items.insert(history.items.begin(), std::move(record));
  while (history.items.size() > kMaxDrawRecords) {
    remove_image(history.items.back().file);
    history.items.pop_back();
  }
  history.version = 1;
  ordered_json items = ordered_json::array();
  for (const auto& r : history.items) items.push_back(record_json(r));
  if (auto written = write_stored_list(draw_history_path(), history.version, items, loaded.read, "draw"); !written) {
    return std::unexpected("写入作图历史失败: " + written.error());
  }
  return id;
}

ordered_json list_draw_items() {
  DrawHistoryFile history = load_draw_history();
  ordered_json out = ordered_json::array();
  for (const auto& r : history.items) {
    ordered_json src = nullptr;
    if (r.file) {
      if (auto bytes = read_file(draw_dir() / *r.file)) src = "data:image/png;base64," + base64_encode(*bytes);
    }
    ordered_json item;
    item["id"] = r.id;
    item["prompt"] = r.prompt;
    item["model"] = r.model;
    item["size"] = r.size;
    item["src"] = std::move(src);
    item["revised"] = text_or_null(r.revised);
    item["error"] = text_or_null(r.error);
    item["ts"] = r.ts;
    out.push_back(std::move(item));
  }
  return out;
}

void clear_draw_history() {
  std::error_code ec;
  if (!fs::exists(draw_dir(), ec)) return;
  auto change = begin_store_change(g_history_mutex, draw_history_path());
  if (!change) return;
  Loaded loaded = load_locked();
  for (const auto& r : loaded.history.items) remove_image(r.file);
  if (loaded.read.damaged) {
    if (auto aside = move_aside(draw_history_path(), ".damaged")) {
      report_set_aside("draw", draw_history_path(), *aside, "");
    }
    return;
  }
  fs::remove(draw_history_path(), ec);
}

}  // namespace kavio
