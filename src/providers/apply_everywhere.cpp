#include "providers/apply_everywhere.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "device/device.hpp"
#include "lib/child_env.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "lib/try.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fs_probe.hpp"
#include "platform/hook_cell.hpp"
#include "providers/codex_config.hpp"
#include "providers/config_write.hpp"
#include "providers/driver_status.hpp"
#include "providers/driver_switch.hpp"
#include "providers/presets.hpp"
#include "providers/writers/claude_codex.hpp"
#include "providers/writers/hermes.hpp"
#include "providers/writers/openclaw.hpp"
#include "providers/writers/tools.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

HookCell<ToolApplyRecorder> recorder;

// Why Codex belongs to the user and must be left alone; nothing when this
// system may write it.
std::optional<std::string> codex_owner_reason() {
  const fs::path toml = codex_config_path();
  if (auto text = read_file(toml); text && codex_switched_by_kavio(toml, *text)) return std::nullopt;
  if (auto auth = read_file(codex_home_dir() / "auth.json")) {
    auto doc = parse_json(*auth);
    if (doc && doc->is_object()) {
      auto it = doc->find("tokens");
      if (it != doc->end() && it->is_object() && !it->empty()) {
        return std::string("检测到 ChatGPT 官方登录，已跳过（想省钱可在「Codex 工作站」里手动切）");
      }
    }
  }
  if (exists_quietly(toml)) {
    return std::string("检测到你自己的 config.toml，已跳过（想省钱可在「Codex 工作站」里手动切）");
  }
  return std::nullopt;
}

struct Tool {
  const char* id;
  const char* label;
  std::function<bool()> installed;
  std::function<std::expected<void, std::string>(const ProviderPreset&, const std::string&,
                                                 const std::optional<std::string>&)>
      write;
};

std::vector<Tool> tools() {
  auto with_model = [](auto writer) {
    return [writer](const ProviderPreset& p, const std::string& key, const std::optional<std::string>& model) {
      return writer(p, key, effective_model(p.model, model));
    };
  };
  return {
      {"claude", "Claude Code", [] { return command_exists("claude"); }, write_claude_settings},
      {"codex", "Codex", [] { return command_exists("codex") || codex_app_installed(); },
       [](const ProviderPreset& p, const std::string& key,
          const std::optional<std::string>& model) -> std::expected<void, std::string> {
         KAVIO_TRY(apply_provider_to_codex(p, key, model));
         return {};
       }},
      {"clawx", "ClawX / OpenClaw",
       [] {
         const fs::path file = clawx_providers_path();
         return clawx_app_installed() || exists_quietly(file) || exists_quietly(file.parent_path());
       },
       [](const ProviderPreset& p, const std::string& key,
          const std::optional<std::string>& model) -> std::expected<void, std::string> {
         KAVIO_TRY(write_clawx_config(p, key, effective_model(p.model, model)));
         return {};
       }},
      {"hermes", "Hermes", [] { return exists_quietly(hermes_home_dir()) || command_exists("hermes"); },
       with_model(write_hermes_config)},
      {"pi", "pi", [] { return command_exists("pi"); }, with_model(write_pi_config)},
      {"qwen", "Qwen Code", [] { return command_exists("qwen"); }, with_model(write_qwen_settings)},
      {"crush", "Crush", [] { return command_exists("crush"); }, with_model(write_crush_config)},
      {"opencode", "OpenCode", [] { return command_exists("opencode"); }, with_model(write_opencode_config)},
  };
}

void record_apply(const std::string& tool, bool ok, const std::string& note) {
  if (auto r = recorder.get()) r(tool, ok, note);
}

}  // namespace

void set_tool_apply_recorder(ToolApplyRecorder r) { recorder.set(std::move(r)); }

std::expected<ApplyAllResult, std::string> apply_to_installed_tools(
    const std::string& provider_id, const std::string& api_key, const std::optional<std::string>& model,
    const std::optional<std::vector<std::string>>& targets) {
  auto preset = require_provider(provider_id);
  KAVIO_TRY_CHECK(preset);
  if (trim_unicode(api_key).empty()) return std::unexpected(std::string("缺少 API Key（请先开通zeplon云内置 Key）"));
  if (targets && targets->empty()) return std::unexpected(std::string("没有选中任何工具"));
  // Not while a switch of any process writes (or puts back) the same files.
  auto serial = begin_driver_change();
  KAVIO_TRY_CHECK(serial);

  auto allowed = [&](const std::string& id) {
    return !targets || std::find(targets->begin(), targets->end(), id) != targets->end();
  };
  ApplyAllResult r;
  auto configured = [&](const std::string& label, const std::string& id) {
    r.configured.push_back(label);
    r.configured_ids.push_back(id);
    record_tool_result(id, provider_id);
  };
  auto skipped = [&](const std::string& label, const std::string& reason, const std::string& id) {
    r.skipped.push_back(fmt::format("{}（{}）", label, reason));
    r.skipped_ids.push_back(id);
  };

  for (const Tool& tool : tools()) {
    const std::string id = tool.id;
    if (!allowed(id) || !tool.installed()) continue;
    if (id == "codex") {
      if (auto reason = codex_owner_reason()) {
        skipped(tool.label, *reason, id);
        continue;
      }
    }
    if (auto written = tool.write(*preset, api_key, model); written) {
      configured(tool.label, id);
      if (id == "clawx") r.clawx_needs_restart = true;
    } else {
      skipped(tool.label, written.error(), id);
    }
  }

  // Nothing installed yet: prepare Claude Code so it works once installed.
  if (r.configured.empty() && allowed("claude")) {
    if (write_claude_settings(*preset, api_key, model)) configured("Claude Code（预配置，装好即用）", "claude");
  }
  return r;
}

std::expected<json, std::string> apply_everywhere_action(const json& input, const DeviceKeySource& device_key_source) {
  const bool object = input.is_object();
  auto request = read_apply_input(input, "zeplon", device_key_source);
  KAVIO_TRY_CHECK(request);
  auto& [provider_id, api_key, model] = *request;
  std::optional<std::vector<std::string>> targets;
  if (object && input.contains("targets") && input["targets"].is_array()) {
    targets.emplace();
    for (const auto& t : input["targets"]) {
      if (t.is_string()) targets->push_back(t.get<std::string>());
    }
  }

  auto result = apply_to_installed_tools(provider_id, api_key, model, targets);
  KAVIO_TRY_CHECK(result);

  for (const auto& id : result->configured_ids) record_apply(id, true, "");
  for (std::size_t i = 0; i < result->skipped_ids.size(); ++i) {
    record_apply(result->skipped_ids[i], false, i < result->skipped.size() ? result->skipped[i] : std::string());
  }

  if (std::find(result->configured.begin(), result->configured.end(), "Codex") != result->configured.end()) {
    if (start_codex_route_if_wanted(provider_id, model)) {
      for (auto& label : result->configured) {
        if (label == "Codex") label = "Codex（DeepSeek 省钱路由）";
      }
    }
  }

  return json{{"configured", result->configured},
              {"skipped", result->skipped},
              {"clawx_needs_restart", result->clawx_needs_restart},
              {"configured_ids", result->configured_ids},
              {"skipped_ids", result->skipped_ids},
              {"state_version", driver_state_version()}};
}

void bind_apply_everywhere_action() {
  bind_action(
      "runtime.driver.apply_everywhere",
      [](const std::string&, json input, const ProgressSink&) {
        return apply_everywhere_action(input, [] { return device_key(); });
      },
      driver_state_version);
}

}  // namespace kavio
