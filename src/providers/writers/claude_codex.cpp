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
#include "providers/config_record.hpp"
#include "providers/config_write.hpp"
#include "platform/fs_probe.hpp"
#include "providers/text_escape.hpp"
#include "providers/writers/hermes.hpp"
#include "providers/writers/toml_text.hpp"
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
constexpr JsonDialect kClaudeDialect{false, false, false, "Claude Code", true, true};  // JSON.parse
// Codex reads auth.json as plain JSON too.
constexpr JsonDialect kCodexAuthDialect{false, false, false, "Codex", false, false};  // serde_json refuses both

// The settings as Claude Code reads them. One that does not parse holds the
// user's permissions and hooks all the same: it is refused, never replaced;
// so is one whose shape leaves no place for `env`.
SettingsReader claude_reader() {
  SettingsReader json = detail::json_settings_reader(kClaudeDialect, "settings.json 顶层不是对象");
  return [json](const fs::path& file, std::string text) -> std::expected<std::unique_ptr<SettingsText>, std::string> {
    auto doc = KAVIO_TRY(json(file, std::move(text)));
    const SettingsKind env = doc->kind(settings_path({"env"}));
    if (env != SettingsKind::Absent && env != SettingsKind::Table) {
      return std::unexpected("settings.json 的 env 不是对象");
    }
    return doc;
  };
}

ConfigFileOptions claude_options() { return {"Claude Code", "JSON", kPrivateFileMode, true, "写 settings.json 失败: "}; }

// Before records of this system's writes were kept, a restore took the five
// variables out, or put back what the user's first backup held under them.
// Only where this system is known to have written the file (a first backup,
// or the note that there was none).
std::expected<void, std::string> restore_claude_unrecorded(const fs::path& path) {
  auto original = first_backup_bytes(path);
  if (!original && !entry_exists(no_original_marker_path(path))) return {};
  auto raw = KAVIO_TRY(read_config_file(path, "JSON"));
  if (!raw) return {};
  const SettingsReader reader = claude_reader();
  auto doc = reader(path, *raw);
  if (!doc) return {};  // unreadable now: nothing can be taken out of it
  std::unique_ptr<SettingsText> before;
  if (original) {
    if (auto parsed = reader(path, *original)) before = std::move(*parsed);
  }
  for (auto key : kClaudeKeys) {
    const SettingsPath at = settings_path({"env", key});
    std::optional<std::string> was = before ? before->get(at) : std::nullopt;
    if (was) KAVIO_TRY((*doc)->set(at, *was));
    else (*doc)->remove(at);
  }
  auto text = (*doc)->text();
  if (!text) return std::unexpected(own_write_fault_error(path, "Claude Code", text.error()));
  if (*text == *raw) return {};
  backup_config_file(path);
  if (auto w = write_config_verified(path, *text, kPrivateFileMode); !w) {
    return std::unexpected("写 settings.json 失败: " + w.error());
  }
  return {};
}

// config.toml as Codex reads it; one it could not read is refused.
SettingsReader codex_toml_reader() {
  return [](const fs::path& file, std::string text) -> std::expected<std::unique_ptr<SettingsText>, std::string> {
    auto doc = TomlSettingsText::read(std::move(text));
    if (!doc) return std::unexpected(damaged_config_error(file, "TOML", doc.error()));
    return std::make_unique<TomlSettingsText>(std::move(*doc));
  };
}

SettingsReader codex_auth_reader() { return detail::json_settings_reader(kCodexAuthDialect); }

// The provider's table as one TOML value, its members in the order Codex's
// own documentation lists them.
std::string codex_provider_table(const CodexProviderTable& p) {
  const bool responses = p.wire_api == "responses";
  std::string t = "{ name = " + toml_basic_string(p.name) + ", base_url = " + toml_basic_string(p.base_url);
  if (responses) t += ", experimental_bearer_token = " + toml_basic_string(p.bearer_token);
  else t += ", env_key = \"OPENAI_API_KEY\"";
  t += ", wire_api = " + toml_basic_string(p.wire_api);
  if (responses) {
    t += ", requires_openai_auth = false";
    t += ", http_headers = { \"x-openai-actor-authorization\" = \"kavio\" }";
  }
  return t + " }";
}

}  // namespace

namespace {

// What a switch of Claude Code asks of the provider and the values, the file
// aside (the write reads that itself).
std::expected<void, std::string> check_claude_values(const ProviderPreset& preset, const std::string& api_key,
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
  return {};
}

}  // namespace

std::expected<void, std::string> check_claude_settings(const ProviderPreset& preset, const std::string& api_key,
                                                       const std::optional<std::string>& model) {
  KAVIO_TRY(check_claude_values(preset, api_key, model));
  const fs::path path = claude_settings_path();
  auto raw = KAVIO_TRY(read_config_file(path, "JSON"));
  KAVIO_TRY(claude_reader()(path, raw.value_or(std::string())));
  return {};
}

std::expected<void, std::string> write_claude_settings(const ProviderPreset& preset,
                                                       const std::string& api_key,
                                                       const std::optional<std::string>& model) {
  KAVIO_TRY(check_claude_values(preset, api_key, model));
  const std::string base(trim_unicode(*preset.anthropic_base));
  const std::string chosen = effective_model(preset.model, model);

  const fs::path path = claude_settings_path();
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected("创建 .claude 目录失败: " + ec.message());
  }
  ConfigChangeSet change;
  RecordedSettings* settings = KAVIO_TRY(change.edit(path, claude_reader(), claude_options()));
  const std::pair<std::string_view, std::string> values[] = {{"ANTHROPIC_BASE_URL", base},
                                                             {"ANTHROPIC_AUTH_TOKEN", api_key},
                                                             {"ANTHROPIC_MODEL", chosen},
                                                             {"ANTHROPIC_SMALL_FAST_MODEL", preset.small_model},
                                                             {"API_TIMEOUT_MS", "600000"}};
  for (const auto& [key, value] : values) {
    KAVIO_TRY(settings->set(settings_path({"env", key}), detail::json_text_of(value)));
  }
  return change.commit();
}

std::expected<void, std::string> restore_claude_official() {
  const fs::path path = claude_settings_path();
  ConfigChangeSet change;
  ConfigFileOptions options = claude_options();
  if (!KAVIO_TRY(change.restore(path, claude_reader(), options))) return restore_claude_unrecorded(path);
  return change.commit();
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
  if (auto text = KAVIO_TRY(read_config_file(config, "TOML"))) KAVIO_TRY(codex_toml_reader()(config, *text));
  if (codex_wire(preset) != "responses") {
    const fs::path auth = codex_dir_in_home() / "auth.json";
    if (auto text = KAVIO_TRY(read_config_file(auth, "JSON"))) KAVIO_TRY(codex_auth_reader()(auth, *text));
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
  const std::string wire = codex_wire(preset);
  const bool responses = wire == "responses";
  const fs::path config_path = codex_config_path_in_home();
  // A file the route wrote is taken over: the switch starts from the file as
  // it was before the route (its backup), or from what of the user's the
  // route carried over.
  std::optional<std::string> start;
  if (auto current = read_file(config_path); current && mentions_codex_route(*current)) {
    if (auto saved = read_file(codex_route_backup_for(config_path))) start = codex_config_route_undone(*current, *saved);
    else start = codex_config_without_kavio(*current);
  }
  ConfigChangeSet change;
  // The responses wire carries the key inline.
  RecordedSettings* config = KAVIO_TRY(change.edit(config_path, codex_toml_reader(),
                                                   {"Codex", "TOML", kPrivateFileMode, responses, "写 config.toml 失败: "},
                                                   std::move(start)));
  KAVIO_TRY(config->set(settings_path({"model"}), toml_basic_string(chosen)));
  KAVIO_TRY(config->set(settings_path({"model_provider"}), toml_basic_string(preset.id)));
  if (responses) KAVIO_TRY(config->set(settings_path({"disable_response_storage"}), "true"));
  KAVIO_TRY(config->set(settings_path({"model_providers", preset.id}),
                        codex_provider_table({preset.id, preset.name, preset.openai_base, chosen, wire, api_key})));
  if (!responses) {
    RecordedSettings* auth = KAVIO_TRY(change.edit(dir / "auth.json", codex_auth_reader(),
                                                   {"Codex", "JSON", kPrivateFileMode, true, "写 auth.json 失败: "}));
    KAVIO_TRY(auth->set(settings_path({"OPENAI_API_KEY"}), detail::json_text_of(api_key)));
  }
  return change.commit();
}

bool codex_switched_by_kavio(const fs::path& config, std::string_view text) {
  if (is_managed_by_kavio(text)) return true;
  const auto provider = read_codex_head(text).model_provider;
  if (!provider) return false;
  const SettingsPath table{SettingsStep::member("model_providers"), SettingsStep::member(*provider)};
  for (const RecordedValue& v : config_record_values(config)) {
    if (v.path == table) return true;
  }
  return false;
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

// The route's block leaves config.toml: the file from before the route comes
// back from the route's backup, with the MCP servers added while it was on.
// A file Codex could not read is refused when it names the route, and left
// alone otherwise. Without a route in the file, a left-over backup is kept
// aside (it no longer says what to bring back).
std::expected<void, std::string> undo_codex_route(const fs::path& config) {
  const fs::path route_backup = codex_route_backup_for(config);
  std::error_code ec;
  if (!fs::exists(route_backup, ec)) return {};
  auto current = read_file(config);
  const bool config_exists = fs::exists(config, ec);
  if (config_exists && !current) return {};  // unreadable: left alone
  if (current && !mentions_codex_route(*current)) {
    retire_codex_route_backup(config);
    return {};
  }
  if (current) {
    if (auto bad = codex_config_syntax_error(*current)) return std::unexpected(damaged_config_error(config, "TOML", *bad));
  }
  auto saved = read_file(route_backup);
  if (!saved) return std::unexpected("读取 " + route_backup.filename().string() + " 失败: " + saved.error());
  const std::string base = current ? codex_config_route_undone(*current, *saved) : *saved;
  if (auto w = write_config_verified(config, base, kPrivateFileMode); !w) {
    return std::unexpected("还原 config.toml 失败: " + w.error());
  }
  // The route's backup is spent: a later route stop must not bring back the
  // configuration (and key) from before this restore.
  remember_config_original(route_backup);
  fs::remove(route_backup, ec);
  return {};
}

// A config.toml written before records of this system's writes were kept: its
// head (the marker comment and the lines below it) and provider tables go,
// the user's first backup comes back with the tables added since. A file of
// the user's only is not touched.
std::expected<void, std::string> restore_codex_config_unrecorded(const fs::path& config) {
  std::error_code ec;
  auto current = read_file(config);
  if (!current) return {};
  if (!is_managed_by_kavio(*current) && !mentions_codex_route(*current)) return {};
  if (!first_backup_bytes(config) && !entry_exists(no_original_marker_path(config))) return {};
  if (auto bad = codex_config_syntax_error(*current)) return std::unexpected(damaged_config_error(config, "TOML", *bad));
  backup_config_file(config, FirstBackup::Skip);
  auto original = first_backup_text(config);
  const std::string users =
      codex_config_restored(*current, original ? std::optional<std::string_view>(*original) : std::nullopt);
  if (users.empty()) {
    remember_config_original(config);
    fs::remove(config, ec);
    if (ec) return std::unexpected("还原 config.toml 失败: " + ec.message());
  } else if (auto w = write_config_verified(config, users, kPrivateFileMode); !w) {
    return std::unexpected("还原 config.toml 失败: " + w.error());
  }
  return {};
}

// OPENAI_API_KEY of an auth.json written before records were kept goes only
// when this system put it there: it differs from the user's original
// auth.json (or there was none). The rest of the file stays.
std::expected<void, std::string> restore_codex_auth_unrecorded(const fs::path& auth) {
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
  if (auto w = write_config_verified(auth, text, kPrivateFileMode); !w) {
    return std::unexpected("还原 auth.json 失败: " + w.error());
  }
  return {};
}

}  // namespace

std::expected<void, std::string> restore_codex_official() {
  const fs::path config = codex_config_path_in_home();
  const fs::path auth = codex_dir_in_home() / "auth.json";
  KAVIO_TRY(undo_codex_route(config));
  // Both files as one: a kill between them is finished by the next change.
  ConfigChangeSet change;
  const bool config_recorded = KAVIO_TRY(
      change.restore(config, codex_toml_reader(), {"Codex", "TOML", kPrivateFileMode, false, "还原 config.toml 失败: "}));
  const bool auth_recorded = KAVIO_TRY(
      change.restore(auth, codex_auth_reader(), {"Codex", "JSON", kPrivateFileMode, false, "还原 auth.json 失败: "}));
  KAVIO_TRY(change.commit());
  if (!config_recorded) KAVIO_TRY(restore_codex_config_unrecorded(config));
  if (!auth_recorded) KAVIO_TRY(restore_codex_auth_unrecorded(auth));
  return {};
}

}  // namespace kavio
