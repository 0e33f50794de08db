#include "providers/writers/openclaw.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "lib/topic_log.hpp"
#include "lib/try.hpp"
#include "platform/apps.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fs_probe.hpp"
#include "providers/config_record.hpp"
#include "providers/config_write.hpp"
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

ConfigFileOptions oc_options(std::string program, const fs::path& file) {
  return {std::move(program), "JSON", kPrivateFileMode, true, "写 " + file.filename().string() + " 失败: "};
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
// programs rebuild those files), else refused.
template <class Edit>
std::expected<void, std::string> edit_json_file(const fs::path& file, const SettingsReader& reader,
                                                ConfigFileOptions options, bool recorded, bool keep_aside,
                                                std::optional<std::string> start, const Edit& edit) {
  auto raw = KAVIO_TRY(read_config_file(file, "JSON"));
  if (raw && !start && keep_aside && !reader(file, *raw)) {
    if (auto aside = detail::keep_unreadable_aside(file); !aside) {
      return std::unexpected(file.filename().string() + " 无法解析，且另存失败，未改动: " + aside.error());
    } else {
      topic_log("clawx", file.filename().string() + " 无法解析，已另存为 " + aside->string());
    }
    start = std::string();
  }
  const std::string base = start ? *start : raw.value_or(std::string());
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

// ClawX's file without this system's account, by the rules from before
// records of its writes were kept; nothing when that changes nothing. The
// error is the refusal of a file that cannot be looked into.
std::expected<std::optional<std::string>, std::string> clawx_without_ours(const std::string& raw) {
  auto doc = JsonSettingsText::read(raw, kClawxDialect);
  // Saying "removed" over a file that was never looked into would be untrue.
  if (!doc) return std::unexpected("clawx-providers.json 无法解析，未能移除 zeplon云配置: " + doc.error());
  if (doc->kind({}) == SettingsKind::Table) {
    for (const char* key : {"providerAccounts", "apiKeys", "providerSecrets"}) {
      if (doc->kind(oc_path({key})) == SettingsKind::Table) doc->remove(oc_path({key, kClawxAccountId}));
    }
    if (doc->get(oc_path({"defaultProvider"})) == oc_json(kClawxAccountId)) {
      auto accounts = object_at(*doc, oc_path({"providerAccounts"}));
      if (accounts && !accounts->empty()) {
        const std::string first = oc_json(accounts->begin().key());  // ascending order
        KAVIO_TRY(doc->set(oc_path({"defaultProvider"}), first));
        KAVIO_TRY(doc->set(oc_path({"defaultProviderAccountId"}), first));
      } else {
        doc->remove(oc_path({"defaultProvider"}));
        doc->remove(oc_path({"defaultProviderAccountId"}));
      }
    }
  }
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

// The user's OpenClaw files that the writer records: openclaw.json and each
// agent's two files.
std::vector<std::pair<fs::path, SettingsReader>> recorded_openclaw_files(const fs::path& dir) {
  std::vector<std::pair<fs::path, SettingsReader>> files = {{openclaw_json_path(dir), openclaw_json_reader()}};
  for (const auto& agent : list_agents(dir)) {
    const fs::path agent_dir = dir / "agents" / agent / "agent";
    files.emplace_back(agent_dir / "models.json", agent_file_reader());
    files.emplace_back(agent_dir / "auth-profiles.json", agent_file_reader());
  }
  return files;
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
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected("创建 ClawX 配置目录失败: " + ec.message());
  }
  const std::string now = iso_timestamp_now();

  // A file an older version wrote without a record starts from what its
  // restore would leave, so that "official" gives that back.
  std::optional<std::string> start;
  if (!config_record_open(file)) {
    if (auto raw = read_file(file)) {
      if (auto without = clawx_without_ours(*raw); without && *without) start = std::move(**without);
    }
  }
  KAVIO_TRY(edit_json_file(file, clawx_reader(), oc_options("ClawX", file), true, true, std::move(start),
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
  const OpenclawValues values{base_url, api_key, model};
  const bool recorded = !is_own_openclaw_home(dir);
  const fs::path file = openclaw_json_path(dir);
  {
    std::error_code ec;
    fs::create_directories(dir, ec);  // the write below reports a failure
  }
  // Settings the user wrote by hand: one OpenClaw could not read is left alone.
  KAVIO_TRY(edit_json_file(file, openclaw_json_reader(), oc_options("OpenClaw", file), recorded, false, std::nullopt,
                           [&](auto& doc, const SettingsText& before) { return edit_openclaw_json(doc, before, values); }));

  // Not part of the record: "official" leaves the text commands on, like a
  // change of the user's own.
  (void)enable_openclaw_text_commands();

  auto clawx = process_running_exact("ClawX");
  bool clawx_may_run = !clawx.has_value() || *clawx;
  std::vector<std::string> failures;
  for (const auto& agent : list_agents(dir)) {
    fs::path agent_dir = dir / "agents" / agent / "agent";
    std::error_code ec;
    fs::create_directories(agent_dir, ec);
    if (ec) {
      failures.push_back(agent + ": 创建目录失败: " + ec.message());
      continue;
    }
    // Each file a change of its own: one that fails leaves the other written.
    const fs::path models = agent_dir / "models.json";
    if (auto w = edit_json_file(models, agent_file_reader(), oc_options("OpenClaw", models), recorded, true,
                                std::nullopt, [&](auto& doc, const SettingsText& before) { return edit_agent_models(doc, before, values); });
        !w) {
      failures.push_back(agent + ": " + w.error());
    }
    const fs::path profiles = agent_dir / "auth-profiles.json";
    if (auto w = edit_json_file(profiles, agent_file_reader(), oc_options("OpenClaw", profiles), recorded, true,
                                std::nullopt, [&](auto& doc, const SettingsText& before) { return edit_agent_profiles(doc, before, values); });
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
  if (doc->kind(oc_path({"commands", "text"})) != SettingsKind::Absent) return {};
  KAVIO_TRY(doc->set(oc_path({"commands", "text"}), "true"));
  auto text = doc->text();
  if (!text) return std::unexpected(own_write_fault_error(file, "OpenClaw", text.error()));
  detail::narrow_to_owner(file);
  backup_config_file(file);
  if (auto w = write_config_verified(file, *text, kPrivateFileMode); !w) {
    return std::unexpected("写 openclaw.json 失败: " + w.error());
  }
  return {};
}

std::vector<fs::path> clawx_config_files() {
  std::vector<fs::path> files = {clawx_providers_path()};
  for (const auto& [file, reader] : recorded_openclaw_files(openclaw_user_state_dir())) files.push_back(file);
  return files;
}

std::expected<std::string, std::string> restore_clawx_official() {
  const std::string done = "已移除 ClawX 的zeplon云配置";
  const fs::path file = clawx_providers_path();
  {
    ConfigChangeSet change;
    if (KAVIO_TRY(change.restore(file, clawx_reader(), oc_options("ClawX", file)))) {
      KAVIO_TRY(change.commit());
    } else if (auto raw = KAVIO_TRY(read_config_file(file, "JSON"))) {
      // Written before records were kept: this system's account goes.
      if (auto text = KAVIO_TRY(clawx_without_ours(*raw))) {
        if (auto w = write_config_verified(file, *text, kPrivateFileMode); !w) {
          return std::unexpected("写 clawx-providers.json 失败: " + w.error());
        }
      }
    }
  }

  // The user's OpenClaw files, each as it was given (the agents' databases the
  // writer deleted are OpenClaw's to build again). One that cannot be given
  // back does not stop the others, and is told beside the result.
  std::string failures;
  for (const auto& [path, reader] : recorded_openclaw_files(openclaw_user_state_dir())) {
    ConfigChangeSet change;
    auto planned = change.restore(path, reader, oc_options("OpenClaw", path));
    auto done_one = planned ? change.commit() : std::expected<void, std::string>(std::unexpected(planned.error()));
    if (!done_one) failures += (failures.empty() ? "" : "；") + done_one.error();
  }
  if (failures.empty()) return done;
  topic_log("clawx", "OpenClaw 配置未还原: " + failures);
  return done + " · OpenClaw 配置未还原: " + failures;
}

}  // namespace kavio
