#include "providers/user_providers.hpp"

#include <fmt/format.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/set_aside.hpp"
#include "lib/text.hpp"
#include "lib/try.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_lock.hpp"

namespace kavio {
namespace fs = std::filesystem;
namespace {


std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    // Never the text itself: the member may hold a key.
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case nlohmann::json::value_t::array: return "a sequence";
    case nlohmann::json::value_t::object: return "a map";
    default: return v.type_name();
  }
}

// A missing member keeps the default; a present one must be a text.
std::expected<void, std::string> read_text(const nlohmann::json& o, const char* name, std::string& out) {
  auto it = o.find(name);
  if (it == o.end()) return {};
  if (!it->is_string()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected a string (field `{}`)", describe(*it), name));
  }
  out = it->get<std::string>();
  return {};
}

std::expected<void, std::string> read_flag(const nlohmann::json& o, const char* name, bool& out) {
  auto it = o.find(name);
  if (it == o.end()) return {};
  if (!it->is_boolean()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected a boolean (field `{}`)", describe(*it), name));
  }
  out = it->get<bool>();
  return {};
}

enum class FileState { Missing, Valid, Unreadable };

struct LoadedFile {
  FileState state = FileState::Missing;
  std::vector<ProviderPreset> providers;
  std::string problem;  // why it is unreadable
};

LoadedFile read_user_file() {
  LoadedFile out;
  auto path = providers_json_path();
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return out;
  auto text = read_file(path);
  if (!text) {
    out.state = FileState::Unreadable;
    out.problem = text.error();
    return out;
  }
  auto fail = [&](std::string why) {
    out.state = FileState::Unreadable;
    out.problem = std::move(why);
    out.providers.clear();
    return out;
  };
  auto doc = parse_json_strict(*text);
  if (!doc) return fail(doc.error());
  if (!doc->is_array()) return fail("not a JSON array");
  for (const auto& element : *doc) {
    auto p = provider_from_json(element);
    if (!p) return fail(p.error());
    if (is_blank(p->id) || is_builtin_provider_id(p->id)) continue;
    out.providers.push_back(std::move(*p));
  }
  out.state = FileState::Valid;
  return out;
}

// Keeps a file we cannot read out of the way of the next write: the user may
// have hand-edited it, and their providers must survive one bad comma. The
// user is told where it went. Call it under the store's lock.
std::expected<void, std::string> set_aside_unreadable_providers(const fs::path& path) {
  auto loaded = read_user_file();
  if (loaded.state != FileState::Unreadable) return {};
  if (auto text = read_file(path); text && is_blank(*text)) return {};
  auto aside = move_aside(path, fmt::format(".broken-{}", wall_clock_secs()));
  if (!aside) {
    return std::unexpected(fmt::format(
        "providers.json 读不懂（{}），为免覆盖里面的内容已停止写入；移开它失败: {}", loaded.problem,
        aside.error()));
  }
  report_set_aside("providers", path, *aside, "其中的自定义供应商没有载入", loaded.problem);
  return {};
}

// "My Relay 2" -> "my-relay-2"; only ASCII letters and digits survive, every
// other character (one per code point) becomes "-", outer dashes are cut.
std::string slug_of(std::string_view name) {
  std::string s;
  for (unsigned char c : name) {
    if ((c & 0xC0) == 0x80) continue;  // rest of a multi-byte character
    if (c >= 'A' && c <= 'Z') s += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) s += static_cast<char>(c);
    else s += '-';
  }
  auto first = s.find_first_not_of('-');
  if (first == std::string::npos) return "provider";
  auto last = s.find_last_not_of('-');
  return s.substr(first, last - first + 1);
}

// One read-change-write of the file at a time within this process, so that two
// saves running at once (page and MCP) do not drop one another's change, and
// across processes through the lock file beside it (command-line runs and MCP
// servers are processes of their own).
std::mutex g_store_mutex;

// A read that finds the file damaged keeps it aside at once, so the user hears
// of it now and not at some later save; meanwhile their providers are missing
// from every list and switch. It never waits: a save that holds the lock now
// sets the file aside itself. Not for code that holds the lock.
void set_aside_found_damaged() {
  std::unique_lock in_process(g_store_mutex, std::try_to_lock);
  if (!in_process) return;
  const fs::path path = providers_json_path();
  auto across = try_lock_file(lock_path_for(path));
  if (!across || !*across) return;
  (void)set_aside_unreadable_providers(path);
}

std::expected<StoreChange, std::string> lock_store() {
  auto path = providers_json_path();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("创建 .kavio 目录失败: {}", ec.message()));
  auto change = begin_store_change(g_store_mutex, path);
  if (!change) return std::unexpected(fmt::format("写 providers.json 失败: {}", change.error()));
  return change;
}

}  // namespace

fs::path providers_json_path() { return effective_home_dir() / ".kavio" / "providers.json"; }

std::expected<ProviderPreset, std::string> provider_from_json(const nlohmann::json& value) {
  if (!value.is_object()) {
    return std::unexpected(fmt::format("invalid type: {}, expected struct ProviderPreset", describe(value)));
  }
  for (const char* required : {"id", "name"}) {
    if (!value.contains(required)) return std::unexpected(fmt::format("missing field `{}`", required));
  }
  ProviderPreset p;
  p.codex_wire_api = "chat";
  for (auto [name, field] : std::initializer_list<std::pair<const char*, std::string*>>{
           {"id", &p.id},
           {"name", &p.name},
           {"summary", &p.summary},
           {"openai_base", &p.openai_base},
           {"model", &p.model},
           {"small_model", &p.small_model},
           {"codex_model", &p.codex_model},
           {"codex_wire_api", &p.codex_wire_api},
           {"key_url", &p.key_url},
           {"key_hint", &p.key_hint},
           {"api_key", &p.api_key}}) {
    KAVIO_TRY(read_text(value, name, *field));
  }
  if (auto it = value.find("anthropic_base"); it != value.end() && !it->is_null()) {
    std::string base;
    KAVIO_TRY(read_text(value, "anthropic_base", base));
    p.anthropic_base = std::move(base);
  }
  KAVIO_TRY(read_flag(value, "builtin_recharge", p.builtin_recharge));
  KAVIO_TRY(read_flag(value, "recommended", p.recommended));
  p.builtin = false;  // only the presets are built in, whatever a file says
  return p;
}

std::vector<ProviderPreset> load_user_providers() {
  auto loaded = read_user_file();
  if (loaded.state == decltype(loaded.state)::Unreadable) set_aside_found_damaged();
  return std::move(loaded.providers);
}

std::optional<fs::path> set_aside_copy_naming(const std::string& id) {
  const fs::path store = providers_json_path();
  const std::string prefix = store.filename().string() + ".broken-";
  // The id as the file spells it, quotes and escapes included.
  const std::string quoted = nlohmann::json(id).dump();
  std::optional<fs::path> newest;
  std::int64_t newest_secs = -1;
  std::error_code ec;
  for (fs::directory_iterator it(store.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !it->is_regular_file(ec)) continue;
    // "<seconds>" or "<seconds>-<n>": the later move wins, then the later name.
    std::int64_t secs = 0;
    for (char c : std::string_view(name).substr(prefix.size())) {
      if (c < '0' || c > '9' || secs > INT64_MAX / 10 - 9) break;
      secs = secs * 10 + (c - '0');
    }
    if (secs < newest_secs || (secs == newest_secs && newest && name <= newest->filename().string())) continue;
    auto text = read_file(it->path());
    if (!text || text->find(quoted) == std::string::npos) continue;
    newest = it->path();
    newest_secs = secs;
  }
  return newest;
}

std::expected<void, std::string> write_user_providers(const std::vector<ProviderPreset>& list) {
  auto path = providers_json_path();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("创建 .kavio 目录失败: {}", ec.message()));

  nlohmann::ordered_json doc = nlohmann::ordered_json::array();
  for (auto p : list) {
    p.builtin = false;
    doc.push_back(provider_json(p));
  }
  std::string text = json_pretty(doc);

  KAVIO_TRY(set_aside_unreadable_providers(path));

  auto written = write_file_atomic_with_mode(path, text, 0600);
  if (!written) {
    const auto& why = written.error();
    if (why.starts_with("cannot replace")) return std::unexpected(fmt::format("替换 providers.json 失败: {}", why));
    return std::unexpected(fmt::format("写 providers.json 失败: {}", why));
  }
  return {};
}

std::expected<ProviderPreset, std::string> save_provider(ProviderPreset record) {
  auto lock = KAVIO_TRY(lock_store());
  auto list = read_user_file().providers;
  bool derived = is_blank(record.id);
  if (derived) record.id = "custom-" + slug_of(record.name);
  if (is_builtin_provider_id(record.id)) {
    return std::unexpected(fmt::format("「{}」是内置驱动，不能修改或覆盖", record.id));
  }
  if (is_blank(record.name)) return std::unexpected("provider 名称不能为空");
  if (is_blank(record.openai_base) && (!record.anthropic_base || is_blank(*record.anthropic_base))) {
    return std::unexpected("至少要填一个端点（OpenAI 兼容地址 或 Anthropic 地址）");
  }
  record.builtin = false;
  if (is_blank(record.codex_wire_api)) record.codex_wire_api = "chat";

  auto taken = [&](const std::string& id) {
    return std::any_of(list.begin(), list.end(), [&](const auto& p) { return p.id == id; });
  };
  if (derived && taken(record.id)) {
    // A new provider never takes the place of one that is already there: two
    // names without ASCII letters would otherwise both become "custom-provider".
    std::string base = record.id;
    for (int n = 2; taken(record.id); ++n) record.id = fmt::format("{}-{}", base, n);
  }

  auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.id == record.id; });
  if (it != list.end()) *it = record;
  else list.push_back(record);

  KAVIO_TRY(write_user_providers(list));
  return record;
}

std::expected<void, std::string> delete_user_provider(const std::string& id) {
  if (is_builtin_provider_id(id)) return std::unexpected("内置驱动不能删除");
  auto lock = KAVIO_TRY(lock_store());
  auto list = read_user_file().providers;
  auto before = list.size();
  std::erase_if(list, [&](const auto& p) { return p.id == id; });
  if (list.size() == before) return std::unexpected(fmt::format("没找到自定义 provider「{}」", id));
  return write_user_providers(list);
}

}  // namespace kavio
