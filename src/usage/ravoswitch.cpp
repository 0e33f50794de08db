#include "usage/ravoswitch.hpp"

#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "device/device.hpp"
#include "host/commands.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "lib/topic_log.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "providers/presets.hpp"
#include "providers/text_escape.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;

// The marker the system's own Codex configuration starts with.
constexpr std::string_view kManagedMarker = "managed by Kavio";
// The switcher's file and its backup hold keys: readable by the user only.
constexpr mode_t kPrivateMode = 0600;

struct Entry {
  std::string app;  // "claude" or "codex"
  bool cloud = false;
  ordered_json value;
};

std::string website_url() { return fmt::format("{}/kavio/", maker_site()); }

const ProviderPreset& cloud_preset() {
  static const ProviderPreset preset = [] {
    for (auto& p : provider_presets()) {
      if (p.id == "zeplon") return p;
    }
    return ProviderPreset{};
  }();
  return preset;
}

ordered_json entry(std::string_view id, std::string_view name, ordered_json settings,
                   std::optional<std::string> website, std::string_view icon, std::string notes) {
  ordered_json e = ordered_json::object();
  e["id"] = id;
  e["name"] = name;
  e["settingsConfig"] = std::move(settings);
  if (website) e["websiteUrl"] = *website;
  e["category"] = "custom";
  e["icon"] = icon;
  e["notes"] = std::move(notes);
  return e;
}

Entry cloud_claude_entry(const std::string& key) {
  ordered_json env = ordered_json::object();
  env["ANTHROPIC_BASE_URL"] = cloud_preset().anthropic_base.value_or(std::string(maker_cloud_api()));
  env["ANTHROPIC_AUTH_TOKEN"] = key;
  env["ANTHROPIC_MODEL"] = "deepseek-v4-pro";
  env["ANTHROPIC_DEFAULT_HAIKU_MODEL"] = "deepseek-v4-flash";
  env["ANTHROPIC_DEFAULT_SONNET_MODEL"] = "deepseek-v4-pro";
  env["ANTHROPIC_DEFAULT_OPUS_MODEL"] = "deepseek-v4-pro";
  ordered_json settings = ordered_json::object();
  settings["env"] = std::move(env);
  return {"claude", true,
          entry("kavio-zeplon", "zeplon云·Claude（Kavio）", std::move(settings), website_url(), "anthropic",
                "Kavio 一键导入。满血 deepseek-v4-pro，设备 Key 计费。")};
}

Entry cloud_codex_entry(const std::string& key) {
  ordered_json auth = ordered_json::object();
  auth["OPENAI_API_KEY"] = key;
  ordered_json settings = ordered_json::object();
  settings["auth"] = std::move(auth);
  settings["config"] = ravoswitch_cloud_codex_toml(key);
  return {"codex", true,
          entry("kavio-zeplon-codex", "zeplon云·Codex（Kavio）", std::move(settings), website_url(), "openai",
                fmt::format("Kavio 一键导入。{}，responses 链路。", cloud_codex_model()))};
}

std::optional<ordered_json> read_json_object_file(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  auto parsed = parse_ordered_json_strict(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The user's own Claude Code settings, unless they already point at the
// maker's cloud (that entry is imported above).
std::optional<Entry> current_claude_entry(const fs::path& home) {
  auto settings = read_json_object_file(home / ".claude" / "settings.json");
  if (!settings || !settings->is_object()) return std::nullopt;
  auto env = settings->find("env");
  if (env == settings->end() || !env->is_object()) return std::nullopt;
  auto base = env->find("ANTHROPIC_BASE_URL");
  if (base == env->end() || !base->is_string()) return std::nullopt;
  const std::string url = base->get<std::string>();
  if (trim_unicode(url).empty() || url.find(maker_cloud_domain()) != std::string::npos) return std::nullopt;
  return Entry{"claude", false,
               entry("kavio-current-claude", "我在用的 Claude 配置（导入）", std::move(*settings), std::nullopt,
                     "anthropic", fmt::format("从 ~/.claude/settings.json 导入（{}）。", url))};
}

// The user's own Codex configuration, unless it is the one this system wrote.
std::optional<Entry> current_codex_entry(const fs::path& home) {
  const fs::path folder = codex_home_dir_in(home);
  auto toml = read_file(folder / "config.toml");
  if (!toml || trim_unicode(*toml).empty() || toml->find(kManagedMarker) != std::string::npos) return std::nullopt;
  ordered_json settings = ordered_json::object();
  settings["auth"] = read_json_object_file(folder / "auth.json").value_or(ordered_json::object());
  settings["config"] = utf8_lossy(*toml);
  return Entry{"codex", false,
               entry("kavio-current-codex", "我在用的 Codex 配置（导入）", std::move(settings), std::nullopt, "openai",
                     folder == default_codex_home_in(home) ? std::string("从 ~/.codex/ 导入。")
                                                            : fmt::format("从 {}/ 导入。", folder.string()))};
}

void merge_entry(ordered_json& doc, const Entry& e) {
  auto section = doc.find(e.app);
  if (section == doc.end() || !section->is_object()) {
    doc[e.app] = ordered_json{{"providers", ordered_json::object()}, {"current", ""}};
    section = doc.find(e.app);
  }
  if (auto providers = section->find("providers"); providers == section->end() || !providers->is_object()) {
    (*section)["providers"] = ordered_json::object();
  }
  if (!section->contains("current")) (*section)["current"] = "";
  const std::string id = e.value["id"].get<std::string>();
  (*section)["providers"][id] = e.value;
  if (e.cloud) {
    const auto& current = (*section)["current"];
    // The user's own choice stays; only an unset one becomes the cloud.
    if (!current.is_string() || current.get_ref<const std::string&>().empty()) (*section)["current"] = id;
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

}  // namespace

std::string ravoswitch_download_url() { return fmt::format("{}/download/ravo-switch-Setup.msi", maker_site()); }

fs::path ravoswitch_config_path() { return home_dir() / ".cc-switch" / "config.json"; }

std::string ravoswitch_cloud_codex_toml(const std::string& device_key) {
  std::string t;
  t += fmt::format("model = {}\n", toml_basic_string(cloud_codex_model()));
  t += "model_provider = \"zeplon\"\n";
  t += "disable_response_storage = true\n";
  t += "\n";
  t += "[model_providers.zeplon]\n";
  t += fmt::format("name = {}\n", toml_basic_string("zeplon云"));
  t += fmt::format("base_url = {}\n", toml_basic_string(cloud_preset().openai_base));
  t += fmt::format("experimental_bearer_token = {}\n", toml_basic_string(device_key));
  t += "wire_api = \"responses\"\n";
  t += "requires_openai_auth = false\n";
  t += "http_headers = { \"x-openai-actor-authorization\" = \"kavio\" }\n";
  return t;
}

std::expected<std::string, std::string> import_to_ravoswitch(const DeviceKeySource& device_key) {
  topic_log_section("ravoswitch", "导入zeplon云 + 在用配置到 ravo-switch");
  const std::string key = KAVIO_TRY(device_key());

  const fs::path home = home_dir();
  std::vector<Entry> entries = {cloud_claude_entry(key), cloud_codex_entry(key)};
  std::vector<std::string> summary = {"zeplon云（Claude + Codex）"};
  if (auto claude = current_claude_entry(home)) {
    entries.push_back(std::move(*claude));
    summary.push_back("你在用的 Claude 配置");
  }
  if (auto codex = current_codex_entry(home)) {
    entries.push_back(std::move(*codex));
    summary.push_back("你在用的 Codex 配置");
  }

  // Two imports at once would each merge into what they read and the later
  // rename would drop the other's entries: one at a time.
  static std::mutex import_mutex;
  std::lock_guard lock(import_mutex);

  const fs::path path = ravoswitch_config_path();
  std::error_code ec;
  const bool existed = fs::exists(path, ec);
  if (ec) return std::unexpected(fmt::format("读 ravo-switch 配置失败: {}", ec.message()));
  std::string original;
  ordered_json doc = ordered_json::object();
  if (existed) {
    auto text = read_file(path);
    if (!text) return std::unexpected(fmt::format("读 ravo-switch 配置失败: {}", text.error()));
    original = std::move(*text);
    auto parsed = parse_ordered_json_strict(original);
    if (!parsed) {
      return std::unexpected(
          std::string("ravo-switch 配置不是合法 JSON，未改动。请先在 ravo-switch 里正常保存一次再导入。"));
    }
    if (!parsed->is_object()) return std::unexpected(std::string("ravo-switch 配置格式异常（顶层不是对象）"));
    doc = std::move(*parsed);
  }

  doc["version"] = 2;
  for (const auto& e : entries) merge_entry(doc, e);

  if (existed) {
    fs::path backup = path;
    backup += ".kavio-bak";
    // The backup is a convenience: the import goes on without it.
    (void)write_file_atomic_with_mode(backup, original, kPrivateMode);
  } else {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("建 ravo-switch 配置目录失败: {}", ec.message()));
  }

  // Replaced in one step: the user's file is never left half written. It now
  // holds this device's key, so it is the user's alone whatever it was before.
  if (auto written = write_file_atomic_with_mode(path, json_pretty(doc), kPrivateMode); !written) {
    return std::unexpected(fmt::format("写 ravo-switch 配置失败: {}", written.error()));
  }
  return fmt::format(
      "已准备好导入（{}）。现在打开 ravo-switch 会自动把它们导入到驱动列表 —— 之后 Kavio / ravo-switch 任一侧切换等效。",
      join(summary, "、"));
}

std::expected<std::string, std::string> import_to_ravoswitch() {
  return import_to_ravoswitch([] { return device_key(); });
}

namespace {

CommandReply cmd_install_ravoswitch(const CommandCall&) {
  return await_blocking([]() -> CommandReply { return std::unexpected(std::string(kRavoswitchInstallHint)); },
                        "安装 ravo-switch 异常: {}");
}

CommandReply cmd_import_to_ravoswitch(const CommandCall&) {
  return await_blocking(
      []() -> CommandReply {
        auto message = import_to_ravoswitch();
        KAVIO_TRY_CHECK(message);
        return ordered_json(*message);
      },
      "导入 ravo-switch 异常: {}");
}

}  // namespace

void wire_ravoswitch() {
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr std::string_view kOwner = "usage";
    register_command(kOwner, "get_ravoswitch_download_url",
                     [](const CommandCall&) -> CommandReply { return ordered_json(ravoswitch_download_url()); });
    register_command(kOwner, "install_ravoswitch", cmd_install_ravoswitch);
    register_command(kOwner, "import_to_ravoswitch", cmd_import_to_ravoswitch);
  });
}

}  // namespace kavio
