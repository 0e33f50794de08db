#include "providers/writers/tools.hpp"

#include <functional>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "lib/try.hpp"
#include "platform/atomic_file.hpp"
#include "providers/config_write.hpp"
#include "providers/text_escape.hpp"
#include "providers/writers/hermes.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

constexpr const char* kProviderId = "kavio-zeplon";
constexpr const char* kModelPrefix = "kavio-zeplon/";
constexpr const char* kQwenEnvKey = "KAVIO_ZEPLON_API_KEY";

// Files that hold the key are created readable by their owner only.
constexpr unsigned kKeyFileMode = 0600;
constexpr unsigned kPlainFileMode = 0644;

using Edit = std::function<void(ordered_json&)>;

// The checks every writer makes before touching anything.
std::expected<void, std::string> check_inputs(const ProviderPreset& preset, const std::string& key,
                                              const std::string& model, std::string_view tool) {
  if (trim_unicode(key).empty()) return std::unexpected("API Key 不能为空");
  if (trim_unicode(preset.openai_base).empty()) {
    return std::unexpected(fmt::format("{} 不支持 {}（缺 OpenAI 兼容端点）", preset.name, tool));
  }
  for (auto [what, value] : {std::pair<std::string_view, std::string_view>{"服务商名称", preset.name},
                             {"接入地址", preset.openai_base},
                             {"API Key", key},
                             {"模型名", model}}) {
    KAVIO_TRY(refuse_control_chars(what, value));
  }
  return {};
}

std::expected<void, std::string> make_parent(const fs::path& file, std::string_view error_prefix) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(std::string(error_prefix) + ec.message());
  return {};
}

// Backup, read (anything but a JSON object counts as an empty one), edit,
// verified write. A file that receives a key is narrowed to its owner.
std::expected<void, std::string> rewrite_json(const fs::path& file, const Edit& edit,
                                              std::string_view error_prefix, unsigned new_mode) {
  if (new_mode == kKeyFileMode) detail::narrow_to_owner(file);
  backup_config_file(file);
  ordered_json doc = detail::read_json_config(file).value_or(ordered_json::object());
  if (!doc.is_object()) doc = ordered_json::object();
  edit(doc);
  if (auto w = write_config_verified(file, json_pretty(doc), new_mode); !w) {
    return std::unexpected(std::string(error_prefix) + w.error());
  }
  return {};
}

enum class Restored { FromBackup, Edited, Untouched };

// The first backup when there is one; otherwise the file with this system's
// entries taken out (a file that does not parse is left alone).
std::expected<Restored, std::string> restore_json(const fs::path& file, const Edit& edit,
                                                  std::string_view error_prefix) {
  if (restore_first_backup(file)) return Restored::FromBackup;
  auto doc = detail::read_json_config(file);
  if (!doc) return Restored::Untouched;
  backup_config_file(file);  // also before the first change being a restore
  edit(*doc);
  if (auto w = write_config_verified(file, json_pretty(*doc), kKeyFileMode); !w) {
    return std::unexpected(std::string(error_prefix) + w.error());
  }
  return Restored::Edited;
}

void erase_member(ordered_json& object, const std::string& name) {
  if (object.is_object()) object.erase(name);
}

bool text_starts_with(const ordered_json& value, std::string_view prefix) {
  return value.is_string() && value.get_ref<const std::string&>().starts_with(prefix);
}

ordered_json* member(ordered_json& object, const std::string& name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::string kavio_name(const ProviderPreset& preset) { return preset.name + "（Kavio）"; }

}  // namespace

namespace detail {
std::optional<ordered_json> read_json_config(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  auto doc = parse_ordered_json(*text);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}
}  // namespace detail

fs::path opencode_config_path() {
  return effective_home_dir() / ".config" / "opencode" / "opencode.json";
}
fs::path crush_config_path() { return effective_home_dir() / ".config" / "crush" / "crush.json"; }
fs::path pi_models_path() { return effective_home_dir() / ".pi" / "agent" / "models.json"; }
fs::path pi_settings_path() { return effective_home_dir() / ".pi" / "agent" / "settings.json"; }
fs::path qwen_settings_path() { return effective_home_dir() / ".qwen" / "settings.json"; }

void json_set_path(ordered_json& root, const std::vector<std::string>& keys, ordered_json value) {
  ordered_json* node = &root;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (!node->is_object()) *node = ordered_json::object();
    if (i + 1 == keys.size()) {
      (*node)[keys[i]] = std::move(value);
      return;
    }
    node = &(*node)[keys[i]];  // a missing member starts as null and becomes an object
  }
}

bool is_foreign_qwen_provider(const ordered_json& entry) {
  if (!entry.is_object()) return true;
  auto it = entry.find("envKey");
  return !(it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == kQwenEnvKey);
}

// ---------------------------------------------------------------------------

std::expected<void, std::string> write_opencode_config(const ProviderPreset& preset,
                                                       const std::string& key,
                                                       const std::string& model) {
  KAVIO_TRY(check_inputs(preset, key, model, "OpenCode"));
  const fs::path file = opencode_config_path();
  KAVIO_TRY(make_parent(file, "创建 OpenCode 配置目录失败: "));
  return rewrite_json(
      file,
      [&](ordered_json& doc) {
        ordered_json entry = ordered_json::object();
        entry["name"] = kavio_name(preset);
        entry["npm"] = "@ai-sdk/openai-compatible";
        entry["models"] = ordered_json::object();
        entry["models"][model] = ordered_json{{"name", model}};
        entry["options"] = ordered_json::object();
        entry["options"]["apiKey"] = key;
        entry["options"]["baseURL"] = preset.openai_base;
        json_set_path(doc, {"provider", kProviderId}, std::move(entry));
        json_set_path(doc, {"model"}, kModelPrefix + model);
      },
      "写 opencode.json 失败: ", kKeyFileMode);
}

std::expected<void, std::string> write_crush_config(const ProviderPreset& preset,
                                                    const std::string& key,
                                                    const std::string& model) {
  KAVIO_TRY(check_inputs(preset, key, model, "Crush"));
  const fs::path file = crush_config_path();
  KAVIO_TRY(make_parent(file, "创建 Crush 配置目录失败: "));
  return rewrite_json(
      file,
      [&](ordered_json& doc) {
        ordered_json m = ordered_json::object();
        m["id"] = model;
        m["name"] = model;
        m["context_window"] = 131072;
        m["default_max_tokens"] = 8192;
        ordered_json entry = ordered_json::object();
        entry["name"] = kavio_name(preset);
        entry["type"] = "openai";
        entry["base_url"] = preset.openai_base;
        entry["api_key"] = key;
        entry["models"] = ordered_json::array({m});
        json_set_path(doc, {"providers", kProviderId}, std::move(entry));
        ordered_json pick = ordered_json::object();
        pick["model"] = model;
        pick["provider"] = kProviderId;
        json_set_path(doc, {"models", "large"}, pick);
        json_set_path(doc, {"models", "small"}, pick);
      },
      "写 crush.json 失败: ", kKeyFileMode);
}

std::expected<void, std::string> write_pi_config(const ProviderPreset& preset,
                                                 const std::string& key, const std::string& model) {
  KAVIO_TRY(check_inputs(preset, key, model, "pi"));
  const fs::path models_file = pi_models_path();
  KAVIO_TRY(make_parent(models_file, "创建 pi 配置目录失败: "));
  auto written = rewrite_json(
      models_file,
      [&](ordered_json& doc) {
        ordered_json m = ordered_json::object();
        m["id"] = model;
        m["name"] = model;
        m["input"] = ordered_json::array({"text"});
        m["contextWindow"] = 131072;
        m["maxTokens"] = 8192;
        ordered_json entry = ordered_json::object();
        entry["name"] = preset.name;
        entry["baseUrl"] = preset.openai_base;
        entry["api"] = "openai-completions";
        entry["apiKey"] = key;
        entry["compat"] = ordered_json{{"supportsDeveloperRole", false}};
        entry["models"] = ordered_json::array({m});
        json_set_path(doc, {"providers", kProviderId}, std::move(entry));
      },
      "写 pi models.json 失败: ", kKeyFileMode);
  if (!written) return written;
  return rewrite_json(
      pi_settings_path(),
      [&](ordered_json& doc) { json_set_path(doc, {"defaultModel"}, kModelPrefix + model); },
      "写 pi settings.json 失败: ", kPlainFileMode);
}

std::expected<void, std::string> write_qwen_settings(const ProviderPreset& preset,
                                                     const std::string& key,
                                                     const std::string& model) {
  KAVIO_TRY(check_inputs(preset, key, model, "Qwen Code"));
  const fs::path file = qwen_settings_path();
  KAVIO_TRY(make_parent(file, "创建 Qwen 配置目录失败: "));
  return rewrite_json(
      file,
      [&](ordered_json& doc) {
        ordered_json entry = ordered_json::object();
        entry["id"] = model;
        entry["name"] = kavio_name(preset);
        entry["baseUrl"] = preset.openai_base;
        entry["description"] = "由 Kavio 配置：" + preset.name;
        entry["envKey"] = kQwenEnvKey;

        if (!doc["modelProviders"].is_object()) doc["modelProviders"] = ordered_json::object();
        ordered_json& providers = doc["modelProviders"];
        if (!providers["openai"].is_array()) providers["openai"] = ordered_json::array();
        ordered_json& list = providers["openai"];
        bool replaced = false;
        for (auto& element : list) {
          auto id = member(element, "id");
          if (id && id->is_string() && id->get_ref<const std::string&>() == model) {
            element = entry;
            replaced = true;
            break;
          }
        }
        if (!replaced) list.push_back(std::move(entry));

        json_set_path(doc, {"env", kQwenEnvKey}, key);
        json_set_path(doc, {"security", "auth", "selectedType"}, "openai");
        json_set_path(doc, {"model", "name"}, model);
      },
      "写 Qwen settings.json 失败: ", kKeyFileMode);
}

// ---------------------------------------------------------------------------

std::expected<void, std::string> restore_opencode_official() {
  KAVIO_TRY(restore_json(
      opencode_config_path(),
      [](ordered_json& doc) {
        if (auto p = member(doc, "provider")) erase_member(*p, kProviderId);
        if (auto m = member(doc, "model"); m && text_starts_with(*m, kModelPrefix)) {
          doc.erase("model");
        }
      },
      "还原 OpenCode 配置失败: "));
  return {};
}

std::expected<void, std::string> restore_crush_official() {
  KAVIO_TRY(restore_json(
      crush_config_path(),
      [](ordered_json& doc) {
        if (auto p = member(doc, "providers")) erase_member(*p, kProviderId);
        if (auto models = member(doc, "models"); models && models->is_object()) {
          for (const char* size : {"large", "small"}) {
            auto pick = member(*models, size);
            auto provider = pick ? member(*pick, "provider") : nullptr;
            if (provider && provider->is_string() &&
                provider->get_ref<const std::string&>() == kProviderId) {
              models->erase(size);
            }
          }
        }
      },
      "还原 Crush 配置失败: "));
  return {};
}

std::expected<void, std::string> restore_pi_official() {
  KAVIO_TRY(restore_json(
      pi_models_path(),
      [](ordered_json& doc) {
        if (auto p = member(doc, "providers")) erase_member(*p, kProviderId);
      },
      "还原 pi models.json 失败: "));
  KAVIO_TRY(restore_json(
      pi_settings_path(),
      [](ordered_json& doc) {
        if (auto m = member(doc, "defaultModel"); m && text_starts_with(*m, kModelPrefix)) {
          doc.erase("defaultModel");
        }
      },
      "还原 pi settings.json 失败: "));
  return {};
}

std::expected<void, std::string> restore_qwen_official() {
  KAVIO_TRY(restore_json(
      qwen_settings_path(),
      [](ordered_json& doc) {
        auto providers = member(doc, "modelProviders");
        auto list = providers ? member(*providers, "openai") : nullptr;
        if (list && list->is_array()) {
          ordered_json kept = ordered_json::array();
          for (auto& element : *list) {
            if (is_foreign_qwen_provider(element)) kept.push_back(element);
          }
          *list = std::move(kept);
        }
        if (auto env = member(doc, "env")) erase_member(*env, kQwenEnvKey);
      },
      "还原 Qwen 配置失败: "));
  return {};
}

}  // namespace kavio
