#include "providers/writers/claude_codex.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "platform/atomic_file.hpp"
#include "providers/codex_config.hpp"
#include "providers/config_write.hpp"
#include "providers/text_escape.hpp"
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

// Copies a backup over its file through the verified write (a link stays a
// link); a file that did not exist gets the backup's permission bits.
std::expected<void, std::string> copy_back(const fs::path& backup, const fs::path& target) {
  auto text = read_file(backup);
  if (!text) return std::unexpected(text.error());
  struct stat st{};
  unsigned mode = ::stat(backup.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0600;
  return write_config_verified(target, *text, mode);
}

std::expected<void, std::string> check_values(
    std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  for (const auto& [what, value] : values) {
    if (auto ok = refuse_control_chars(what, value); !ok) return ok;
  }
  return {};
}

}  // namespace

std::expected<void, std::string> write_claude_settings(const ProviderPreset& preset,
                                                       const std::string& api_key,
                                                       const std::optional<std::string>& model) {
  if (!preset.anthropic_base) return std::unexpected(preset.name + " 不支持 Claude Code 接入");
  std::string base(trim_unicode(*preset.anthropic_base));
  if (!base.starts_with("http://") && !base.starts_with("https://")) {
    return std::unexpected(fmt::format("{} 的接入地址非法（{}）", preset.name, quote_for_message(base)));
  }
  if (trim_unicode(api_key).empty()) return std::unexpected("API Key 不能为空");
  const std::string chosen = effective_model(preset.model, model);
  if (auto ok = check_values({{"接入地址", base},
                              {"API Key", api_key},
                              {"模型名", chosen},
                              {"小模型名", preset.small_model}});
      !ok) {
    return ok;
  }

  const fs::path path = claude_settings_path();
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected("创建 .claude 目录失败: " + ec.message());
  }
  ordered_json doc = detail::read_json_config(path).value_or(ordered_json::object());
  backup_config_file(path);
  if (!doc.is_object()) return std::unexpected("settings.json 顶层不是对象");
  if (!doc.contains("env")) doc["env"] = ordered_json::object();
  ordered_json& env = doc["env"];
  if (!env.is_object()) return std::unexpected("settings.json 的 env 不是对象");
  env["ANTHROPIC_BASE_URL"] = base;
  env["ANTHROPIC_AUTH_TOKEN"] = api_key;
  env["ANTHROPIC_MODEL"] = chosen;
  env["ANTHROPIC_SMALL_FAST_MODEL"] = preset.small_model;
  env["API_TIMEOUT_MS"] = "600000";
  // The settings now hold a key: a new file is readable by its owner only.
  if (auto w = write_config_verified(path, json_pretty(doc), 0600); !w) {
    return std::unexpected("写 settings.json 失败: " + w.error());
  }
  return {};
}

std::expected<void, std::string> restore_claude_official() {
  const fs::path path = claude_settings_path();
  auto doc = detail::read_json_config(path);
  if (!doc) return {};
  if (doc->is_object() && doc->contains("env") && (*doc)["env"].is_object()) {
    for (auto key : kClaudeKeys) (*doc)["env"].erase(std::string(key));
  }
  if (auto w = write_config_verified(path, json_pretty(*doc), 0600); !w) {
    return std::unexpected("写 settings.json 失败: " + w.error());
  }
  return {};
}

std::expected<void, std::string> write_codex_config(const ProviderPreset& preset,
                                                    const std::string& api_key,
                                                    const std::optional<std::string>& model) {
  if (trim_unicode(api_key).empty()) return std::unexpected("API Key 不能为空");
  const std::string chosen = codex_effective_model(preset, model);
  if (auto ok = check_values({{"服务商 id", preset.id},
                              {"服务商名称", preset.name},
                              {"接入地址", preset.openai_base},
                              {"模型名", chosen},
                              {"API Key", api_key}});
      !ok) {
    return ok;
  }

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
  const bool managed = is_managed_by_kavio(old);
  const bool had_first_backup = fs::exists(first_backup_path(config));
  backup_config_file(config);
  if (managed && !had_first_backup) {
    std::error_code ec;
    fs::remove(first_backup_path(config), ec);
  }

  const std::string wire = codex_wire(preset);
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
    if (auto w = write_config_verified(auth, json_pretty(doc), 0600); !w) {
      return std::unexpected("写 auth.json 失败: " + w.error());
    }
  }
  return {};
}

std::expected<void, std::string> restore_codex_official() {
  const fs::path config = codex_config_path_in_home();
  const fs::path auth = codex_dir_in_home() / "auth.json";

  if (fs::exists(first_backup_path(config))) {
    if (auto ok = copy_back(first_backup_path(config), config); !ok) {
      return std::unexpected("还原 config.toml 失败: " + ok.error());
    }
  } else if (auto text = read_file(config); text && is_managed_by_kavio(*text)) {
    // No file of the user's existed before the first switch; whatever the user
    // added since (MCP servers, projects, ...) stays, the rest goes.
    const std::string users = codex_config_without_kavio(*text);
    std::error_code ec;
    if (users.empty()) fs::remove(config, ec);
    else (void)write_config_verified(config, users, 0600);
  }

  if (fs::exists(first_backup_path(auth))) {
    if (auto ok = copy_back(first_backup_path(auth), auth); !ok) {
      return std::unexpected("还原 auth.json 失败: " + ok.error());
    }
  } else if (auto doc = detail::read_json_config(auth)) {
    if (doc->is_object() && doc->contains("OPENAI_API_KEY") &&
        (*doc)["OPENAI_API_KEY"].is_string() &&
        !(*doc)["OPENAI_API_KEY"].get<std::string>().empty()) {
      doc->erase("OPENAI_API_KEY");
      (void)write_config_verified(auth, json_pretty(*doc), 0600);
    }
  }
  return {};
}

}  // namespace kavio
