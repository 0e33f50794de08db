/*
 * Supplies the providers that the rest of the program looks up by id. The built-in list is made
 * anew on each call and returned by value, so a caller may change its copy freely. The user's
 * providers are appended to it, and lookups walk the combined list. Several functions repeat
 * preset ids as literals, so adding or renaming a preset means going through those lists too.
 */
#include "providers/presets.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "providers/user_providers.hpp"

namespace kavio {
namespace {

// The maker's cloud lives here and nowhere else: every address of it is built
// from these.
constexpr std::string_view kCloudDomain = "zeplon.cn";
// Has no path and no closing slash: the preset appends "/v1" for the OpenAI base and uses it bare
// for the Anthropic one.
constexpr std::string_view kCloudApi = "https://api.zeplon.cn";
constexpr std::string_view kSite = "https://zeplon.cn";

// The prefix the usual API keys begin with (the key hints name it).
constexpr std::string_view kKeyPrefix = "sk-";

// Ollama checks no key, but the tools refuse an empty one.
constexpr std::string_view kOllamaKey = "ollama";

}  // namespace

std::string_view maker_cloud_domain() { return kCloudDomain; }
std::string_view maker_cloud_api() { return kCloudApi; }
std::string_view maker_site() { return kSite; }

// ordered_json keeps members in the order they are first assigned, so the order of these lines is
// the order of the output.
nlohmann::ordered_json provider_json(const ProviderPreset& p) {
  nlohmann::ordered_json o;
  o["id"] = p.id;
  o["name"] = p.name;
  o["summary"] = p.summary;
  o["openai_base"] = p.openai_base;
  // A missing address is written as null, so the member is present for every provider.
  o["anthropic_base"] = p.anthropic_base ? nlohmann::ordered_json(*p.anthropic_base) : nullptr;
  o["model"] = p.model;
  o["small_model"] = p.small_model;
  o["codex_model"] = p.codex_model;
  o["codex_wire_api"] = p.codex_wire_api;
  o["key_url"] = p.key_url;
  o["key_hint"] = p.key_hint;
  o["builtin_recharge"] = p.builtin_recharge;
  o["recommended"] = p.recommended;
  o["builtin"] = p.builtin;
  o["api_key"] = p.api_key;
  return o;
}

std::vector<ProviderPreset> provider_presets() {
  std::vector<ProviderPreset> out;

  // The only preset with a Codex model of its own, the "responses" wire API, and the recharge and
  // recommended flags. Members a preset does not set keep their defaults: empty text, false or no
  // value.
  ProviderPreset zeplon;
  zeplon.id = "zeplon";
  zeplon.name = "zeplon云（Kavio 内置）";
  zeplon.summary =
      "开箱即用，国内直连。默认 DeepSeek-V4 Flash（快·稳·省，聊天不卡不断），要满血推理在「换模型」里切 "
      "Pro；Codex 默认走 DeepSeek 省钱路由（GPT-5.3-Codex "
      "等海外模型价格贵几十倍：可自选模型直连，或联系客服对接）。";
  zeplon.openai_base = fmt::format("{}/v1", kCloudApi);
  zeplon.anthropic_base = std::string(kCloudApi);
  zeplon.model = "deepseek-v4-flash";
  zeplon.small_model = "deepseek-v4-flash";
  zeplon.codex_model = "deepseek-v4-flash-codex";
  zeplon.codex_wire_api = "responses";
  zeplon.key_url = fmt::format("{}/recharge", kSite);
  zeplon.key_hint = fmt::format("{} 开头，充值页可见", kKeyPrefix);
  zeplon.builtin_recharge = true;
  zeplon.recommended = true;
  out.push_back(std::move(zeplon));

  ProviderPreset deepseek;
  deepseek.id = "deepseek";
  deepseek.name = "DeepSeek 官方";
  deepseek.summary = "国内最快最便宜，需自行注册拿 Key。官方支持 Claude Code 接入。";
  deepseek.openai_base = "https://api.deepseek.com/v1";
  deepseek.anthropic_base = "https://api.deepseek.com/anthropic";
  deepseek.model = "deepseek-v4-flash";
  deepseek.small_model = "deepseek-v4-flash";
  deepseek.codex_wire_api = "chat";
  deepseek.key_url = "https://platform.deepseek.com/api_keys";
  deepseek.key_hint = fmt::format("{} 开头", kKeyPrefix);
  out.push_back(std::move(deepseek));

  ProviderPreset glm;
  glm.id = "glm";
  glm.name = "智谱 GLM";
  glm.summary = "有免费额度，官方支持 Claude Code 接入。";
  glm.openai_base = "https://open.bigmodel.cn/api/paas/v4";
  glm.anthropic_base = "https://open.bigmodel.cn/api/anthropic";
  glm.model = "glm-4.5";
  glm.small_model = "glm-4.5-flash";
  glm.codex_wire_api = "chat";
  glm.key_url = "https://open.bigmodel.cn/usercenter/apikeys";
  glm.key_hint = "在智谱开放平台「API 密钥」页创建";
  out.push_back(std::move(glm));

  ProviderPreset kimi;
  kimi.id = "kimi";
  kimi.name = "Kimi（月之暗面）";
  kimi.summary = "超长上下文，官方支持 Claude Code 接入。";
  kimi.openai_base = "https://api.moonshot.cn/v1";
  kimi.anthropic_base = "https://api.moonshot.cn/anthropic";
  kimi.model = "kimi-k2-turbo-preview";
  kimi.small_model = "kimi-k2-turbo-preview";
  kimi.codex_wire_api = "chat";
  kimi.key_url = "https://platform.moonshot.cn/console/api-keys";
  kimi.key_hint = fmt::format("{} 开头，在「API Keys」页创建", kKeyPrefix);
  out.push_back(std::move(kimi));

  ProviderPreset ollama;
  ollama.id = "ollama";
  ollama.name = "本地大模型（Ollama）";
  ollama.summary =
      "离线 · 免费 · 数据不出本机。在自己电脑跑开源大模型，断网也能用，适合隐私敏感场景。效果受机器配置限制，"
      "重活仍建议zeplon云。";
  ollama.openai_base = "http://localhost:11434/v1";
  // No Anthropic base is set, so provider_json gives null for it, and the Codex wire API stays
  // empty.
  ollama.model = "qwen2.5:7b";
  ollama.small_model = "qwen2.5:3b";
  ollama.key_hint = "本地模型无需 API Key";
  ollama.api_key = std::string(kOllamaKey);
  out.push_back(std::move(ollama));

  // Carries no base address, model or key, so code that takes a provider from the list must cope
  // with these being empty.
  ProviderPreset official;
  official.id = "official";
  official.name = "官方直连（还原）";
  official.summary = "清除 Kavio 写入的配置，还原 Anthropic / OpenAI 官方登录。";
  official.key_url = "https://claude.ai/";
  out.push_back(std::move(official));

  // Set in one place after the last push_back, so a preset added above gets the flag without
  // setting it itself.
  for (auto& p : out) p.builtin = true;
  return out;
}

bool is_builtin_provider_id(std::string_view id) {
  // Must name the same ids as provider_presets. The comparison is exact, so "GLM" is not built in
  // while "glm" is.
  for (std::string_view b : {"zeplon", "deepseek", "glm", "kimi", "ollama", "official"}) {
    if (id == b) return true;
  }
  return false;
}

const std::vector<std::string>& default_hidden_presets() {
  // Built once on first use and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<std::string> ids = {"deepseek", "glm", "kimi", "ollama"};
  return ids;
}

const std::vector<std::string>& codex_trusted_provider_ids() {
  // "ollama" and "official" are built in but not listed here, so this list cannot be replaced by
  // is_builtin_provider_id.
  static const std::vector<std::string> ids = {"zeplon", "deepseek", "glm", "kimi"};
  return ids;
}

std::vector<ProviderPreset> all_providers() {
  auto out = provider_presets();
  for (auto& p : load_user_providers()) out.push_back(std::move(p));
  return out;
}

std::optional<ProviderPreset> find_provider(const std::string& id) {
  for (auto& p : all_providers()) {
    // The first match wins, and presets come first, so a user provider with a preset's id is not
    // found here. The move takes the entry out of the temporary list before that is destroyed;
    // without it the entry would be copied, as p is a reference.
    if (p.id == id) return std::move(p);
  }
  return std::nullopt;
}

std::expected<ProviderPreset, std::string> require_provider(const std::string& id) {
  if (auto p = find_provider(id)) return std::move(*p);
  // A provider the user added that vanished with a damaged providers.json:
  // say where it went rather than leave the user guessing.
  if (auto kept = set_aside_copy_naming(id)) {
    return std::unexpected(fmt::format("未知驱动 {}：providers.json 无法读取，已另存为 {}，这个供应商在那份文件里", id,
                                       kept->filename().string()));
  }
  return std::unexpected(fmt::format("未知驱动 {}", id));
}

std::string cloud_codex_model() {
  // Walks the presets alone, so the user's providers have no say in the result. The literal below
  // repeats the preset's value and serves only if that preset is gone or its Codex model is empty;
  // change both together.
  for (const auto& p : provider_presets()) {
    if (p.id == "zeplon" && !p.codex_model.empty()) return p.codex_model;
  }
  return "deepseek-v4-flash-codex";
}

}  // namespace kavio
