#include "providers/writers/openclaw.hpp"

#include <algorithm>
#include <iterator>

#include <nlohmann/json.hpp>

#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/set_aside.hpp"
#include "lib/text.hpp"
#include "lib/topic_log.hpp"
#include "lib/try.hpp"
#include "platform/apps.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fs_probe.hpp"
#include "platform/json_reader.hpp"
#include "providers/config_record.hpp"
#include "providers/config_write.hpp"
#include "providers/official_check.hpp"
#include "providers/openclaw_config.hpp"
#include "providers/writers/hermes.hpp"
#include "providers/writers/json_settings.hpp"
#include "providers/writers/tools.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kReserveTokensFloor = 16384;
constexpr std::string_view kLegacyNames[] = {"kavio", "zeplon"};
constexpr std::string_view kAgentDbSuffixes[] = {"", "-wal", "-shm", "-journal"};

std::string pad(std::int64_t value, int width) {
  std::string s = std::to_string(value);
  while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
  return s;
}

// How each program reads its file: ClawX its provider file as plain JSON;
// OpenClaw its hand-edited openclaw.json with comments and trailing commas
// (what more it takes, names without quotes, this editor refuses: such a file
// is left alone), and the agents' files it rebuilds itself as plain JSON.
constexpr JsonDialect kClawxDialect{false, false, false, "ClawX", true, true};  // JSON.parse
constexpr JsonDialect kOpenclawDialect{true, true, true, "OpenClaw", true, true};  // JSON5
constexpr JsonDialect kOpenclawAgentDialect{false, false, false, "OpenClaw", true, true};  // JSON.parse

std::string oc_json(const json& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// The object at `path` as a document, for listing its members; nothing for
// anything else.
template <class Doc>
std::optional<json> object_at(const Doc& doc, const SettingsPath& path) {
  if (doc.kind(path) != SettingsKind::Table) return std::nullopt;
  auto text = doc.get(path);
  if (!text) return std::nullopt;
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// Where a member can be put: the object is there, or it is missing and the
// set makes it.
template <class Doc>
bool table_or_none(const Doc& doc, const SettingsPath& path) {
  const SettingsKind k = doc.kind(path);
  return k == SettingsKind::Absent || k == SettingsKind::Table;
}

template <class Doc>
void remove_legacy(Doc& doc, SettingsPath at, std::string_view suffix = {}) {
  if (doc.kind(at) != SettingsKind::Table) return;
  for (auto name : kLegacyNames) {
    at.push_back(SettingsStep::member(std::string(name) + std::string(suffix)));
    doc.remove(at);
    at.pop_back();
  }
}

SettingsPath oc_path(std::initializer_list<std::string_view> names) { return settings_path(names); }

// The text of an openclaw.json that OpenClaw itself could not read: it is
// the user's own, so nothing replaces it.
std::string openclaw_unreadable(const fs::path& file, std::string_view why) {
  return file.filename().string() + " 无法解析，为免覆盖已有设置未做改动（" + std::string(why) + "）：" + file.string();
}

SettingsReader openclaw_json_reader() {
  return [](const fs::path& file, std::string text) -> std::expected<std::unique_ptr<SettingsText>, std::string> {
    auto doc = JsonSettingsText::read(std::move(text), kOpenclawDialect);
    if (!doc) return std::unexpected(openclaw_unreadable(file, doc.error()));
    if (!table_or_none(*doc, {})) return std::unexpected(openclaw_unreadable(file, "不是 JSON 对象"));
    return std::make_unique<JsonSettingsText>(std::move(*doc));
  };
}

SettingsReader clawx_reader() { return detail::json_settings_reader(kClawxDialect); }
SettingsReader agent_file_reader() { return detail::json_settings_reader(kOpenclawAgentDialect); }

// `key`: the key the switch writes there, which tells its write in the proof.
ConfigFileOptions oc_options(std::string program, const fs::path& file, const std::string& key = {}) {
  ConfigFileOptions options{std::move(program), "JSON", kPrivateFileMode, true, "写 " + file.filename().string() + " 失败: "};
  options.proof.key = key;
  return options;
}

// This system's own OpenClaw home holds this system's files: they are written
// without a record, and "official" leaves them.
bool is_own_openclaw_home(const fs::path& dir) {
  const fs::path d = dir.lexically_normal();
  return d == openclaw_state_dirs().back().lexically_normal() || d == openclaw_gateway_state_dir().lexically_normal();
}

// One file edited by `edit` (a generic lambda, which gets either a recorded
// document or a plain one, and the file as it stood before this system's
// writes, to decide from). Recorded: through the record of this system's
// writes, so that "official" gives it back. A file its program could not
// read is kept aside and started afresh where `keep_aside` says so (the
// programs rebuild those files), else refused; recorded, the way back then
// returns the bytes set aside, and an earlier record of the file goes (its
// program could not read what the user made of it since, so those bytes are
// the user's latest). Recorded, a file its program reads that holds this
// system's entries without a record starts from `way_back`, the way back
// "official" would take without one.
template <class Edit>
std::expected<void, std::string> edit_json_file(const fs::path& file, const SettingsReader& reader,
                                                ConfigFileOptions options, bool recorded, bool keep_aside,
                                                const UnrecordedWayBackPlan& way_back, const Edit& edit) {
  if (auto in_place = refuse_no_file_in_place(file); !in_place) {
    return std::unexpected(options.write_error + in_place.error());
  }
  auto raw = KAVIO_TRY(read_config_file(file, "JSON"));
  std::optional<EditStart> start;
  if (recorded && raw && reader(file, *raw)) start = KAVIO_TRY(start_without_record(file, way_back, options));
  if (raw && !start && keep_aside && !reader(file, *raw)) {
    auto aside = detail::set_unreadable_aside(file);
    if (!aside) {
      return std::unexpected(file.filename().string() + " 无法解析，且另存失败，未改动: " + aside.error());
    }
    topic_log("clawx", file.filename().string() + " 无法解析，已另存为 " + aside->path.string());
    if (recorded) {
      forget_config_record(file);
      options.restores_to = std::move(aside->bytes);
    }
    start = EditStart{};
  }
  const std::string base = start ? start->text.value_or(std::string()) : raw.value_or(std::string());
  if (recorded) {
    // What to set is decided from the file as the user had it.
    auto before = KAVIO_TRY(start ? reader(file, base) : settings_before_writes(file, reader, base));
    ConfigChangeSet change;
    RecordedSettings* doc = KAVIO_TRY(change.edit(file, reader, options, std::move(start)));
    KAVIO_TRY(edit(*doc, *before));
    return change.commit();
  }
  auto doc = KAVIO_TRY(reader(file, base));
  auto before = KAVIO_TRY(reader(file, base));
  KAVIO_TRY(edit(*doc, *before));
  auto text = doc->text();
  if (!text) return std::unexpected(own_write_fault_error(file, options.program, text.error()));
  if (raw && *text == *raw) return {};
  detail::narrow_to_owner(file);
  backup_config_file(file);
  if (auto w = write_config_verified(file, *text, options.new_file_mode); !w) {
    return std::unexpected(options.write_error + w.error());
  }
  return {};
}

json model_entry(const std::string& model) { return json{{"id", model}, {"name", model}}; }

json openclaw_provider(const std::string& base_url, const std::string& api_key, const std::string& model,
                       bool with_max_tokens) {
  json p = {{"baseUrl", base_url},
            {"api", "openai-completions"},
            {"apiKey", api_key},
            {"timeoutSeconds", 600},
            {"models", json::array({model_entry(model)})}};
  if (with_max_tokens) p["maxTokens"] = 8192;
  return p;
}

std::vector<std::string> list_agents(const fs::path& dir) {
  std::vector<std::string> agents;
  std::error_code ec;
  fs::directory_iterator it(dir / "agents", ec);
  if (!ec) {
    for (const auto& entry : it) {
      std::error_code type_ec;
      if (!entry.is_directory(type_ec)) continue;
      auto name = entry.path().filename().string();
      if (is_valid_utf8(name)) agents.push_back(name);
    }
  }
  if (agents.empty()) agents.push_back("main");
  return agents;
}

struct OpenclawValues {
  const std::string& base_url;
  const std::string& api_key;
  const std::string& model;
  // The user's OpenClaw gets its text commands (commands.text) switched on,
  // where the user has not said otherwise.
  bool text_commands = false;
};

// openclaw.json: the shape is checked before anything is set, so a refusal
// changes nothing.
template <class Doc>
std::expected<void, std::string> edit_openclaw_json(Doc& doc, const SettingsText& before, const OpenclawValues& v) {
  if (!table_or_none(before, oc_path({"models"}))) return std::unexpected(std::string("openclaw.json models 不是对象"));
  if (!table_or_none(before, oc_path({"models", "providers"}))) {
    return std::unexpected(std::string("models.providers 不是对象"));
  }
  if (!table_or_none(before, oc_path({"agents"}))) return std::unexpected(std::string("openclaw.json agents 不是对象"));
  if (!table_or_none(before, oc_path({"agents", "defaults"}))) {
    return std::unexpected(std::string("agents.defaults 不是对象"));
  }
  KAVIO_TRY(doc.set(oc_path({"models", "providers", kOpenclawProviderKey}),
                    oc_json(openclaw_provider(v.base_url, v.api_key, v.model, true))));
  remove_legacy(doc, oc_path({"models", "providers"}));
  KAVIO_TRY(doc.set(oc_path({"agents", "defaults", "model"}),
                    oc_json(json{{"primary", std::string(kOpenclawProviderKey) + "/" + v.model},
                                 {"fallbacks", json::array()}})));
  KAVIO_TRY(doc.set(oc_path({"agents", "defaults", "timeoutSeconds"}), "600"));
  if (table_or_none(before, oc_path({"agents", "defaults", "compaction"}))) {
    const SettingsPath floor = oc_path({"agents", "defaults", "compaction", "reserveTokensFloor"});
    bool keep = false;
    if (auto was = before.get(floor)) {
      auto parsed = parse_json(*was);
      keep = parsed && parsed->is_number_unsigned() && parsed->get<std::uint64_t>() <= kReserveTokensFloor;
    }
    if (!keep) KAVIO_TRY(doc.set(floor, std::to_string(kReserveTokensFloor)));
  }
  if (table_or_none(before, oc_path({"wizard"})) &&
      before.kind(oc_path({"wizard", "lastRunAt"})) == SettingsKind::Absent) {
    // The time of the first switch stays: a later one is no new wizard run.
    auto first = doc.get(oc_path({"wizard", "lastRunAt"}));
    KAVIO_TRY(doc.set(oc_path({"wizard", "lastRunAt"}), first.value_or(oc_json(iso_timestamp_now()))));
  }
  // A value of the user's (false included), or a `commands` that is not an
  // object, is theirs and stays.
  if (v.text_commands && table_or_none(before, oc_path({"commands"})) &&
      before.kind(oc_path({"commands", "text"})) == SettingsKind::Absent) {
    KAVIO_TRY(doc.set(oc_path({"commands", "text"}), "true"));
  }
  return {};
}

template <class Doc>
std::expected<void, std::string> edit_agent_models(Doc& doc, const SettingsText& before, const OpenclawValues& v) {
  if (!table_or_none(before, oc_path({"providers"}))) return {};
  KAVIO_TRY(doc.set(oc_path({"providers", kOpenclawProviderKey}),
                    oc_json(openclaw_provider(v.base_url, v.api_key, v.model, false))));
  remove_legacy(doc, oc_path({"providers"}));
  return {};
}

template <class Doc>
std::expected<void, std::string> edit_agent_profiles(Doc& doc, const SettingsText& before, const OpenclawValues& v) {
  if (before.kind(oc_path({"version"})) == SettingsKind::Absent) KAVIO_TRY(doc.set(oc_path({"version"}), "1"));
  const std::pair<const char*, json> entries[] = {
      {"profiles", json{{"type", "api_key"}, {"provider", kOpenclawProviderKey}, {"key", v.api_key}}},
      {"order", json::array({kOpenclawProfileId})},
      {"lastGood", kOpenclawProfileId},
  };
  for (const auto& [table, value] : entries) {
    if (!table_or_none(before, oc_path({table}))) continue;
    const std::string key = std::string(table) == "profiles" ? kOpenclawProfileId : kOpenclawProviderKey;
    KAVIO_TRY(doc.set(oc_path({table, key}), oc_json(value)));
  }
  remove_legacy(doc, oc_path({"profiles"}), ":default");
  remove_legacy(doc, oc_path({"order"}));
  remove_legacy(doc, oc_path({"lastGood"}));
  return {};
}

// The agent's database caches the old provider; it goes so that OpenClaw builds
// it again. ClawX keeps it open while it runs, so then (or when that cannot be
// told) it stays. What it held cannot come back: "official" restores the
// agent's settings, never its database (OpenClaw builds that anew).
void drop_agent_database(const fs::path& agent_dir, const std::string& agent, bool clawx_may_run) {
  if (clawx_may_run) {
    topic_log("clawx", "ClawX 可能正在运行，保留代理 " + agent + " 的数据库");
    return;
  }
  for (auto suffix : kAgentDbSuffixes) {
    std::error_code ec;
    fs::remove(agent_dir / ("openclaw-agent.sqlite" + std::string(suffix)), ec);
  }
}

bool account_points_at_cloud(const json& account, const std::string& domain) {
  if (domain.empty() || !account.is_object() || !account.contains("baseUrl")) return false;
  const auto& base = account["baseUrl"];
  return base.is_string() && base.get<std::string>().find(domain) != std::string::npos;
}

// The user's OpenClaw files and ClawX's, each with what a switch does to it.
enum class FileRole { Clawx, OpenclawJson, AgentModels, AgentProfiles };

// The entries this system writes under its fixed ids, taken out where nothing
// says what they replaced (written by an older version before records were
// kept, or the record and the backups gone): ClawX's account (the default
// moves to the first other account), OpenClaw's provider, the model where it
// names that provider, the agents' provider and auth profile.
std::expected<void, std::string> take_out_ours(FileRole role, SettingsText& doc) {
  if (doc.kind({}) != SettingsKind::Table) return {};
  const std::string provider = kOpenclawProviderKey;
  switch (role) {
    case FileRole::Clawx: {
      for (const char* key : {"providerAccounts", "apiKeys", "providerSecrets"}) {
        if (doc.kind(oc_path({key})) == SettingsKind::Table) doc.remove(oc_path({key, kClawxAccountId}));
      }
      if (doc.get(oc_path({"defaultProvider"})) != oc_json(kClawxAccountId)) return {};
      auto accounts = object_at(doc, oc_path({"providerAccounts"}));
      if (accounts && !accounts->empty()) {
        const std::string first = oc_json(accounts->begin().key());  // ascending order
        KAVIO_TRY(doc.set(oc_path({"defaultProvider"}), first));
        KAVIO_TRY(doc.set(oc_path({"defaultProviderAccountId"}), first));
      } else {
        doc.remove(oc_path({"defaultProvider"}));
        doc.remove(oc_path({"defaultProviderAccountId"}));
      }
      return {};
    }
    case FileRole::OpenclawJson: {
      doc.remove(oc_path({"models", "providers", provider}));
      const SettingsPath model = oc_path({"agents", "defaults", "model"});
      // The model as a name or as {"primary": name, …}.
      const json value = parse_json(doc.get(model).value_or(std::string())).value_or(json());
      const json& name = value.is_object() ? value.value("primary", json()) : value;
      if (name.is_string() && name.get<std::string>().starts_with(provider + "/")) doc.remove(model);
      return {};
    }
    case FileRole::AgentModels:
      doc.remove(oc_path({"providers", provider}));
      return {};
    case FileRole::AgentProfiles:
      doc.remove(oc_path({"profiles", kOpenclawProfileId}));
      doc.remove(oc_path({"order", provider}));
      doc.remove(oc_path({"lastGood", provider}));
      // OpenClaw counts the uses of each profile: a count of this system's
      // profile goes with it.
      doc.remove(oc_path({"usageStats", kOpenclawProfileId}));
      return {};
  }
  return {};
}

// ClawX's file without this system's account, by the rules from before
// records of its writes were kept; nothing when that changes nothing. The
// error is the refusal of a file that cannot be looked into.
std::expected<std::optional<std::string>, std::string> clawx_without_ours(const std::string& raw) {
  auto doc = JsonSettingsText::read(raw, kClawxDialect);
  // Saying "removed" over a file that was never looked into would be untrue.
  if (!doc) return std::unexpected("clawx-providers.json 无法解析，未能移除 zeplon云配置: " + doc.error());
  KAVIO_TRY(take_out_ours(FileRole::Clawx, *doc));
  auto text = doc->text();
  if (!text) return std::unexpected(own_write_fault_error(clawx_providers_path(), "ClawX", text.error()));
  if (*text == raw) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*text));
}

// ClawX's file; what to change is read from the file as it stood before this
// system's writes (`before`), so a second switch gives what a first would.
template <class Doc>
std::expected<void, std::string> edit_clawx(Doc& doc, const SettingsText& before, const ProviderPreset& preset,
                                            const std::string& api_key, const std::string& model,
                                            const std::string& now) {
  if (!table_or_none(before, oc_path({"providerAccounts"}))) {
    return std::unexpected(std::string("providerAccounts 不是对象"));
  }
  const json accounts = object_at(before, oc_path({"providerAccounts"})).value_or(json::object());
  std::string domain(maker_cloud_domain());
  std::vector<std::string> legacy;  // json objects iterate in ascending key order
  for (const auto& [id, account] : accounts.items()) {
    if (id == kClawxAccountId) continue;
    if (id == "kavio" || id == "zeplon" || account_points_at_cloud(account, domain)) legacy.push_back(id);
  }
  for (const char* table : {"providerAccounts", "apiKeys", "providerSecrets"}) {
    if (doc.kind(oc_path({table})) != SettingsKind::Table) continue;
    for (const auto& id : legacy) doc.remove(oc_path({table, id}));
  }
  // New members go at the end, in the order set: a new file lists them
  // alphabetically.
  if (table_or_none(before, oc_path({"apiKeys"}))) {
    KAVIO_TRY(doc.set(oc_path({"apiKeys", kClawxAccountId}), oc_json(api_key)));
  }
  KAVIO_TRY(doc.set(oc_path({"defaultProvider"}), oc_json(kClawxAccountId)));
  KAVIO_TRY(doc.set(oc_path({"defaultProviderAccountId"}), oc_json(kClawxAccountId)));
  for (const auto& [id, account] : accounts.items()) {
    if (id == kClawxAccountId || !account.is_object() ||
        std::find(legacy.begin(), legacy.end(), id) != legacy.end()) {
      continue;
    }
    if (account.value("isDefault", json()) != json(false)) {
      KAVIO_TRY(doc.set(oc_path({"providerAccounts", id, "isDefault"}), "false"));
    }
    for (const char* stamp : {"createdAt", "updatedAt"}) {
      if (!account.contains(stamp) || !account[stamp].is_string()) {
        // The time of the first switch stays, as ClawX would keep it.
        auto first = doc.get(oc_path({"providerAccounts", id, stamp}));
        const bool ours = first && parse_json(*first).value_or(json()).is_string();
        KAVIO_TRY(doc.set(oc_path({"providerAccounts", id, stamp}), ours ? *first : oc_json(now)));
      }
    }
  }
  KAVIO_TRY(doc.set(oc_path({"providerAccounts", kClawxAccountId}),
                    oc_json(json{{"id", kClawxAccountId},
                                 {"vendorId", "custom"},
                                 {"label", preset.name},
                                 {"authMode", "api_key"},
                                 {"baseUrl", preset.openai_base},
                                 {"model", model},
                                 {"enabled", true},
                                 {"isDefault", true},
                                 {"createdAt", now},
                                 {"updatedAt", now}})));
  if (table_or_none(before, oc_path({"providerSecrets"}))) {
    KAVIO_TRY(doc.set(oc_path({"providerSecrets", kClawxAccountId}),
                      oc_json(json{{"type", "api_key"}, {"accountId", kClawxAccountId}, {"apiKey", api_key}})));
  }
  if (before.kind(oc_path({"schemaVersion"})) == SettingsKind::Absent) {
    KAVIO_TRY(doc.set(oc_path({"schemaVersion"}), "2"));
  }
  return {};
}

// A file of the user's that the writer records, as the way back needs it.
struct OwnFile {
  fs::path path;
  SettingsReader reader;
  FileRole role;
  std::string program;
  std::string name;  // for the reply: the path below its folder
};

OwnFile clawx_file() {
  const fs::path file = clawx_providers_path();
  return {file, clawx_reader(), FileRole::Clawx, "ClawX", file.filename().string()};
}

// The user's OpenClaw files that the writer records: openclaw.json and each
// agent's two files.
OwnFile openclaw_json_file(const fs::path& dir) {
  return {openclaw_json_path(dir), openclaw_json_reader(), FileRole::OpenclawJson, "OpenClaw", "openclaw.json"};
}

// An agent's models.json (AgentModels) or auth-profiles.json (AgentProfiles).
OwnFile agent_file(const fs::path& dir, const std::string& agent, FileRole role) {
  const std::string name = role == FileRole::AgentModels ? "models.json" : "auth-profiles.json";
  return {dir / "agents" / agent / "agent" / name, agent_file_reader(), role, "OpenClaw",
          "agents/" + agent + "/agent/" + name};
}

std::vector<OwnFile> recorded_openclaw_files(const fs::path& dir) {
  std::vector<OwnFile> files = {openclaw_json_file(dir)};
  for (const auto& agent : list_agents(dir)) {
    files.push_back(agent_file(dir, agent, FileRole::AgentModels));
    files.push_back(agent_file(dir, agent, FileRole::AgentProfiles));
  }
  return files;
}

// ---------------------------------------------------------------------------
// The way back without a record.

// Every value a switch sets or takes out in a file of `role`; `first` (the
// file before the first switch) names the user's accounts whose flags and
// times ClawX's switch set, and the older entries it took out.
std::vector<SettingsPath> switched_paths(FileRole role, const SettingsText& first) {
  const std::string provider = kOpenclawProviderKey;
  std::vector<SettingsPath> out;
  auto each = [&](std::initializer_list<const char*> tables, std::initializer_list<std::string> names) {
    for (const char* table : tables) {
      for (const auto& name : names) out.push_back(oc_path({table, name}));
    }
  };
  switch (role) {
    case FileRole::Clawx: {
      each({"providerAccounts", "apiKeys", "providerSecrets"}, {kClawxAccountId});
      for (const char* key : {"defaultProvider", "defaultProviderAccountId", "schemaVersion"}) out.push_back(oc_path({key}));
      const json accounts = object_at(first, oc_path({"providerAccounts"})).value_or(json::object());
      const std::string domain(maker_cloud_domain());
      for (const auto& [id, account] : accounts.items()) {
        if (id == kClawxAccountId) continue;
        if (id == "kavio" || id == "zeplon" || account_points_at_cloud(account, domain)) {
          each({"providerAccounts", "apiKeys", "providerSecrets"}, {id});
        } else {
          for (const char* member : {"isDefault", "createdAt", "updatedAt"}) {
            out.push_back(oc_path({"providerAccounts", id, member}));
          }
        }
      }
      break;
    }
    case FileRole::OpenclawJson:
      for (const auto& name : {provider, std::string("kavio"), std::string("zeplon")}) {
        out.push_back(oc_path({"models", "providers", name}));
      }
      for (const char* member : {"model", "timeoutSeconds"}) out.push_back(oc_path({"agents", "defaults", member}));
      out.push_back(oc_path({"agents", "defaults", "compaction", "reserveTokensFloor"}));
      out.push_back(oc_path({"wizard", "lastRunAt"}));
      out.push_back(oc_path({"commands", "text"}));
      break;
    case FileRole::AgentModels:
      each({"providers"}, {provider, "kavio", "zeplon"});
      break;
    case FileRole::AgentProfiles:
      out.push_back(oc_path({"version"}));
      each({"profiles"}, {kOpenclawProfileId, "kavio:default", "zeplon:default"});
      each({"order", "lastGood"}, {provider, "kavio", "zeplon"});
      out.push_back(oc_path({"usageStats", kOpenclawProfileId}));
      break;
  }
  return out;
}

// The objects a switch creates on the way, the innermost first.
std::vector<SettingsPath> switched_objects(FileRole role) {
  switch (role) {
    case FileRole::Clawx:
      return {oc_path({"apiKeys"}), oc_path({"providerSecrets"}), oc_path({"providerAccounts"})};
    case FileRole::OpenclawJson:
      return {oc_path({"agents", "defaults", "compaction"}), oc_path({"agents", "defaults"}), oc_path({"agents"}),
              oc_path({"models", "providers"}), oc_path({"models"}), oc_path({"wizard"}), oc_path({"commands"})};
    case FileRole::AgentModels:
      return {oc_path({"providers"})};
    case FileRole::AgentProfiles:
      return {oc_path({"profiles"}), oc_path({"order"}), oc_path({"lastGood"}), oc_path({"usageStats"})};
  }
  return {};
}

// Each value a switch set back as `first` holds it (or gone where it held
// none); the objects it made go when they are left empty. A value whose
// object the user has taken out since stays out.
std::expected<void, std::string> revert_to_first(SettingsText& doc, const SettingsText& first, FileRole role) {
  for (const auto& path : switched_paths(role, first)) {
    const auto was = first.get(path);
    if (was == doc.get(path)) continue;
    if (!was) {
      doc.remove(path);
      continue;
    }
    const SettingsPath parent(path.begin(), path.end() - 1);
    if (!parent.empty() && doc.kind(parent) != SettingsKind::Table) continue;
    KAVIO_TRY(doc.set(path, *was));
  }
  for (const auto& object : switched_objects(role)) {
    if (first.kind(object) == SettingsKind::Absent && doc.kind(object) == SettingsKind::Table &&
        doc.count(object) == 0) {
      doc.remove(object);
    }
  }
  return {};
}

// The copies the switch set aside of `file` (files its program could not
// read) that hold exactly `bytes`.
std::vector<fs::path> aside_copies_holding(const fs::path& file, const std::string& bytes) {
  const std::string prefix = file.filename().string() + ".kavio-unreadable.";
  std::error_code ec;
  std::vector<fs::path> out;
  for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(prefix)) continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    if (auto copy = read_file(it->path()); copy && *copy == bytes) out.push_back(it->path());
  }
  return out;
}

bool holds_our_ids(std::string_view text) {
  return text.find(kClawxAccountId) != std::string_view::npos ||
         text.find(kOpenclawProviderKey) != std::string_view::npos;
}

// What OpenClaw itself wrote about this system's entries while switched (a
// count of uses of its auth profile): no value the record knows, gone with
// the entries; so does the table that held it when the user's file (`users`,
// "" where there was none) had no such table, and a file there was none of
// that is left holding nothing: `raw` without those traces; nothing when
// there are none, no text when the file is to go.
std::expected<std::optional<std::optional<std::string>>, std::string> without_traces(
    const OwnFile& f, const std::string& raw, const std::optional<std::string>& users) {
  if (f.role != FileRole::AgentProfiles) return std::nullopt;
  auto doc = f.reader(f.path, raw);
  const SettingsPath table = oc_path({"usageStats"});
  const SettingsPath stats = oc_path({"usageStats", kOpenclawProfileId});
  if (!doc || (*doc)->kind(stats) == SettingsKind::Absent) return std::nullopt;
  (*doc)->remove(stats);
  if (users && (*doc)->count(table) == 0) {
    auto before = f.reader(f.path, *users);
    if (before && (*before)->kind(table) == SettingsKind::Absent) (*doc)->remove(table);
  }
  if (users && users->empty() && (*doc)->count({}) == 0) {
    return std::optional<std::optional<std::string>>(std::in_place, std::nullopt);
  }
  auto text = (*doc)->text();
  if (!text) return std::unexpected(own_write_fault_error(f.path, f.program, text.error()));
  return std::optional<std::optional<std::string>>(std::in_place, std::move(*text));
}

// A file of which this system holds no record (written by an older version,
// or the record lost with ~/.kavio) and that still holds this system's
// entries. Where a true copy of the user's file beside it (users_backup), or
// the note that there was no file, says what the user had: that, byte for
// byte, when nothing but the switch's values differ from it; else the
// switch's values back as the user had them and the user's later changes
// kept. Where nothing says: this system's own entries go, and the note names
// each place where what they replaced cannot be known. A file its program
// cannot read, holding this system's entries, is refused: neither leaving
// the key in nor overwriting it is right.
std::expected<UnrecordedWayBack, std::string> way_back_without_record(const OwnFile& f) {
  const fs::path& file = f.path;
  // A copy its program cannot read is the user's own file only where the
  // switch set those bytes aside (it could not read them either); any other
  // is a copy cut short or damaged, and says nothing.
  const ToolFileCheck reads = reads_as_settings(file, f.reader);
  const ToolFileCheck is_copy = [reads, file](const std::string& text) {
    return reads(text) || !aside_copies_holding(file, text).empty();
  };
  auto users = [&]() -> std::optional<std::string> {
    if (auto copy = users_backup(file, is_copy)) return copy;
    if (entry_exists(no_original_marker_path(file))) return std::string();
    return std::nullopt;
  };
  ConfigFileOptions options = oc_options(f.program, file);
  if (f.role == FileRole::Clawx && !users()) {
    // Nothing says which account was ClawX's default: the first of the
    // others becomes it, as where nothing of the switch's is known.
    options.put_back = [](SettingsText& doc, std::vector<RecordedValue>& values) -> std::expected<void, std::string> {
      const SettingsPath defaults[] = {oc_path({"defaultProvider"}), oc_path({"defaultProviderAccountId"})};
      std::erase_if(values, [&](const RecordedValue& v) {
        return std::find(std::begin(defaults), std::end(defaults), v.path) != std::end(defaults);
      });
      std::optional<std::string> first;
      const json accounts = object_at(doc, oc_path({"providerAccounts"})).value_or(json::object());
      for (const auto& [id, account] : accounts.items()) {
        if (id != kClawxAccountId) {
          first = oc_json(id);  // ascending order
          break;
        }
      }
      for (const SettingsPath& at : defaults) {
        if (!first) doc.remove(at);
        else KAVIO_TRY(doc.set(at, *first));
      }
      return {};
    };
  }
  if (auto by_proof = KAVIO_TRY(way_back_by_proof({file, f.reader, std::move(options), "", f.name, is_copy}))) {
    // OpenClaw's count of uses of this system's profile goes with it.
    if (by_proof->ours && by_proof->text) {
      if (auto without = KAVIO_TRY(without_traces(f, *by_proof->text, users()))) by_proof->text = std::move(*without);
    }
    return std::move(*by_proof);
  }
  const std::optional<std::string> raw = KAVIO_TRY(read_config_file(file, "JSON"));
  UnrecordedWayBack way{raw && holds_our_ids(*raw), raw, ""};
  // Deleted since (it stays so), or nothing of this system's in it.
  if (!way.ours) return way;
  auto doc = KAVIO_TRY(f.reader(file, *raw));
  std::optional<std::string> first = users();

  if (!first) {
    const std::string was = doc->get({}).value_or("{}");
    KAVIO_TRY(take_out_ours(f.role, *doc));
    auto text = doc->text();
    if (!text) return std::unexpected(own_write_fault_error(file, f.program, text.error()));
    if (*text == *raw) return way;
    way.lost = lost_values_note("", f.name, changed_json_places(was, doc->get({}).value_or("{}")));
    way.text = std::move(*text);
    return way;
  }
  if (f.role == FileRole::Clawx && !first->empty()) {
    // A first backup taken over an older version's write holds that
    // version's account: no part of the user's file (the switch started
    // from the file without it too).
    if (auto without = clawx_without_ours(*first); without && *without) first = std::move(**without);
  }
  // Bytes its program could not read: the switch set them aside and
  // started afresh, and they come back whole.
  auto before = f.reader(file, *first);
  if (!before) before = KAVIO_TRY(f.reader(file, std::string()));
  KAVIO_TRY(revert_to_first(*doc, **before, f.role));
  const bool only_ours = doc->get({}).value_or("{}") == (*before)->get({}).value_or("{}");
  if (only_ours) {
    // There was no file: it goes again.
    way.text = first->empty() ? std::nullopt : std::optional<std::string>(*first);
  } else {
    auto text = doc->text();
    if (!text) return std::unexpected(own_write_fault_error(file, f.program, text.error()));
    way.text = std::move(*text);
  }
  return way;
}

UnrecordedWayBackPlan way_back_plan(OwnFile f) {
  return [f = std::move(f)] { return way_back_without_record(f); };
}

std::expected<void, std::string> give_back_without_record(const OwnFile& f, std::vector<std::string>& lost) {
  std::string note = KAVIO_TRY(give_back_unrecorded(f.path, way_back_without_record(f),
                                                    "写 " + f.path.filename().string() + " 失败: ", kPrivateFileMode));
  if (!note.empty()) lost.push_back(std::move(note));
  return {};
}

std::expected<void, std::string> remove_traces(const OwnFile& f, const std::optional<std::string>& users) {
  if (f.role != FileRole::AgentProfiles) return {};
  const std::optional<std::string> raw = KAVIO_TRY(read_config_file(f.path, "JSON"));
  if (!raw) return {};
  auto without = KAVIO_TRY(without_traces(f, *raw, users));
  if (!without) return {};
  if (!*without) {
    remember_config_original(f.path);
    std::error_code ec;
    fs::remove(f.path, ec);
    if (ec) return std::unexpected("删除 " + f.path.filename().string() + " 失败: " + ec.message());
    return {};
  }
  const std::optional<std::string>& text = *without;
  backup_config_file(f.path, FirstBackup::Skip);
  if (auto w = write_config_verified(f.path, *text, kPrivateFileMode); !w) {
    return std::unexpected("写 " + f.path.filename().string() + " 失败: " + w.error());
  }
  return {};
}

// One file's way back: by the record of this system's writes, else by the
// older rules above.
std::expected<void, std::string> give_back(const OwnFile& f, std::vector<std::string>& lost) {
  ConfigChangeSet change;
  // The user's file as the record keeps it, asked before the way back closes the record.
  const std::optional<std::string> users = config_record_original(f.path);
  if (!KAVIO_TRY(change.restore(f.path, f.reader, oc_options(f.program, f.path)))) {
    return give_back_without_record(f, lost);
  }
  KAVIO_TRY(change.commit());
  if (std::string note = change.lost(f.path); !note.empty()) lost.push_back(std::move(note));
  return remove_traces(f, users);
}

// Once a file is the user's own again, the copies beside it are no longer
// needed: this system's backups (the later ones hold the keys it wrote), its
// note that there was no file, and a copy it set aside whose bytes are back
// in place.
void tidy_after_way_back(const fs::path& file) {
  (void)remove_config_backups(file);
  auto now = read_file(file);
  if (!now) return;
  std::error_code ec;
  for (const auto& path : aside_copies_holding(file, *now)) fs::remove(path, ec);
}

// ---------------------------------------------------------------------------
// Folders the switch made in the user's OpenClaw folder (~/.openclaw itself,
// an agent's folder), listed beside the records of this system's writes
// before they are made, so that "official" takes them away again. A list
// that cannot be read (or holds something other than texts) is no list: the
// folders then stay (empty of keys), and the list is set aside and told,
// never written over.

fs::path created_folders_path() { return effective_home_dir() / ".kavio" / "openclaw-created-folders.json"; }

std::vector<fs::path> load_created_folders() {
  std::vector<fs::path> out;
  const fs::path file = created_folders_path();
  if (!entry_exists(file)) return out;
  auto doc = read_json_file_strict(file);
  bool whole = doc && doc->is_array();
  for (std::size_t n = 0; whole && n < doc->size(); ++n) {
    const json& one = (*doc)[n];
    whole = one.is_string();
    if (whole) out.emplace_back(one.get<std::string>());
  }
  if (whole) return out;
  if (auto aside = move_aside(file, ".damaged")) {
    report_set_aside("clawx", file, *aside, "它记下的 OpenClaw 目录还原时不再收走");
  }
  return {};
}

void save_created_folders(const std::vector<fs::path>& folders) {
  const fs::path file = created_folders_path();
  std::error_code ec;
  if (folders.empty()) {
    fs::remove(file, ec);
    return;
  }
  fs::create_directories(file.parent_path(), ec);
  json list = json::array();
  for (const auto& f : folders) list.push_back(f.string());
  if (auto w = write_file_atomic_with_mode(file, json_compact(list) + "\n", kPrivateFileMode); !w) {
    topic_log("clawx", "记不下新建的 OpenClaw 目录: " + w.error());
  }
}

// `path` is `folder` or lies inside it (by name, links not followed).
bool lies_in(const fs::path& path, const fs::path& folder) {
  const fs::path rel = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

std::size_t depth_of(const fs::path& path) {
  return static_cast<std::size_t>(std::distance(path.begin(), path.end()));
}

// Before `target` is made: notes its outermost folder up to `within` that is
// not there yet (nothing when it is there, or a noted folder holds it).
void note_created_folder(const fs::path& target, const fs::path& within) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) return;
  fs::path top = target.lexically_normal();
  while (top != within.lexically_normal() && lies_in(top.parent_path(), within) &&
         !fs::exists(fs::symlink_status(top.parent_path(), ec))) {
    top = top.parent_path();
  }
  auto folders = load_created_folders();
  for (const auto& f : folders) {
    if (lies_in(top, f)) return;
  }
  folders.push_back(top);
  save_created_folders(folders);
}

// The folders the switch made in `within`, taken away where the way back
// left them empty, the innermost first (`inner`: the deeper folders a switch
// makes there); one that holds anything else (OpenClaw's sessions, a file of
// the user's) stays, and is theirs from now on.
void remove_created_folders(const fs::path& within, const std::vector<fs::path>& inner) {
  std::vector<fs::path> kept;
  for (const auto& top : load_created_folders()) {
    if (!lies_in(top, within)) {
      kept.push_back(top);
      continue;
    }
    std::vector<fs::path> folders = {top};
    for (const auto& deeper : inner) {
      for (fs::path p = deeper.lexically_normal(); lies_in(p, top) && p != top; p = p.parent_path()) {
        folders.push_back(p);
      }
    }
    std::sort(folders.begin(), folders.end(),
              [](const fs::path& a, const fs::path& b) { return depth_of(a) > depth_of(b); });
    for (const auto& folder : folders) {
      std::error_code ec;
      // remove() takes a folder only when it is empty.
      if (fs::is_directory(fs::symlink_status(folder, ec))) fs::remove(folder, ec);
    }
  }
  save_created_folders(kept);
}

std::vector<fs::path> agent_folders(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& agent : list_agents(dir)) out.push_back(dir / "agents" / agent / "agent");
  return out;
}

// ---------------------------------------------------------------------------
// The text commands. The switch turns them on as a value of its own record;
// the built-in skills ask for them with a plain write of the user's. Where
// the skills asked while only a switch had them on, the way back would take
// them out with the switch: a note says to keep them on after it.

fs::path text_commands_note_path() { return effective_home_dir() / ".kavio" / "openclaw-text-commands"; }

enum class TextCommandsAsker { Skills, WayBack };

// commands.text turned on in the user's openclaw.json where it is missing, a
// plain write (no file: nothing to do). Asked by the skills where it is on
// only by a switch's record: the note.
std::expected<void, std::string> ensure_text_commands(TextCommandsAsker asker) {
  const fs::path file = openclaw_json_path(openclaw_user_state_dir());
  auto raw = KAVIO_TRY(read_config_file(file, "JSON"));
  if (!raw) return {};
  auto doc = JsonSettingsText::read(*raw, kOpenclawDialect);
  if (!doc) return std::unexpected(openclaw_unreadable(file, doc.error()));
  // A document that is not an object is not ours to reshape.
  if (!table_or_none(*doc, {})) return {};
  const SettingsKind commands = doc->kind(oc_path({"commands"}));
  if (commands != SettingsKind::Absent && commands != SettingsKind::Table) {
    return std::unexpected(std::string("openclaw.json commands 不是对象"));
  }
  const SettingsPath text_path = oc_path({"commands", "text"});
  if (doc->kind(text_path) != SettingsKind::Absent) {
    if (asker == TextCommandsAsker::Skills && config_record_open(file)) {
      auto before = settings_before_writes(file, openclaw_json_reader(), *raw);
      if (before && (*before)->kind(text_path) == SettingsKind::Absent) {
        std::error_code ec;
        fs::create_directories(text_commands_note_path().parent_path(), ec);
        KAVIO_TRY(write_file_atomic_with_mode(text_commands_note_path(),
                                              "the built-in skills asked for OpenClaw's text commands\n",
                                              kPrivateFileMode));
      }
    }
    return {};
  }
  KAVIO_TRY(doc->set(text_path, "true"));
  auto text = doc->text();
  if (!text) return std::unexpected(own_write_fault_error(file, "OpenClaw", text.error()));
  detail::narrow_to_owner(file);
  backup_config_file(file);
  if (auto w = write_config_verified(file, *text, kPrivateFileMode); !w) {
    return std::unexpected("写 openclaw.json 失败: " + w.error());
  }
  return {};
}

}  // namespace

fs::path clawx_providers_path() {
  if (auto test_home = env_var("KAVIO_TEST_HOME"); test_home && !is_blank(*test_home))
    return fs::path(*test_home) / "ClawX" / "clawx-providers.json";
  return fs::path(env_var("HOME").value_or("")) / "Library" / "Application Support" / "ClawX" /
         "clawx-providers.json";
}

std::string iso_timestamp_now() {
  std::int64_t ms = wall_clock_ms();  // never below 0
  std::int64_t seconds = ms / 1000;
  auto date = civil_date_from_days(seconds);
  std::int64_t of_day = seconds % 86400;
  return pad(date.year, 4) + "-" + pad(date.month, 2) + "-" + pad(date.day, 2) + "T" + pad(of_day / 3600, 2) +
         ":" + pad(of_day / 60 % 60, 2) + ":" + pad(of_day % 60, 2) + "." + pad(ms % 1000, 3) + "Z";
}

std::expected<void, std::string> check_clawx_config(const ProviderPreset& preset, const std::string& api_key,
                                                    const std::string& model) {
  if (is_blank(api_key)) return std::unexpected("API Key 不能为空");
  if (is_blank(preset.openai_base)) return std::unexpected(preset.name + " 不支持 ClawX（缺 OpenAI 兼容端点）");
  for (auto [what, value] : {std::pair<const char*, const std::string*>{"API Key ", &api_key},
                             {"接口地址", &preset.openai_base},
                             {"模型名", &model}}) {
    KAVIO_TRY(check_config_value(what, *value));
  }
  // A file of a shape the switch refuses stops it before anything is written:
  // the edit is made once in memory to know (one ClawX could not read is kept
  // aside by the write, so it passes).
  const fs::path file = clawx_providers_path();
  if (auto in_place = refuse_no_file_in_place(file); !in_place) {
    return std::unexpected("写 clawx-providers.json 失败: " + in_place.error());
  }
  if (auto raw = KAVIO_TRY(read_config_file(file, "JSON"))) {
    if (auto doc = clawx_reader()(file, *raw)) {
      auto before = KAVIO_TRY(settings_before_writes(file, clawx_reader(), std::move(*raw)));
      KAVIO_TRY(edit_clawx(**doc, *before, preset, api_key, model, iso_timestamp_now()));
    }
  }
  return {};
}

std::expected<std::optional<std::string>, std::string> write_clawx_config(const ProviderPreset& preset,
                                                                         const std::string& api_key,
                                                                         const std::string& model) {
  KAVIO_TRY(check_clawx_config(preset, api_key, model));

  const fs::path file = clawx_providers_path();
  if (file.has_parent_path()) {
    note_created_folder(file.parent_path(), file.parent_path());
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected("创建 ClawX 配置目录失败: " + ec.message());
  }
  const std::string now = iso_timestamp_now();

  KAVIO_TRY(edit_json_file(file, clawx_reader(), oc_options("ClawX", file, api_key), true, true, way_back_plan(clawx_file()),
                           [&](auto& doc, const SettingsText& before) { return edit_clawx(doc, before, preset, api_key, model, now); }));

  // ClawX runs its model calls through OpenClaw: a folder left behind means the
  // switch did not fully take, so it is reported rather than hidden, and the
  // other folder is still written.
  std::string failures;
  for (const auto& dir : openclaw_state_dirs()) {
    if (auto w = write_openclaw_config(dir, preset.openai_base, api_key, model); !w) {
      failures += (failures.empty() ? "" : "；") + std::string("OpenClaw 配置未更新（") + dir.string() + "）: " + w.error();
    }
  }
  if (failures.empty()) return std::nullopt;
  topic_log("clawx", failures);
  return failures;
}

std::expected<void, std::string> write_openclaw_config(const fs::path& dir, const std::string& base_url,
                                                       const std::string& api_key, const std::string& model) {
  if (auto ok = check_config_value("API Key ", api_key); !ok) return ok;
  if (auto ok = check_config_value("接口地址", base_url); !ok) return ok;
  if (auto ok = check_config_value("模型名", model); !ok) return ok;
  const bool recorded = !is_own_openclaw_home(dir);
  // The text commands are part of the switch's own record, so that "official"
  // takes them out again with the rest of it.
  const OpenclawValues values{base_url, api_key, model, recorded};
  const fs::path file = openclaw_json_path(dir);
  {
    if (recorded) note_created_folder(dir, dir);
    std::error_code ec;
    fs::create_directories(dir, ec);  // the write below reports a failure
  }
  // Settings the user wrote by hand: one OpenClaw could not read is left alone.
  KAVIO_TRY(edit_json_file(file, openclaw_json_reader(), oc_options("OpenClaw", file, api_key), recorded, false,
                           way_back_plan(openclaw_json_file(dir)),
                           [&](auto& doc, const SettingsText& before) { return edit_openclaw_json(doc, before, values); }));

  auto clawx = process_running_exact("ClawX");
  bool clawx_may_run = !clawx.has_value() || *clawx;
  std::vector<std::string> failures;
  for (const auto& agent : list_agents(dir)) {
    fs::path agent_dir = dir / "agents" / agent / "agent";
    if (recorded) note_created_folder(agent_dir, dir);
    std::error_code ec;
    fs::create_directories(agent_dir, ec);
    if (ec) {
      failures.push_back(agent + ": 创建目录失败: " + ec.message());
      continue;
    }
    // Each file a change of its own: one that fails leaves the other written.
    const OwnFile models = agent_file(dir, agent, FileRole::AgentModels);
    if (auto w = edit_json_file(models.path, agent_file_reader(), oc_options("OpenClaw", models.path, api_key), recorded, true,
                                way_back_plan(models), [&](auto& doc, const SettingsText& before) { return edit_agent_models(doc, before, values); });
        !w) {
      failures.push_back(agent + ": " + w.error());
    }
    const OwnFile profiles = agent_file(dir, agent, FileRole::AgentProfiles);
    if (auto w = edit_json_file(profiles.path, agent_file_reader(), oc_options("OpenClaw", profiles.path, api_key), recorded, true,
                                way_back_plan(profiles), [&](auto& doc, const SettingsText& before) { return edit_agent_profiles(doc, before, values); });
        !w) {
      failures.push_back(agent + ": " + w.error());
    }
    drop_agent_database(agent_dir, agent, clawx_may_run);
  }
  if (failures.empty()) return {};
  std::string joined;
  for (const auto& f : failures) joined += (joined.empty() ? "" : "；") + f;
  return std::unexpected("写 OpenClaw 代理配置失败: " + joined);
}

std::expected<void, std::string> enable_openclaw_text_commands() {
  return ensure_text_commands(TextCommandsAsker::Skills);
}

std::vector<fs::path> clawx_config_files() {
  std::vector<fs::path> files = {clawx_providers_path()};
  for (const auto& f : recorded_openclaw_files(openclaw_user_state_dir())) files.push_back(f.path);
  return files;
}

std::expected<std::string, std::string> restore_clawx_official() {
  std::string reply = "已移除 ClawX 的zeplon云配置";
  std::vector<std::string> lost;  // the notes of files whose values before this system's cannot be known
  const OwnFile clawx = clawx_file();
  KAVIO_TRY(give_back(clawx, lost));
  tidy_after_way_back(clawx.path);
  remove_created_folders(clawx.path.parent_path(), {});

  // The user's OpenClaw files, each as it was given (the agents' databases the
  // writer deleted are OpenClaw's to build again). One that cannot be given
  // back does not stop the others, and is told beside the result; the folders
  // the switch made go only when every file came back.
  const fs::path dir = openclaw_user_state_dir();
  std::string failures;
  for (const auto& f : recorded_openclaw_files(dir)) {
    if (auto back = give_back(f, lost); !back) {
      failures += (failures.empty() ? "" : "；") + back.error();
      continue;
    }
    if (f.role == FileRole::OpenclawJson && entry_exists(text_commands_note_path())) {
      std::error_code ec;
      fs::remove(text_commands_note_path(), ec);
      if (auto on = ensure_text_commands(TextCommandsAsker::WayBack); !on) {
        topic_log("clawx", "OpenClaw 的文字命令未能保持开启: " + on.error());
      }
    }
    tidy_after_way_back(f.path);
  }
  if (failures.empty()) remove_created_folders(dir, agent_folders(dir));

  if (!lost.empty()) {
    std::string notes;
    for (const auto& note : lost) notes += (notes.empty() ? "" : "；") + note;
    reply += " · " + notes;
  }
  if (failures.empty()) return reply;
  topic_log("clawx", "OpenClaw 配置未还原: " + failures);
  return reply + " · OpenClaw 配置未还原: " + failures;
}

}  // namespace kavio
