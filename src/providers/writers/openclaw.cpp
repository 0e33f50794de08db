#include "providers/writers/openclaw.hpp"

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
#include "providers/config_write.hpp"
#include "providers/openclaw_config.hpp"
#include "providers/writers/hermes.hpp"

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

// The document of a state file about to be rewritten (ClawX's provider file, an
// agent's models and profiles): the programs rebuild these, so one that does
// not parse is kept aside and started afresh.
std::expected<std::optional<json>, std::string> load_state_file(const fs::path& file) {
  auto loaded = read_openclaw_file(file, OpenclawUnparsable::KeepAside);
  if (!loaded) return std::unexpected(loaded.error().message);
  return std::move(*loaded);
}

// "Make sure the member exists": an empty object when it is missing.
json& member_object(json& parent, const char* key) {
  if (!parent.contains(key)) parent[key] = json::object();
  return parent[key];
}

void erase_legacy(json& object, std::string_view suffix = {}) {
  if (!object.is_object()) return;
  for (auto name : kLegacyNames) object.erase(std::string(name) + std::string(suffix));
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

std::expected<void, std::string> write_private_json(const fs::path& file, const json& doc) {
  return write_config_verified(file, json_pretty(doc), kPrivateFileMode);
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

std::expected<void, std::string> write_agent_models(const fs::path& agent_dir, const std::string& base_url,
                                                    const std::string& api_key, const std::string& model) {
  fs::path file = agent_dir / "models.json";
  auto loaded = load_state_file(file);
  KAVIO_TRY_CHECK(loaded);
  json doc = loaded->value_or(json{{"providers", json::object()}});
  auto& providers = member_object(doc, "providers");
  if (providers.is_object()) {
    providers[kOpenclawProviderKey] = openclaw_provider(base_url, api_key, model, false);
    erase_legacy(providers);
  }
  detail::narrow_to_owner(file);
  if (auto w = write_private_json(file, doc); !w) return std::unexpected("写 models.json 失败: " + w.error());
  return {};
}

std::expected<void, std::string> write_agent_auth_profiles(const fs::path& agent_dir, const std::string& api_key) {
  fs::path file = agent_dir / "auth-profiles.json";
  auto loaded = load_state_file(file);
  KAVIO_TRY_CHECK(loaded);
  json doc = loaded->value_or(json{{"version", 1},
                                   {"profiles", json::object()},
                                   {"order", json::object()},
                                   {"lastGood", json::object()}});
  if (!doc.contains("version")) doc["version"] = 1;
  auto& profiles = member_object(doc, "profiles");
  if (profiles.is_object())
    profiles[kOpenclawProfileId] = json{{"type", "api_key"}, {"provider", kOpenclawProviderKey}, {"key", api_key}};
  auto& order = member_object(doc, "order");
  if (order.is_object()) order[kOpenclawProviderKey] = json::array({kOpenclawProfileId});
  auto& last_good = member_object(doc, "lastGood");
  if (last_good.is_object()) last_good[kOpenclawProviderKey] = kOpenclawProfileId;
  erase_legacy(doc["profiles"], ":default");
  erase_legacy(doc["order"]);
  erase_legacy(doc["lastGood"]);
  detail::narrow_to_owner(file);
  if (auto w = write_private_json(file, doc); !w)
    return std::unexpected("写 auth-profiles.json 失败: " + w.error());
  return {};
}

// The agent's database caches the old provider; it goes so that OpenClaw builds
// it again. ClawX keeps it open while it runs, so then (or when that cannot be
// told) it stays.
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
  return {};
}

std::expected<std::optional<std::string>, std::string> write_clawx_config(const ProviderPreset& preset,
                                                                         const std::string& api_key,
                                                                         const std::string& model) {
  KAVIO_TRY(check_clawx_config(preset, api_key, model));

  fs::path file = clawx_providers_path();
  if (file.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected("创建 ClawX 配置目录失败: " + ec.message());
  }
  detail::narrow_to_owner(file);
  backup_config_file(file);
  std::string now = iso_timestamp_now();

  auto loaded = load_state_file(file);
  KAVIO_TRY_CHECK(loaded);
  json doc = loaded->value_or(json{{"schemaVersion", 2}});
  if (!doc.contains("schemaVersion")) doc["schemaVersion"] = 2;

  auto& accounts = member_object(doc, "providerAccounts");
  if (!accounts.is_object()) return std::unexpected("providerAccounts 不是对象");

  std::string domain(maker_cloud_domain());
  std::vector<std::string> legacy;  // json objects iterate in ascending key order
  for (const auto& [id, account] : accounts.items()) {
    if (id == kClawxAccountId) continue;
    if (id == "kavio" || id == "zeplon" || account_points_at_cloud(account, domain)) legacy.push_back(id);
  }
  for (const auto& id : legacy) accounts.erase(id);
  for (auto& [id, account] : accounts.items()) {
    if (!account.is_object()) continue;
    account["isDefault"] = false;
    for (const char* stamp : {"createdAt", "updatedAt"}) {
      if (!account.contains(stamp) || !account[stamp].is_string()) account[stamp] = now;
    }
  }
  accounts[kClawxAccountId] = json{{"id", kClawxAccountId},
                                   {"vendorId", "custom"},
                                   {"label", preset.name},
                                   {"authMode", "api_key"},
                                   {"baseUrl", preset.openai_base},
                                   {"model", model},
                                   {"enabled", true},
                                   {"isDefault", true},
                                   {"createdAt", now},
                                   {"updatedAt", now}};

  auto& keys = member_object(doc, "apiKeys");
  if (keys.is_object()) {
    for (const auto& id : legacy) keys.erase(id);
    keys[kClawxAccountId] = api_key;
  }
  auto& secrets = member_object(doc, "providerSecrets");
  if (secrets.is_object()) {
    for (const auto& id : legacy) secrets.erase(id);
    secrets[kClawxAccountId] = json{{"type", "api_key"}, {"accountId", kClawxAccountId}, {"apiKey", api_key}};
  }
  doc["defaultProvider"] = kClawxAccountId;
  doc["defaultProviderAccountId"] = kClawxAccountId;

  if (auto w = write_private_json(file, doc); !w)
    return std::unexpected("写 clawx-providers.json 失败: " + w.error());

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
  fs::path file = openclaw_json_path(dir);
  {
    std::error_code ec;
    fs::create_directories(dir, ec);  // the write below reports a failure
  }
  // Settings the user wrote by hand: one that does not parse is left alone.
  auto loaded = read_openclaw_file(file, OpenclawUnparsable::Fail);
  if (!loaded) return std::unexpected(loaded.error().message);
  json doc = loaded->value_or(json::object());

  auto& models = member_object(doc, "models");
  if (!models.is_object()) return std::unexpected("openclaw.json models 不是对象");
  auto& providers = member_object(models, "providers");
  if (!providers.is_object()) return std::unexpected("models.providers 不是对象");
  providers[kOpenclawProviderKey] = openclaw_provider(base_url, api_key, model, true);
  erase_legacy(providers);

  auto& agents = member_object(doc, "agents");
  if (!agents.is_object()) return std::unexpected("openclaw.json agents 不是对象");
  auto& defaults = member_object(agents, "defaults");
  if (!defaults.is_object()) return std::unexpected("agents.defaults 不是对象");
  defaults["model"] = json{{"primary", std::string(kOpenclawProviderKey) + "/" + model}, {"fallbacks", json::array()}};
  defaults["timeoutSeconds"] = 600;
  auto& compaction = member_object(defaults, "compaction");
  if (compaction.is_object()) {
    bool keep = compaction.contains("reserveTokensFloor") && compaction["reserveTokensFloor"].is_number_unsigned() &&
                compaction["reserveTokensFloor"].get<std::uint64_t>() <= kReserveTokensFloor;
    if (!keep) compaction["reserveTokensFloor"] = kReserveTokensFloor;
  }
  auto& wizard = member_object(doc, "wizard");
  if (wizard.is_object() && !wizard.contains("lastRunAt")) wizard["lastRunAt"] = iso_timestamp_now();

  if (auto w = write_openclaw_json(file, doc); !w) return std::unexpected("写 openclaw.json 失败: " + w.error());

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
    if (auto w = write_agent_models(agent_dir, base_url, api_key, model); !w)
      failures.push_back(agent + ": " + w.error());
    if (auto w = write_agent_auth_profiles(agent_dir, api_key); !w) failures.push_back(agent + ": " + w.error());
    drop_agent_database(agent_dir, agent, clawx_may_run);
  }
  if (failures.empty()) return {};
  std::string joined;
  for (const auto& f : failures) joined += (joined.empty() ? "" : "；") + f;
  return std::unexpected("写 OpenClaw 代理配置失败: " + joined);
}

std::expected<void, std::string> enable_openclaw_text_commands() {
  fs::path file = openclaw_json_path(openclaw_user_state_dir());
  auto loaded = read_openclaw_file(file, OpenclawUnparsable::Fail);
  if (!loaded) {
    // A document that is not an object is not ours to reshape.
    if (loaded.error().kind == OpenclawReadError::Kind::NotObject) return {};
    return std::unexpected(loaded.error().message);
  }
  if (!*loaded) return {};
  json& doc = **loaded;
  auto& commands = member_object(doc, "commands");
  if (!commands.is_object()) return std::unexpected("openclaw.json commands 不是对象");
  if (commands.contains("text")) return {};
  commands["text"] = true;
  if (auto w = write_openclaw_json(file, doc); !w) return std::unexpected("写 openclaw.json 失败: " + w.error());
  return {};
}

std::expected<std::string, std::string> restore_clawx_official() {
  const std::string done = "已移除 ClawX 的zeplon云配置";
  fs::path file = clawx_providers_path();
  if (!exists_quietly(file)) return done;
  auto text = read_file(file);
  if (!text) return std::unexpected("读取 clawx-providers.json 失败: " + text.error());
  auto parsed = parse_json(*text);
  // Saying "removed" over a file that was never looked into would be untrue.
  if (!parsed) return std::unexpected("clawx-providers.json 无法解析，未能移除 zeplon云配置: " + parsed.error());
  json doc = std::move(*parsed);
  if (doc.is_object()) {
    for (const char* key : {"providerAccounts", "apiKeys", "providerSecrets"}) {
      if (doc.contains(key) && doc[key].is_object()) doc[key].erase(kClawxAccountId);
    }
    if (doc.contains("defaultProvider") && doc["defaultProvider"] == kClawxAccountId) {
      if (doc.contains("providerAccounts") && doc["providerAccounts"].is_object() && !doc["providerAccounts"].empty()) {
        std::string first = doc["providerAccounts"].begin().key();
        doc["defaultProvider"] = first;
        doc["defaultProviderAccountId"] = first;
      } else {
        doc.erase("defaultProvider");
        doc.erase("defaultProviderAccountId");
      }
    }
  }
  if (auto w = write_private_json(file, doc); !w) return std::unexpected("写 clawx-providers.json 失败: " + w.error());
  return done;
}

}  // namespace kavio
