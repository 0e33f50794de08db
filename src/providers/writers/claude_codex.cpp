#include "providers/writers/claude_codex.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/try.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "platform/atomic_file.hpp"
#include "providers/codex_config.hpp"
#include "providers/config_write.hpp"
#include "providers/text_escape.hpp"
#include "providers/writers/hermes.hpp"
#include "providers/writers/tools.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kClaudeKeys[] = {"ANTHROPIC_BASE_URL", "ANTHROPIC_AUTH_TOKEN",
                                            "ANTHROPIC_MODEL", "ANTHROPIC_SMALL_FAST_MODEL",
                                            "API_TIMEOUT_MS"};

std::string codex_wire(const ProviderPreset& preset) {
  return preset.codex_wire_api.empty() ? "chat" : preset.codex_wire_api;
}

std::expected<void, std::string> check_values(
    std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  for (const auto& [what, value] : values) {
    if (auto ok = refuse_control_chars(what, value); !ok) return ok;
  }
  return {};
}

// Claude Code reads its settings as plain JSON: a comment or a trailing comma
// makes it drop the whole file.
constexpr JsonDialect kClaudeDialect{false, false, false, "Claude Code"};
// Codex reads auth.json as plain JSON too.
constexpr JsonDialect kCodexAuthDialect{false, false, false, "Codex"};

// The settings as they stand ({} for none). One that does not parse holds the
// user's permissions and hooks all the same: it is refused, never replaced by
// one holding only `env`; so is one whose shape leaves no place for `env`. All
// of it before any backup is taken.
std::expected<ordered_json, std::string> claude_settings_doc(const fs::path& path) {
  auto doc = KAVIO_TRY(detail::load_json_config(path, kClaudeDialect));
  if (!doc || !doc->root) return ordered_json::object();
  if (!doc->value.is_object()) return std::unexpected("settings.json 顶层不是对象");
  if (doc->value.contains("env") && !doc->value["env"].is_object()) {
    return std::unexpected("settings.json 的 env 不是对象");
  }
  return std::move(doc->value);
}

}  // namespace

std::expected<void, std::string> check_claude_settings(const ProviderPreset& preset, const std::string& api_key,
                                                       const std::optional<std::string>& model) {
  if (!preset.anthropic_base) return std::unexpected(preset.name + " 不支持 Claude Code 接入");
  std::string base(trim_unicode(*preset.anthropic_base));
  if (!base.starts_with("http://") && !base.starts_with("https://")) {
    return std::unexpected(fmt::format("{} 的接入地址非法（{}）", preset.name, quote_for_message(base)));
  }
  if (trim_unicode(api_key).empty()) return std::unexpected("API Key 不能为空");
  KAVIO_TRY(check_values({{"接入地址", base},
                          {"API Key", api_key},
                          {"模型名", effective_model(preset.model, model)},
                          {"小模型名", preset.small_model}}));
  KAVIO_TRY(claude_settings_doc(claude_settings_path()));
  return {};
}

std::expected<void, std::string> write_claude_settings(const ProviderPreset& preset,
                                                       const std::string& api_key,
                                                       const std::optional<std::string>& model) {
  KAVIO_TRY(check_claude_settings(preset, api_key, model));
  const std::string base(trim_unicode(*preset.anthropic_base));
  const std::string chosen = effective_model(preset.model, model);

  const fs::path path = claude_settings_path();
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected("创建 .claude 目录失败: " + ec.message());
  }
  ordered_json doc = KAVIO_TRY(claude_settings_doc(path));
  backup_config_file(path);
  if (!doc.contains("env")) doc["env"] = ordered_json::object();
  ordered_json& env = doc["env"];
  env["ANTHROPIC_BASE_URL"] = base;
  env["ANTHROPIC_AUTH_TOKEN"] = api_key;
  env["ANTHROPIC_MODEL"] = chosen;
  env["ANTHROPIC_SMALL_FAST_MODEL"] = preset.small_model;
  env["API_TIMEOUT_MS"] = "600000";
  // The settings now hold a key: readable by their owner only.
  detail::narrow_to_owner(path);
  if (auto w = write_config_verified(path, json_pretty(doc), 0600); !w) {
    return std::unexpected("写 settings.json 失败: " + w.error());
  }
  return {};
}

std::expected<void, std::string> restore_claude_official() {
  const fs::path path = claude_settings_path();
  auto doc = detail::read_json_config(path);
  if (!doc) return {};
  backup_config_file(path);
  if (doc->is_object() && doc->contains("env") && (*doc)["env"].is_object()) {
    for (auto key : kClaudeKeys) (*doc)["env"].erase(std::string(key));
  }
  if (auto w = write_config_verified(path, json_pretty(*doc), 0600); !w) {
    return std::unexpected("写 settings.json 失败: " + w.error());
  }
  return {};
}

std::expected<void, std::string> check_codex_config(const ProviderPreset& preset, const std::string& api_key,
                                                    const std::optional<std::string>& model) {
  if (trim_unicode(api_key).empty()) return std::unexpected("API Key 不能为空");
  KAVIO_TRY(check_values({{"服务商 id", preset.id},
                          {"服务商名称", preset.name},
                          {"接入地址", preset.openai_base},
                          {"模型名", codex_effective_model(preset, model)},
                          {"API Key", api_key}}));
  // Files Codex itself could not read are left as they are.
  const fs::path config = codex_config_path_in_home();
  if (auto text = KAVIO_TRY(read_config_file(config, "TOML"))) {
    if (auto bad = codex_config_syntax_error(*text)) return std::unexpected(damaged_config_error(config, "TOML", *bad));
  }
  if (codex_wire(preset) != "responses") {
    const fs::path auth = codex_dir_in_home() / "auth.json";
    auto doc = KAVIO_TRY(detail::load_json_config(auth, kCodexAuthDialect));
    if (doc && doc->root && !doc->value.is_object()) {
      return std::unexpected(damaged_config_error(auth, "JSON", "最外层不是一个对象"));
    }
  }
  return {};
}

std::expected<void, std::string> write_codex_config(const ProviderPreset& preset,
                                                    const std::string& api_key,
                                                    const std::optional<std::string>& model) {
  KAVIO_TRY(check_codex_config(preset, api_key, model));
  const std::string chosen = codex_effective_model(preset, model);

  const fs::path dir = codex_dir_in_home();
  {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected("创建 .codex 目录失败: " + ec.message());
  }
  const fs::path config = codex_config_path_in_home();
  const std::string old = read_file(config).value_or("");

  // Every rewrite leaves a timestamped backup. The first backup must hold the
  // user's own file, though: when the file is already this system's and no
  // first backup exists (there was no file before the first switch), the one
  // just made is dropped again so the restore strips the file instead of
  // bringing this system's version back.
  backup_config_file(config, is_managed_by_kavio(old) ? FirstBackup::Skip : FirstBackup::Take);

  const std::string wire = codex_wire(preset);
  if (wire == "responses") detail::narrow_to_owner(config);
  const std::string text = codex_config_switched(
      old, CodexProviderTable{preset.id, preset.name, preset.openai_base, chosen, wire, api_key});
  // The responses wire carries the key inline.
  if (auto w = write_config_verified(config, text, 0600); !w) {
    return std::unexpected("写 config.toml 失败: " + w.error());
  }

  if (wire != "responses") {
    const fs::path auth = dir / "auth.json";
    backup_config_file(auth);
    ordered_json doc = detail::read_json_config(auth).value_or(ordered_json::object());
    if (!doc.is_object()) doc = ordered_json::object();
    doc["OPENAI_API_KEY"] = api_key;
    detail::narrow_to_owner(auth);
    if (auto w = write_config_verified(auth, json_pretty(doc), 0600); !w) {
      return std::unexpected("写 auth.json 失败: " + w.error());
    }
  }
  return {};
}

void retire_codex_route_backup(const fs::path& config) {
  const fs::path backup = codex_route_backup_for(config);
  std::error_code ec;
  if (!fs::exists(backup, ec)) return;
  fs::path aside = backup;
  aside += fmt::format(".{}", wall_clock_secs());
  remember_config_original(backup);
  remember_config_original(aside);
  fs::rename(backup, aside, ec);
}

namespace {

// config.toml without this system's head and tables (and without the route's
// block, whose backup comes back first); lines of the user's added while
// switched stay. A file of the user's only is not touched.
std::expected<void, std::string> restore_codex_config(const fs::path& config) {
  const fs::path route_backup = codex_route_backup_for(config);
  std::error_code ec;
  auto current = read_file(config);
  const bool config_exists = fs::exists(config, ec);
  if (config_exists && !current) return {};  // unreadable: left alone
  if (!config_exists && fs::is_symlink(fs::symlink_status(config, ec))) return {};  // leads nowhere: nothing is ours
  // A file Codex could not read either: one that still holds this system's
  // lines is refused (the user's edits since cannot be told apart); one
  // without them is not this system's to touch.
  if (current) {
    if (auto bad = codex_config_syntax_error(*current)) {
      if (!is_managed_by_kavio(*current) && !mentions_codex_route(*current)) return {};
      return std::unexpected(damaged_config_error(config, "TOML", *bad));
    }
  }
  std::optional<std::string> base = current ? std::optional<std::string>(*current) : std::nullopt;
  bool route_backup_used = false;
  if (fs::exists(route_backup, ec) && (!config_exists || mentions_codex_route(*current))) {
    auto saved = read_file(route_backup);
    if (!saved) return std::unexpected("读取 " + route_backup.filename().string() + " 失败: " + saved.error());
    base = config_exists ? codex_config_route_undone(*current, *saved) : *saved;
    route_backup_used = true;
  }
  if (!base) return {};
  const bool kavio_in_it = is_managed_by_kavio(*base) || mentions_codex_route(*base);
  if (kavio_in_it || route_backup_used) {
    backup_config_file(config, FirstBackup::Skip);
    auto original = first_backup_text(config);
    const std::string users =
        codex_config_restored(*base, original ? std::optional<std::string_view>(*original) : std::nullopt);
    if (users.empty()) {
      remember_config_original(config);
      fs::remove(config, ec);
      if (ec) return std::unexpected("还原 config.toml 失败: " + ec.message());
    } else if (auto w = write_config_verified(config, users, 0600); !w) {
      return std::unexpected("还原 config.toml 失败: " + w.error());
    }
  }
  // The route's backup is spent: a later route stop must not bring back the
  // configuration (and key) from before this restore.
  if (route_backup_used) {
    remember_config_original(route_backup);
    fs::remove(route_backup, ec);
  }
  else retire_codex_route_backup(config);
  return {};
}

// OPENAI_API_KEY goes only when this system put it there: it differs from the
// user's original auth.json (or there was none). The rest of the file stays.
std::expected<void, std::string> restore_codex_auth(const fs::path& auth) {
  auto doc = detail::read_json_config(auth);
  if (!doc || !doc->is_object()) return {};
  auto it = doc->find("OPENAI_API_KEY");
  if (it == doc->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return {};
  std::optional<ordered_json> original_key;
  if (auto text = first_backup_text(auth)) {
    auto original = parse_ordered_json(*text);
    if (original && original->is_object() && original->contains("OPENAI_API_KEY")) {
      original_key = (*original)["OPENAI_API_KEY"];
    }
  } else if (!fs::exists(no_original_marker_path(auth))) {
    return {};  // never written by this system: the key is the user's
  }
  if (original_key && *original_key == *it) return {};
  backup_config_file(auth);
  if (original_key) *it = *original_key;
  else doc->erase(it);
  // Nothing else changed since: the user's own bytes come back.
  std::string text = json_pretty(*doc);
  if (auto original = first_backup_text(auth)) {
    if (auto parsed = parse_ordered_json(*original); parsed && *parsed == *doc) text = *original;
  }
  if (auto w = write_config_verified(auth, text, 0600); !w) {
    return std::unexpected("还原 auth.json 失败: " + w.error());
  }
  return {};
}

}  // namespace

std::expected<void, std::string> restore_codex_official() {
  KAVIO_TRY(restore_codex_config(codex_config_path_in_home()));
  KAVIO_TRY(restore_codex_auth(codex_dir_in_home() / "auth.json"));
  return {};
}

}  // namespace kavio
