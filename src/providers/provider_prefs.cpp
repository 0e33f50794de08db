/*
 * Stores how the user arranged the provider list and works out from it which providers to show or
 * offer. Readers get empty lists when the record is missing or broken, so the list can still be
 * built. update_provider_prefs holds a mutex and a file lock while it loads the record, lets the
 * caller edit it and saves it. The save moves a broken record aside first, so the order is lock,
 * load, edit, set aside, write.
 */
#include "providers/provider_prefs.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <set>

#include <mutex>

#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/set_aside.hpp"
#include "lib/text.hpp"
#include "lib/try.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_lock.hpp"
#include "providers/config_write.hpp"

namespace kavio {
namespace fs = std::filesystem;
namespace {

bool contains(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// A missing member gives an empty list, but one element that is not a text rejects the member as a
// whole, and with it the record.
std::optional<std::vector<std::string>> read_ids(const nlohmann::json& doc, const char* name) {
  std::vector<std::string> out;
  auto it = doc.find(name);
  if (it == doc.end()) return out;
  if (!it->is_array()) return std::nullopt;
  for (const auto& v : *it) {
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

// The record in the file: three empty lists when it is missing; the reason when
// it is there but is not such a record.
std::expected<ListPrefs, std::string> read_prefs_file() {
  auto path = provider_prefs_path();
  std::error_code ec;
  // symlink_status does not follow a link, so a link whose target is missing counts as present and
  // goes on to the read instead of passing for a missing record.
  if (!fs::exists(fs::symlink_status(path, ec))) return ListPrefs{};
  auto doc = read_json_file_strict(path);
  KAVIO_TRY_CHECK(doc);
  if (!doc->is_object()) return std::unexpected(std::string("not a JSON object"));
  auto hidden = read_ids(*doc, "hidden");
  auto shown = read_ids(*doc, "shown");
  auto order = read_ids(*doc, "order");
  if (!hidden || !shown || !order) return std::unexpected(std::string("a list that is not a list of texts"));
  return ListPrefs{std::move(*hidden), std::move(*shown), std::move(*order)};
}

// A file the user may have edited by hand and broke is kept beside, like
// providers.json, instead of being replaced by the next save.
std::expected<void, std::string> set_aside_unreadable_prefs(const fs::path& path) {
  // Only text that was read and is not a record is kept: a folder or a file
  // that cannot be read stays where it is, and the write reports it.
  auto text = read_file(path);
  if (!text || trim_unicode(*text).empty()) return {};
  auto loaded = read_prefs_file();
  if (loaded) return {};
  auto aside = move_aside(path, fmt::format(".broken-{}", wall_clock_secs()));
  // Passing this failure up stops the save before its write, so the text that could not be moved
  // is not overwritten.
  if (!aside) {
    return std::unexpected(fmt::format(
        "provider-prefs.json 读不懂（{}），为免覆盖里面的内容已停止写入；移开它失败: {}", loaded.error(),
        aside.error()));
  }
  report_set_aside("providers", path, *aside, "供应商列表的隐藏和排序设置已恢复默认", loaded.error());
  return {};
}

}  // namespace

fs::path provider_prefs_path() { return effective_home_dir() / ".kavio" / "provider-prefs.json"; }

ListPrefs load_provider_prefs() { return read_prefs_file().value_or(ListPrefs{}); }

// Takes no lock itself; an edit based on the stored record belongs in update_provider_prefs.
std::expected<void, std::string> save_provider_prefs(const ListPrefs& prefs) {
  auto path = provider_prefs_path();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("创建 .kavio 目录失败: {}", ec.message()));
  // An ordered object keeps the members as inserted; plain json would sort them by name.
  nlohmann::ordered_json doc;
  doc["hidden"] = prefs.hidden;
  doc["shown"] = prefs.shown;
  doc["order"] = prefs.order;
  KAVIO_TRY(set_aside_unreadable_prefs(path));
  auto written = write_file_atomic(path, json_pretty(doc));
  if (!written) {
    const auto& why = written.error();
    // Tells a failed replace from a failed write by the start of the error text, so it depends on
    // that wording in write_file_atomic.
    if (why.starts_with("cannot replace")) {
      return std::unexpected(fmt::format("替换 provider-prefs.json 失败: {}", why));
    }
    return std::unexpected(fmt::format("写 provider-prefs.json 失败: {}", why));
  }
  return {};
}

std::expected<void, std::string> update_provider_prefs(const std::function<bool(ListPrefs&)>& change) {
  // One change at a time in this process, and across processes through the
  // lock file beside the record.
  static std::mutex mutex;
  auto path = provider_prefs_path();
  std::error_code ec;
  // The lock file lies in this folder, so the folder must exist before the lock is taken.
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("创建 .kavio 目录失败: {}", ec.message()));
  // The hold lasts until the function returns and so covers load, edit and save. The change
  // callback must not call update_provider_prefs itself, since the mutex is already taken.
  auto held = begin_store_change(mutex, path);
  if (!held) return std::unexpected(fmt::format("写 provider-prefs.json 失败: {}", held.error()));
  auto prefs = load_provider_prefs();
  // A false result leaves the file untouched, even a broken one.
  if (!change(prefs)) return {};
  return save_provider_prefs(prefs);
}

std::vector<ProviderPreset> list_providers() {
  auto prefs = load_provider_prefs();
  std::set<std::string> in_use;
  auto active = load_active_drivers();
  if (active.is_object()) {
    for (const auto& [tool, id] : active.items()) {
      if (id.is_string()) in_use.insert(id.get<std::string>());
    }
  }

  std::vector<ProviderPreset> kept;
  for (auto& p : all_providers()) {
    if (p.builtin) {
      // A preset the user removed stays out even while a tool uses it; being in use only brings
      // back presets hidden by default.
      if (contains(prefs.hidden, p.id)) continue;
      if (contains(default_hidden_presets(), p.id) && !contains(prefs.shown, p.id) && !in_use.contains(p.id)) {
        continue;
      }
    }
    kept.push_back(std::move(p));
  }

  // With order [c, a] and providers a, b, c the ranks are 1, 2 and 0, which gives c, a, b. Ids
  // missing from order share the last rank, and the stable sort leaves them in the order
  // all_providers gave.
  auto rank = [&](const std::string& id) {
    auto it = std::find(prefs.order.begin(), prefs.order.end(), id);
    return static_cast<std::size_t>(it - prefs.order.begin());  // order.size() when absent
  };
  std::stable_sort(kept.begin(), kept.end(),
                   [&](const ProviderPreset& a, const ProviderPreset& b) { return rank(a.id) < rank(b.id); });
  return kept;
}

nlohmann::ordered_json serialize_provider_preset(const std::vector<ProviderPreset>& list) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& p : list) out.push_back(provider_json(p));
  return out;
}

std::vector<std::string> hidden_providers() {
  std::vector<std::string> out;
  for (auto& id : load_provider_prefs().hidden) {
    // Skips stored ids that name no built-in provider. Presets hidden only by default are not in
    // this list; addable_providers covers both kinds.
    if (is_builtin_provider_id(id)) out.push_back(std::move(id));
  }
  return out;
}

std::vector<ProviderPreset> addable_providers() {
  auto listed = list_providers();
  std::vector<ProviderPreset> out;
  for (auto& p : provider_presets()) {
    bool in_list = std::any_of(listed.begin(), listed.end(), [&](const auto& l) { return l.id == p.id; });
    if (!in_list) out.push_back(std::move(p));
  }
  return out;
}

std::expected<void, std::string> set_provider_order(const std::vector<std::string>& ids) {
  std::set<std::string> known;
  for (const auto& p : all_providers()) known.insert(p.id);
  std::vector<std::string> kept;
  for (const auto& id : ids) {
    if (known.contains(id)) kept.push_back(id);
  }
  // The edit returns true even for an unchanged order, so each call writes the file. Ids of hidden
  // providers are known too and keep their place; a repeated id is stored twice, but rank uses its
  // first position.
  return update_provider_prefs([&](ListPrefs& prefs) {
    prefs.order = std::move(kept);
    return true;
  });
}

}  // namespace kavio
