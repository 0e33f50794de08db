#include "providers/writers/claude_codex.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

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
#include "providers/official_check.hpp"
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

// The places of the variables this system's switch writes.
std::vector<SettingsPath> claude_places() {
  std::vector<SettingsPath> places;
  for (auto key : kClaudeKeys) places.push_back(settings_path({"env", key}));
  return places;
}

// Without a record of this system's writes (written by an older version, or
// the record lost with ~/.kavio): where the proof of its writes stands beside
// the file, the way back by proof (way_back_by_proof). Otherwise (an older
// version's file, the proof lost) all five variables go where the token is a
// key this system writes (`keys`: keys_telling_ours) or the address one of its
// own, or get back what the user's file held under them, as a true copy of it
// beside the file says (users_backup: a first backup Claude Code could not
// read, a link, is none); where neither such a copy nor the note that there
// was no file says what the user had, the note names what could not come
// back. Without such a key or address, whatever stands there stays, whatever
// its shape (the switch's address and time-out set up by hand): where this
// system switched the file last, the note names what it left and why.
std::expected<UnrecordedWayBack, std::string> claude_way_back_unrecorded(const fs::path& path,
                                                                         const std::vector<std::string>& keys) {
  const SettingsReader reader = claude_reader();
  if (auto by_proof = KAVIO_TRY(way_back_by_proof({path, reader, claude_options(), "Claude Code", "settings.json"}))) {
    return std::move(*by_proof);
  }
  auto original = users_backup(path, reads_as_settings(path, reader));
  const bool known = original || entry_exists(no_original_marker_path(path));
  auto raw = KAVIO_TRY(read_config_file(path, "JSON"));
  UnrecordedWayBack way;
  // Deleted since: the user's file comes back, when there was one.
  if (!raw) {
    way.text = original;
    return way;
  }
  way.text = raw;
  auto doc = reader(path, *raw);
  if (!doc) {
    // Unreadable now: nothing can be taken out of it. Refused when it holds a
    // key of this system's, since leaving that and overwriting the user's file
    // are both wrong.
    for (const auto& key : keys) {
      if (raw->find(key) != std::string::npos) return std::unexpected(doc.error());
    }
    return way;
  }
  auto token = (*doc)->get(settings_path({"env", "ANTHROPIC_AUTH_TOKEN"}));
  auto base = (*doc)->get(settings_path({"env", "ANTHROPIC_BASE_URL"}));
  const std::vector<SettingsPath> places = claude_places();
  way.ours = (token && std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
               return *token == detail::json_text_of(key);
             })) || (base && is_kavio_address(*base));
  // What stays at the switch's places, named where this system switched the
  // file last: the user may have expected it gone.
  std::vector<std::string> left;
  for (const SettingsPath& at : places) {
    if (!way.ours && (*doc)->kind(at) != SettingsKind::Absent) left.push_back(describe_settings_path(at));
  }
  if (!way.ours) {
    way.lost = switched_by_kavio_last(path) ? unproven_values_note("Claude Code", "settings.json", left) : std::string();
    return way;
  }
  std::unique_ptr<SettingsText> before;
  if (original) {
    if (auto parsed = reader(path, *original)) before = std::move(*parsed);
  }
  std::vector<std::string> taken_out;
  for (const SettingsPath& at : places) {
    std::optional<std::string> was = before ? before->get(at) : std::nullopt;
    if (was) {
      KAVIO_TRY((*doc)->set(at, *was));
    } else {
      if ((*doc)->kind(at) != SettingsKind::Absent) taken_out.push_back(describe_settings_path(at));
      (*doc)->remove(at);
    }
  }
  // An `env` this system made for its variables goes with them.
  const SettingsPath env = settings_path({"env"});
  const bool no_file_before = !original && entry_exists(no_original_marker_path(path));
  const bool env_was_there = before ? before->kind(env) != SettingsKind::Absent : !no_file_before;
  if (!env_was_there && (*doc)->kind(env) == SettingsKind::Table && (*doc)->count(env) == 0) (*doc)->remove(env);
  auto now = (*doc)->text();
  if (!now) return std::unexpected(own_write_fault_error(path, "Claude Code", now.error()));
  // Nothing but this system's values changed since the first backup: its bytes.
  way.text = std::move(*now);
  if (original) {
    const json a = json::parse(*way.text, nullptr, false), b = json::parse(*original, nullptr, false);
    if (!a.is_discarded() && a == b) way.text = *original;
  } else if (no_file_before) {
    // There was no file: one left holding nothing goes again.
    if (const json a = json::parse(*way.text, nullptr, false); a.is_object() && a.empty()) way.text.reset();
  }
  if (!known) way.lost = lost_values_note("Claude Code", "settings.json", taken_out);
  return way;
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

std::optional<std::string> toml_text_of(const SettingsText& doc, const SettingsPath& path) {
  auto value = doc.get(path);
  return value ? toml_string_value(*value) : std::nullopt;
}

// This system's provider tables in a config.toml read without its record:
// the route's, and any that holds a key it writes or carries the actor header
// only its switch writes.
std::vector<std::string> kavio_codex_tables(const TomlSettingsText& doc, const std::vector<std::string>& keys) {
  std::vector<std::string> ours;
  for (const std::string& id : doc.members(settings_path({"model_providers"}))) {
    const SettingsPath table = settings_path({"model_providers", id});
    auto with = [&](std::initializer_list<std::string_view> more) {
      SettingsPath p = table;
      for (auto m : more) p.push_back(SettingsStep::member(std::string(m)));
      return p;
    };
    auto bearer = toml_text_of(doc, with({"experimental_bearer_token"}));
    const bool our_key = bearer && std::find(keys.begin(), keys.end(), *bearer) != keys.end();
    const bool our_header = toml_text_of(doc, with({"http_headers", "x-openai-actor-authorization"})) == "kavio";
    if (id == kCodexRouteProvider || our_key || our_header) ours.push_back(id);
  }
  return ours;
}

// Whether a copy of config.toml was taken while switched, by what only
// Codex's file shows (beyond holds_kavio_entries): a table of this system's
// (kavio_codex_tables), or a provider's table as the switch writes it (the
// provider's id, name and address), which for a provider whose key lives in
// auth.json holds no key.
bool holds_codex_switch(const std::string& text) {
  auto doc = TomlSettingsText::read(text);
  if (!doc) return false;
  if (!kavio_codex_tables(*doc, {}).empty()) return true;
  for (const auto& p : all_providers()) {
    if (p.openai_base.empty()) continue;
    const SettingsPath table = settings_path({"model_providers", p.id});
    auto member = [&](std::string_view name) {
      SettingsPath at = table;
      at.push_back(SettingsStep::member(std::string(name)));
      return toml_text_of(*doc, at);
    };
    if (member("base_url") == p.openai_base && member("name") == p.name) return true;
  }
  return false;
}

// The user's config.toml as a true copy beside it holds it (users_backup).
std::optional<std::string> codex_users_config(const fs::path& config) {
  return users_backup(config, reads_as_settings(config, codex_toml_reader()), holds_codex_switch);
}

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
  if (auto in_place = refuse_no_file_in_place(path); !in_place) {
    return std::unexpected(claude_options().write_error + in_place.error());
  }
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
  ConfigFileOptions options = claude_options();
  options.proof.key = api_key;
  std::optional<EditStart> start = KAVIO_TRY(
      start_without_record(
          path, [&] { return claude_way_back_unrecorded(path, keys_telling_ours(path, kavio_keys())); }, options));
  ConfigChangeSet change;
  RecordedSettings* settings = KAVIO_TRY(change.edit(path, claude_reader(), std::move(options), std::move(start)));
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

std::expected<std::string, std::string> restore_claude_official() {
  const fs::path path = claude_settings_path();
  ConfigChangeSet change;
  ConfigFileOptions options = claude_options();
  if (!KAVIO_TRY(change.restore(path, claude_reader(), options))) {
    return give_back_unrecorded(path, claude_way_back_unrecorded(path, keys_telling_ours(path, kavio_keys())),
                                "写 settings.json 失败: ", kPrivateFileMode);
  }
  KAVIO_TRY(change.commit());
  return change.lost(path);
}

namespace {

SettingsPath route_table_path() { return settings_path({"model_providers", kCodexRouteProvider}); }

bool record_holds(const fs::path& file, const SettingsPath& path) {
  for (const RecordedValue& v : config_record_values(file)) {
    if (v.path == path) return true;
  }
  return false;
}

// A config.toml an older version's route wrote whole (its head and block, the
// user's servers after it, the user's own file in the route's backup) is not
// edited as it stands: the edits start from the user's file it stands for,
// which is then also what the way back returns to. The route of this version
// edits the user's file in place, with no head of its own: without its record
// (~/.kavio removed) its model and provider stand among the user's lines, and
// only the way back without a record (codex_config_way_back) gives the user's
// values under them back.
std::optional<std::string> start_from_older_route(const fs::path& config) {
  auto current = read_file(config);
  if (!current || !mentions_codex_route(*current) || record_holds(config, route_table_path())) return std::nullopt;
  if (auto saved = codex_route_backup_text(config)) return codex_config_route_undone(*current, *saved);
  if (!is_managed_by_kavio(*current)) return std::nullopt;
  return codex_config_without_kavio(*current);
}

std::expected<UnrecordedWayBack, std::string> codex_config_way_back(const fs::path& config,
                                                                    const std::vector<std::string>& keys);
std::expected<UnrecordedWayBack, std::string> codex_auth_way_back(const fs::path& auth,
                                                                  const std::vector<std::string>& keys);

// Where the edits of config.toml start: from the user's file an older
// route's block stands for (`older_route`), or, where no record is kept,
// from what the way back without one leaves.
std::expected<std::optional<EditStart>, std::string> codex_config_start(const fs::path& config,
                                                                        ConfigFileOptions& options,
                                                                        bool& older_route) {
  std::optional<std::string> older = start_from_older_route(config);
  older_route = older.has_value();
  // Nothing of the user's left under the route's block: there was no file.
  if (older_route) return EditStart{older->empty() ? std::nullopt : std::move(older)};
  return start_without_record(
      config, [&] { return codex_config_way_back(config, keys_telling_ours(config, kavio_keys())); }, options);
}

// Once the record holds what an older route's backup held, the backup is spent.
void spend_older_route_backup(const fs::path& config) { remove_remembered(codex_route_backup_for(config)); }

// Where Codex reads its model or provider (`key`): the top level, and the
// active profile's own key, which Codex applies over the top level. `doc`
// is a SettingsText or a RecordedSettings.
template <typename Doc>
std::vector<SettingsPath> codex_model_paths(const Doc& doc, std::string_view key) {
  std::vector<SettingsPath> paths{settings_path({key})};
  auto profile = doc.get(settings_path({"profile"}));
  auto name = profile ? toml_string_value(*profile) : std::nullopt;
  if (name && !name->empty()) {
    SettingsPath at = settings_path({"profiles", *name, key});
    if (doc.kind(at) != SettingsKind::Absent) paths.push_back(std::move(at));
  }
  return paths;
}

// A switch takes effect where Codex reads it: the model and provider are set
// at the top level and, where the active profile names its own, there too.
std::expected<void, std::string> set_codex_model_and_provider(RecordedSettings& config, const std::string& model,
                                                              std::string_view provider) {
  const std::vector<SettingsPath> models = codex_model_paths(config, "model");
  const std::vector<SettingsPath> providers = codex_model_paths(config, "model_provider");
  for (const auto& at : models) KAVIO_TRY(config.set(at, toml_basic_string(model)));
  for (const auto& at : providers) KAVIO_TRY(config.set(at, toml_basic_string(provider)));
  return {};
}

ConfigFileOptions codex_config_options(bool holds_key, std::string write_error) {
  return {"Codex", "TOML", kPrivateFileMode, holds_key, std::move(write_error)};
}

ConfigFileOptions codex_auth_options(std::string write_error) {
  return {"Codex", "JSON", kPrivateFileMode, true, std::move(write_error)};
}

// What tells a write of config.toml: the key it carries (the responses
// wire, the route), else the provider's table, whose key lives in auth.json.
void mark_codex_write(ConfigFileOptions& options, const std::string& key, const std::string& provider) {
  options.proof.key = key;
  options.proof.anchors = {settings_path({"model_providers", provider})};
}

// The route's provider table as one TOML value.
std::string codex_route_table_value(const CodexRouteTable& r) {
  return "{ name = " + toml_basic_string(r.name) + ", base_url = " + toml_basic_string(r.base_url) +
         ", wire_api = \"responses\", requires_openai_auth = false, experimental_bearer_token = " +
         toml_basic_string(r.bearer_token) + " }";
}

}  // namespace

std::expected<void, std::string> check_codex_config_in_place(const fs::path& config) {
  if (auto in_place = refuse_no_file_in_place(config); !in_place) {
    return std::unexpected("写 config.toml 失败: " + in_place.error());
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
  // A CODEX_HOME that names no folder is the user's to put right; files
  // Codex itself could not read are left as they are.
  const fs::path dir = KAVIO_TRY(usable_codex_home_dir());
  const fs::path config = dir / "config.toml";
  KAVIO_TRY(check_codex_config_in_place(config));
  if (auto text = KAVIO_TRY(read_config_file(config, "TOML"))) KAVIO_TRY(codex_toml_reader()(config, *text));
  if (codex_wire(preset) != "responses") {
    const fs::path auth = dir / "auth.json";
    if (auto in_place = refuse_no_file_in_place(auth); !in_place) {
      return std::unexpected("写 auth.json 失败: " + in_place.error());
    }
    if (auto text = KAVIO_TRY(read_config_file(auth, "JSON"))) KAVIO_TRY(codex_auth_reader()(auth, *text));
  }
  return {};
}

std::expected<void, std::string> write_codex_config(const ProviderPreset& preset,
                                                    const std::string& api_key,
                                                    const std::optional<std::string>& model) {
  KAVIO_TRY(check_codex_config(preset, api_key, model));
  const std::string chosen = codex_effective_model(preset, model);

  const fs::path dir = codex_home_dir();
  {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected("创建 .codex 目录失败: " + ec.message());
  }
  const std::string wire = codex_wire(preset);
  const bool responses = wire == "responses";
  const fs::path config_path = codex_config_path();
  // The responses wire carries the key inline.
  ConfigFileOptions options = codex_config_options(responses, "写 config.toml 失败: ");
  mark_codex_write(options, responses ? api_key : std::string(), preset.id);
  bool older_route = false;
  std::optional<EditStart> start = KAVIO_TRY(codex_config_start(config_path, options, older_route));
  ConfigChangeSet change;
  RecordedSettings* config =
      KAVIO_TRY(change.edit(config_path, codex_toml_reader(), std::move(options), std::move(start)));
  KAVIO_TRY(set_codex_model_and_provider(*config, chosen, preset.id));
  if (responses) KAVIO_TRY(config->set(settings_path({"disable_response_storage"}), "true"));
  KAVIO_TRY(config->set(settings_path({"model_providers", preset.id}),
                        codex_provider_table({preset.id, preset.name, preset.openai_base, chosen, wire, api_key})));
  if (!responses) {
    const fs::path auth_path = dir / "auth.json";
    ConfigFileOptions auth_options = codex_auth_options("写 auth.json 失败: ");
    auth_options.proof.key = api_key;
    std::optional<EditStart> auth_start = KAVIO_TRY(start_without_record(
        auth_path, [&] { return codex_auth_way_back(auth_path, keys_telling_ours(auth_path, kavio_keys())); },
        auth_options));
    RecordedSettings* auth =
        KAVIO_TRY(change.edit(auth_path, codex_auth_reader(), std::move(auth_options), std::move(auth_start)));
    KAVIO_TRY(auth->set(settings_path({"OPENAI_API_KEY"}), detail::json_text_of(api_key)));
  }
  KAVIO_TRY(change.commit());
  if (older_route) spend_older_route_backup(config_path);
  return {};
}

std::expected<void, std::string> write_codex_route_table(const fs::path& config, const CodexRouteTable& route) {
  if (config.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(config.parent_path(), ec);
  }
  ConfigFileOptions options = codex_config_options(true, "写 codex 配置失败: ");
  mark_codex_write(options, route.bearer_token, std::string(kCodexRouteProvider));
  bool older_route = false;
  std::optional<EditStart> start = KAVIO_TRY(codex_config_start(config, options, older_route));
  ConfigChangeSet change;
  RecordedSettings* doc = KAVIO_TRY(change.edit(config, codex_toml_reader(), std::move(options), std::move(start)));
  KAVIO_TRY(set_codex_model_and_provider(*doc, route.model, kCodexRouteProvider));
  KAVIO_TRY(doc->set(route_table_path(), codex_route_table_value(route)));
  KAVIO_TRY(change.commit());
  if (older_route) spend_older_route_backup(config);
  return {};
}

std::expected<bool, std::string> restore_codex_route_table(const fs::path& config) {
  if (!record_holds(config, route_table_path())) return false;
  ConfigChangeSet change;
  KAVIO_TRY(change.restore(config, codex_toml_reader(), codex_config_options(false, "还原 config.toml 失败: ")));
  KAVIO_TRY(change.commit());
  return true;
}

bool codex_switched_by_kavio(const fs::path& config, std::string_view text) {
  if (is_managed_by_kavio(text) || mentions_codex_route(text)) return true;
  const auto provider = read_codex_head(text).model_provider;
  if (!provider) return false;
  const SettingsPath table{SettingsStep::member("model_providers"), SettingsStep::member(*provider)};
  return record_holds(config, table);
}

std::optional<std::string> codex_route_backup_text(const fs::path& config) {
  return users_copy(config, codex_route_backup_for(config), reads_as_settings(config, codex_toml_reader()),
                    holds_codex_switch);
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

// An older version's route block leaves config.toml: the file from before the
// route comes back from the route's backup, with the MCP servers added while
// it was on. A file Codex could not read is refused when it names the route,
// and left alone otherwise. Without a route in the file (or with the route
// this system's record holds, whose way back the record is), a left-over
// backup is kept aside: it no longer says what to bring back.
std::expected<void, std::string> undo_codex_route(const fs::path& config) {
  const fs::path route_backup = codex_route_backup_for(config);
  std::error_code ec;
  if (!fs::exists(route_backup, ec)) return {};
  auto current = read_file(config);
  const bool config_exists = fs::exists(config, ec);
  if (config_exists && !current) return {};  // unreadable: left alone
  if ((current && !mentions_codex_route(*current)) || record_holds(config, route_table_path())) {
    retire_codex_route_backup(config);
    return {};
  }
  if (current) {
    if (auto bad = codex_config_syntax_error(*current)) return std::unexpected(damaged_config_error(config, "TOML", *bad));
  }
  auto saved = codex_route_backup_text(config);
  if (!saved) {
    // No copy of the user's file (a link, a copy cut short, one Codex cannot
    // read): it is kept aside, and the route's entries go as this system's
    // others do, by the record or without it.
    retire_codex_route_backup(config);
    return {};
  }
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

// The keys of an older version's head that taking it out of `current` left
// out of `users`: the user's own values under them, where no copy says them.
std::vector<std::string> head_keys_taken_out(const std::string& current, const std::string& users) {
  std::vector<std::string> out;
  auto before = TomlSettingsText::read(current);
  auto after = TomlSettingsText::read(users);
  if (!before) return out;
  for (std::string_view key : {"model", "model_provider", "disable_response_storage"}) {
    const SettingsPath at = settings_path({key});
    if (before->kind(at) == SettingsKind::Absent) continue;
    if (!after || after->kind(at) == SettingsKind::Absent) out.emplace_back(key);
  }
  return out;
}

// A config.toml an older version wrote with its head ("managed by Kavio"):
// its head and provider tables go, the user's file comes back (from a true
// copy beside it, codex_users_config) with the tables added since. Only where
// this system is known to have written it (a first backup or the route's is
// there, the note that there was no file, the route's table in it); nothing
// when it is not such a file. Without a copy of the user's file, the head's
// keys are named: what the user had under them cannot come back.
std::expected<std::optional<UnrecordedWayBack>, std::string> codex_older_head_way_back(
    const fs::path& config, const std::string& current, const std::vector<std::string>& keys) {
  if (!is_managed_by_kavio(current)) return std::nullopt;
  const bool no_file_before = entry_exists(no_original_marker_path(config));
  if (!no_file_before && !entry_exists(first_backup_path(config)) && !entry_exists(codex_route_backup_for(config)) &&
      !mentions_codex_route(current)) {
    return std::nullopt;
  }
  if (auto bad = codex_config_syntax_error(current)) return std::unexpected(damaged_config_error(config, "TOML", *bad));
  auto original = codex_users_config(config);
  const std::string users =
      codex_config_restored(current, original ? std::optional<std::string_view>(*original) : std::nullopt);
  // The head alone is a comment anyone may write: the file is this system's
  // by a key or address it writes, or a provider's table as its switch writes it.
  UnrecordedWayBack way{holds_codex_switch(current) || holds_kavio_key_or_address(current, keys), users, ""};
  if (users.empty()) way.text.reset();
  if (!original && !no_file_before) way.lost = lost_values_note("Codex", "config.toml", head_keys_taken_out(current, users));
  return way;
}

// Without a record of this system's writes (an older version's file, or the
// record lost with ~/.kavio). This system's tables are found by what only it
// writes (kavio_codex_tables). When the file holds nothing but this system's
// edits over the first backup (made again on the backup, they give the
// file's bytes), the backup comes back byte for byte (no file, where there
// was none); otherwise the tables go, and the model and provider that named
// them (top level and active profile), with the response-storage flag, get
// back what the backup held, or go. The reply is what could not be given
// back: the user's own values under those keys, when no backup says them.
std::expected<UnrecordedWayBack, std::string> codex_config_way_back(const fs::path& config,
                                                                    const std::vector<std::string>& keys) {
  UnrecordedFile proven{config, codex_toml_reader(), codex_config_options(false, "还原 config.toml 失败: "), "Codex",
                        "config.toml"};
  proven.also_ours = holds_codex_switch;
  if (auto by_proof = KAVIO_TRY(way_back_by_proof(proven))) return std::move(*by_proof);
  UnrecordedWayBack way;
  auto read = KAVIO_TRY(read_config_file(config, "TOML"));
  if (!read) return way;
  const std::string current = std::move(*read);
  way.text = current;
  if (auto older = KAVIO_TRY(codex_older_head_way_back(config, current, keys))) return std::move(*older);
  auto parsed = TomlSettingsText::read(current);
  if (!parsed) {
    // Codex cannot read it either: left alone, unless it holds this system's
    // key or entries, which neither leaving nor overwriting would be right for.
    const bool ours = mentions_codex_route(current) || std::any_of(keys.begin(), keys.end(), [&](const std::string& k) {
                        return current.find(k) != std::string::npos;
                      });
    if (ours) return std::unexpected(damaged_config_error(config, "TOML", parsed.error()));
    return way;
  }
  TomlSettingsText& doc = *parsed;
  const std::vector<std::string> ours = kavio_codex_tables(doc, keys);
  if (ours.empty()) return way;
  way.ours = true;
  auto is_ours = [&](const std::optional<std::string>& id) {
    return id && std::find(ours.begin(), ours.end(), *id) != ours.end();
  };

  // The keys this system sets, in the order its writers set them.
  std::vector<SettingsPath> heads;
  for (const auto& at : codex_model_paths(doc, "model")) heads.push_back(at);
  for (const auto& at : codex_model_paths(doc, "model_provider")) heads.push_back(at);
  heads.push_back(settings_path({"disable_response_storage"}));

  const std::optional<std::string> original = codex_users_config(config);
  const bool no_file_before = !original && entry_exists(no_original_marker_path(config));
  if (original || no_file_before) {
    if (auto replay = TomlSettingsText::read(original.value_or(std::string()))) {
      bool made = true;
      for (const auto& at : heads) {
        if (auto v = doc.get(at)) made = made && replay->set(at, *v).has_value();
      }
      for (const auto& id : ours) {
        const SettingsPath at = settings_path({"model_providers", id});
        if (auto v = doc.get(at)) made = made && replay->set(at, *v).has_value();
      }
      auto again = replay->text();
      if (made && again && *again == current) {
        way.text = original;
        return way;
      }
    }
  }

  std::unique_ptr<TomlSettingsText> before;
  if (original) {
    if (auto b = TomlSettingsText::read(*original)) before = std::make_unique<TomlSettingsText>(std::move(*b));
  }
  const bool known = before || no_file_before;
  std::vector<std::string> unknown;
  // A model and provider that name one of this system's tables are its own;
  // so is the storage flag the switch writes with a table of the responses
  // wire (the route writes none). Without a copy of the user's file it goes
  // all the same, and is named: the user may have set it too.
  std::vector<SettingsPath> ours_heads;
  for (const auto& at : codex_model_paths(doc, "model_provider")) {
    if (!is_ours(toml_text_of(doc, at))) continue;
    ours_heads.push_back(at);
    SettingsPath model_at = at;
    model_at.back() = SettingsStep::member("model");
    ours_heads.push_back(std::move(model_at));
  }
  const bool responses_table = std::any_of(ours.begin(), ours.end(), [&](const std::string& id) {
    return id != kCodexRouteProvider && toml_text_of(doc, settings_path({"model_providers", id, "wire_api"})) == "responses";
  });
  if (known || responses_table) ours_heads.push_back(settings_path({"disable_response_storage"}));
  for (const auto& at : ours_heads) {
    std::optional<std::string> was = before ? before->get(at) : std::nullopt;
    if (was) {
      if (auto set = doc.set(at, *was); !set) return std::unexpected(own_write_fault_error(config, "Codex", set.error()));
    } else {
      if (!known && doc.kind(at) != SettingsKind::Absent) unknown.push_back(describe_settings_path(at));
      doc.remove(at);
    }
  }
  for (const auto& id : ours) doc.remove(settings_path({"model_providers", id}));
  const SettingsPath providers = settings_path({"model_providers"});
  const bool providers_before = before ? before->kind(providers) != SettingsKind::Absent : !no_file_before;
  if (!providers_before && doc.kind(providers) == SettingsKind::Table && doc.count(providers) == 0) {
    doc.remove(providers);
  }
  auto text = doc.text();
  if (!text) return std::unexpected(own_write_fault_error(config, "Codex", text.error()));
  way.text = std::move(*text);
  if (no_file_before && trim_unicode(*way.text).empty()) way.text.reset();
  if (!unknown.empty()) way.lost = lost_values_note("Codex", "config.toml", unknown);
  return way;
}

// OPENAI_API_KEY of an auth.json written before records were kept goes only
// when this system put it there: it differs from the user's auth.json (a true
// copy beside it, users_backup), or there was none. The rest of the file
// stays. Where this system wrote the file (its first backup is there) but no
// copy is the user's, the key goes when it is one this system writes, and the
// note says the user's own could not come back.
std::expected<UnrecordedWayBack, std::string> codex_auth_way_back(const fs::path& auth,
                                                                  const std::vector<std::string>& keys) {
  if (auto by_proof = KAVIO_TRY(way_back_by_proof({auth, codex_auth_reader(), codex_auth_options("还原 auth.json 失败: "),
                                                    "Codex", "auth.json"}))) {
    return std::move(*by_proof);
  }
  UnrecordedWayBack way;
  // A file Codex could not read is left as it is: nothing in it says what to take out.
  way.text = KAVIO_TRY(read_config_file(auth, "JSON"));
  if (!way.text) return way;
  auto doc = parse_ordered_json(*way.text);
  if (!doc || !doc->is_object()) return way;
  auto it = doc->find("OPENAI_API_KEY");
  if (it == doc->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return way;
  way.ours = std::find(keys.begin(), keys.end(), it->get_ref<const std::string&>()) != keys.end();
  const std::optional<std::string> users = users_backup(auth, reads_as_settings(auth, codex_auth_reader()));
  const bool no_file_before = entry_exists(no_original_marker_path(auth));
  const bool lost = !users && !no_file_before;
  std::optional<ordered_json> original_key;
  if (users) {
    auto original = parse_ordered_json(*users);
    if (original && original->is_object() && original->contains("OPENAI_API_KEY")) {
      original_key = (*original)["OPENAI_API_KEY"];
    }
  } else if (lost) {
    // Never written by this system, or nothing says the key is not the user's.
    if (!entry_exists(first_backup_path(auth)) || !way.ours) return way;
  }
  if (original_key && *original_key == *it) return way;
  if (original_key) *it = *original_key;
  else doc->erase(it);
  // Nothing else changed since: the user's own bytes come back.
  way.text = json_pretty(*doc);
  if (users) {
    if (auto parsed = parse_ordered_json(*users); parsed && *parsed == *doc) way.text = *users;
  }
  if (lost) way.lost = lost_values_note("Codex", "auth.json", {"OPENAI_API_KEY"});
  return way;
}

}  // namespace

std::expected<std::string, std::string> restore_codex_config_without_record(const fs::path& config) {
  return give_back_unrecorded(config, codex_config_way_back(config, keys_telling_ours(config, kavio_keys())),
                              "还原 config.toml 失败: ",
                              kPrivateFileMode);
}

namespace {

std::expected<std::string, std::string> restore_codex_official_in(const fs::path& dir) {
  const fs::path config = dir / "config.toml";
  const fs::path auth = dir / "auth.json";
  KAVIO_TRY(undo_codex_route(config));
  // Both files as one: a kill between them is finished by the next change.
  ConfigChangeSet change;
  const bool config_recorded =
      KAVIO_TRY(change.restore(config, codex_toml_reader(), codex_config_options(false, "还原 config.toml 失败: ")));
  ConfigFileOptions auth_options = codex_auth_options("还原 auth.json 失败: ");
  auth_options.holds_key = false;
  const bool auth_recorded = KAVIO_TRY(change.restore(auth, codex_auth_reader(), std::move(auth_options)));
  KAVIO_TRY(change.commit());
  const KavioKeys keys = kavio_keys();
  const std::string config_note =
      config_recorded ? change.lost(config)
                      : KAVIO_TRY(give_back_unrecorded(config, codex_config_way_back(config, keys_telling_ours(config, keys)),
                                                       "还原 config.toml 失败: ", kPrivateFileMode));
  const std::string auth_note =
      auth_recorded ? change.lost(auth)
                    : KAVIO_TRY(give_back_unrecorded(auth, codex_auth_way_back(auth, keys_telling_ours(auth, keys)), "还原 auth.json 失败: ",
                                                     kPrivateFileMode));
  return joined_notes({config_note, auth_note});
}

// Codex's files as the record names them: config.toml, and auth.json where
// config.toml beside it is recorded too (Hermes keeps an auth.json of its own).
std::vector<fs::path> recorded_codex_homes(RecordedFiles which) {
  const std::vector<fs::path> files = recorded_config_files(which);
  const std::vector<fs::path> any = which == RecordedFiles::Any ? files : recorded_config_files(RecordedFiles::Any);
  std::vector<fs::path> homes;
  for (const fs::path& file : files) {
    const fs::path dir = file.parent_path();
    const bool codex = file.filename() == "config.toml" ||
                       (file.filename() == "auth.json" && std::find(any.begin(), any.end(), dir / "config.toml") != any.end());
    if (codex && std::find(homes.begin(), homes.end(), dir) == homes.end()) homes.push_back(dir);
  }
  return homes;
}

}  // namespace

std::vector<fs::path> codex_homes_to_give_back(RecordedFiles which) {
  std::vector<fs::path> homes;
  const fs::path now = codex_home_dir();
  if (!codex_home_problem(now)) homes.push_back(now);
  // As the record names folders: absolute, normal, no trailing separator.
  std::error_code ec;
  const fs::path now_full = (fs::absolute(now, ec) / "config.toml").lexically_normal().parent_path();
  for (const fs::path& dir : recorded_codex_homes(which)) {
    if (dir != now_full) homes.push_back(dir);
  }
  return homes;
}

std::expected<std::string, std::string> restore_codex_official() {
  const std::vector<fs::path> homes = codex_homes_to_give_back(RecordedFiles::Open);
  if (homes.empty()) return std::unexpected(usable_codex_home_dir().error());
  const fs::path now = codex_home_dir();
  std::string note;
  for (const fs::path& dir : homes) {
    auto done = restore_codex_official_in(dir);
    if (!done) {
      // A folder CODEX_HOME no longer names is named: the user would look in the wrong one.
      if (dir == now) return done;
      return std::unexpected(fmt::format("{}（Kavio 改的是 {} 里的 Codex 配置）", done.error(), dir.string()));
    }
    if (!done->empty()) note += (note.empty() ? "" : " · ") + *done;
  }
  return note;
}

}  // namespace kavio
