/*
 * Gives a newly installed tool its default model settings. The entry point picks a routine by tool
 * id; the routine asks the services for the device key, applies the settings and reports through
 * the emit callback. OpenClaw's document is edited here, while Hermes and Codex go through
 * apply_provider_to_tools. The services are passed in as functions, so a caller can supply others
 * in place of the defaults.
 */
#include "providers/post_install.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "device/device.hpp"
#include "lib/json.hpp"
#include "lib/try.hpp"
#include "platform/hook_cell.hpp"
#include "providers/driver_switch.hpp"
#include "providers/openclaw_config.hpp"
#include "providers/presets.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

// Filled by set_hermes_patch and read when the default services are built, so a repair set after
// that does not reach services already made.
HookCell<std::function<std::expected<void, std::string>()>> hermes_patch;

// Builds the whole provider entry. The base address comes from the preset, so it stays in step
// with presets.cpp; were the preset not found, it would be empty.
json cloud_provider(const std::string& key) {
  std::string base;
  if (auto p = find_provider("zeplon")) base = p->openai_base;
  json models = json::array();
  // Only the first pair spells out its type; the others take theirs from it. The ids must match
  // the model names used in apply_openclaw_defaults.
  for (auto [id, name] : {std::pair{"deepseek-v4-pro", "zeplon云 DeepSeek V4 Pro"},
                          {"deepseek-v4-flash", "zeplon云 DeepSeek V4 Flash"},
                          {"claude-sonnet-4-6", "zeplon云 Claude Sonnet"},
                          {"gpt-5.4", "zeplon云 GPT-5.4"}}) {
    models.push_back(json{{"id", id}, {"name", name}});
  }
  return json{{"baseUrl", base},        {"apiKey", key},    {"api", "openai-completions"},
              {"timeoutSeconds", 600}, {"maxTokens", 8192}, {"models", std::move(models)}};
}

// The openclaw.json edits: cloud provider and default model always, gateway
// and models scaffolding only where missing, everything else kept.
void apply_openclaw_defaults(json& doc, const std::string& key) {
  // Any existing gateway value is left as it is, whatever its kind, unlike models below, which is
  // replaced when it is not an object.
  if (!doc.contains("gateway")) doc["gateway"] = json{{"mode", "local"}, {"auth", {{"token", "qorvi"}}}};
  if (!doc.contains("models") || !doc["models"].is_object()) doc["models"] = json{{"mode", "merge"}, {"providers", json::object()}};
  json& models = doc["models"];
  if (!models.contains("mode")) models["mode"] = "merge";
  if (!models.contains("providers")) models["providers"] = json::object();
  // The entry is replaced whole, so a new key takes effect and members added to it by hand go;
  // other providers stay. A providers value that is not an object is left as found and gets no
  // entry.
  if (models["providers"].is_object()) models["providers"]["zeplon"] = cloud_provider(key);
  if (!doc.contains("agents")) doc["agents"] = json::object();
  if (doc["agents"].is_object()) {
    json& agents = doc["agents"];
    if (!agents.contains("defaults")) agents["defaults"] = json::object();
    if (agents["defaults"].is_object()) {
      // The part before the slash is the entry's name under providers, the rest a model id listed
      // in it: "zeplon/deepseek-v4-flash" is model "deepseek-v4-flash" of provider "zeplon".
      // Renaming either means changing both places.
      agents["defaults"]["model"] = json{{"primary", "zeplon/deepseek-v4-flash"}, {"fallbacks", {"zeplon/deepseek-v4-pro"}}};
      agents["defaults"]["timeoutSeconds"] = 600;
    }
  }
}

std::expected<fs::path, std::string> write_openclaw_defaults(const std::string& key) {
  auto dir = openclaw_state_dir_in_profile();
  KAVIO_TRY_CHECK(dir);
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return std::unexpected("创建 .openclaw 目录失败: " + ec.message());
  const fs::path file = openclaw_json_path(*dir);
  // Starting afresh would drop what the user wrote: a copy is kept first.
  auto loaded = read_openclaw_file(file, OpenclawUnparsable::KeepAside);
  if (!loaded) return std::unexpected(loaded.error().message);
  json doc = loaded->value_or(json::object());
  apply_openclaw_defaults(doc, key);
  if (auto written = write_openclaw_json(file, doc); !written) {
    return std::unexpected("写 openclaw.json 失败: " + written.error());
  }
  return file;
}

void configure_openclaw(const InstallEmit& emit, const PostInstallServices& s) {
  auto failed = [&](const std::string& reason) {
    emit("out", fmt::format("OpenClaw 已装好，但自动配zeplon云失败（{}），可在管理台手动切驱动", reason));
  };
  // Calling an empty std::function throws, so a missing service is turned into an ordinary error
  // with its own text. The key is fetched before any file is touched: without one, openclaw.json
  // stays as it was.
  auto key = s.device_key ? s.device_key() : std::expected<std::string, std::string>(std::unexpected(std::string("设备 Key 功能还没有装进当前版本")));
  if (!key) return failed(key.error());
  auto file = write_openclaw_defaults(*key);
  if (!file) return failed(file.error());
  emit("done", fmt::format("已为 OpenClaw 配好默认模型「zeplon云·DeepSeek V4」，开箱即用（{}）", file->string()));
}

// Runs two independent steps, the repair and then the provider settings. A failed repair is
// reported but does not stop the second step, so one call can emit a failure line and still end
// with "done".
void configure_hermes(const InstallEmit& emit, const PostInstallServices& s) {
  if (s.patch_hermes_utils_shadow) {
    if (auto patched = s.patch_hermes_utils_shadow(); !patched) {
      emit("out", fmt::format("Hermes Python 兼容补丁写入失败（{}）", patched.error()));
    } else {
      emit("out", "已检查 Hermes Python 兼容补丁");
    }
  } else {
    emit("out", "已检查 Hermes Python 兼容补丁");
  }
  auto failed = [&](const std::string& reason) {
    emit("out", fmt::format("Hermes 已装好，但自动配zeplon云失败（{}），可在管理台手动切驱动", reason));
  };
  auto key = s.device_key ? s.device_key() : std::expected<std::string, std::string>(std::unexpected(std::string("设备 Key 功能还没有装进当前版本")));
  if (!key) return failed(key.error());
  auto applied = apply_provider_to_tools("zeplon", *key, std::nullopt, {"hermes"});
  if (!applied) return failed(applied.error());
  // The call can succeed and still hold no result for Hermes; that is reported as a failure, so
  // "done" is emitted only when there is one.
  if (!applied->hermes) return failed("Hermes 配置未写入（请稍后在 AI 设置里重试）");
  emit("done", "已为 Hermes 配好默认模型「zeplon云·DeepSeek V4」，启动网页版即可试用（Hermes config.yaml / .env）");
}

void configure_codex(const InstallEmit& emit, const PostInstallServices& s) {
  auto failed = [&](const std::string& reason) {
    emit("out", fmt::format("Codex 已装好，但自动接zeplon云失败（{}），可在 Codex 专区点「一键接zeplon云」", reason));
  };
  auto key = s.device_key ? s.device_key() : std::expected<std::string, std::string>(std::unexpected(std::string("设备 Key 功能还没有装进当前版本")));
  if (!key) return failed(key.error());
  auto applied = apply_provider_to_tools("zeplon", *key, std::nullopt, {"codex"});
  if (!applied) return failed(applied.error());
  if (!applied->codex) return failed("Codex 配置未写入（请稍后在 Codex 专区重试）");
  emit("done", "已为 Codex 接好zeplon云驱动，充值后即可使用（~/.codex/config.toml）");
}

}  // namespace

void set_hermes_patch(std::function<std::expected<void, std::string>()> patch) {
  hermes_patch.set(std::move(patch));
}

PostInstallServices default_post_install_services() {
  PostInstallServices s;
  s.device_key = [] { return device_key(); };
  // The services hold their own copy of the function, so a later set_hermes_patch does not change
  // it.
  s.patch_hermes_utils_shadow = hermes_patch.get();
  return s;
}

void configure_installed_tool(const std::string& tool_id, const InstallEmit& emit) {
  configure_installed_tool(tool_id, emit, default_post_install_services());
}

void configure_installed_tool(const std::string& tool_id, const InstallEmit& emit, const PostInstallServices& s) {
  // An empty callback is swapped for one that does nothing, so the routines can emit without
  // testing it first.
  InstallEmit out = emit ? emit : InstallEmit([](const std::string&, const std::string&) {});
  if (tool_id == "openclaw") {
    configure_openclaw(out, s);
  } else if (tool_id == "hermes") {
    configure_hermes(out, s);
  } else if (tool_id == "codex" || tool_id == "codex-app") {
    configure_codex(out, s);
  }
}

}  // namespace kavio
