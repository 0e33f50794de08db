#include "providers/driver_switch.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "lib/child_env.hpp"
#include "lib/home.hpp"
#include "lib/text.hpp"
#include "lib/try.hpp"
#include "platform/file_lock.hpp"
#include "platform/hook_cell.hpp"
#include "providers/config_record.hpp"
#include "providers/config_write.hpp"
#include "providers/driver_status.hpp"
#include "providers/official_check.hpp"
#include "providers/presets.hpp"
#include "providers/writers/claude_codex.hpp"
#include "providers/writers/hermes.hpp"
#include "providers/writers/openclaw.hpp"
#include "providers/writers/tools.hpp"

namespace kavio {
namespace fs = std::filesystem;
namespace {

HookCell<CodexRouteStarter> route_starter;
HookCell<CodexChatRouter> chat_router;
HookCell<CodexProxyStopper> proxy_stopper;
HookCell<CodexRouteChecker> route_checker;
HookCell<CodexProxySettler> proxy_settler;

using Answer = std::expected<ToolAnswer, std::string>;

Answer done_or(std::expected<void, std::string> written, std::string text) {
  KAVIO_TRY_CHECK(written);
  return ToolAnswer{true, std::move(text), {}};
}

constexpr std::string_view kNoteSeparator = " · ";
constexpr std::string_view kOpenclawNotRestored = "OpenClaw 配置未还原";

// A restore whose reply is its fixed done text followed by what it could not
// give back (Hermes, ClawX): the parts after the done text become notes.
ToolAnswer restore_reply_answer(const std::string& reply) {
  ToolAnswer answer;
  size_t at = reply.find(kNoteSeparator);
  answer.text = reply.substr(0, at);
  while (at != std::string::npos) {
    const size_t from = at + kNoteSeparator.size();
    at = reply.find(kNoteSeparator, from);
    std::string part = reply.substr(from, at == std::string::npos ? std::string::npos : at - from);
    if (part.empty()) continue;
    const char* kind = part.starts_with(kOpenclawNotRestored) ? "openclaw_not_restored" : "not_restored";
    answer.notes.push_back({kind, std::move(part), true});
  }
  return answer;
}

// The four tools whose settings are written only when their command is there.
using ToolWriter = std::expected<void, std::string> (*)(const ProviderPreset&, const std::string&,
                                                         const std::string&);
struct CommandTool {
  const char* id;
  const char* label;
  ToolWriter write;
  std::expected<std::string, std::string> (*restore)();
};
constexpr CommandTool kCommandTools[] = {
    {"qwen", "Qwen Code", write_qwen_settings, restore_qwen_official},
    {"pi", "pi", write_pi_config, restore_pi_official},
    {"crush", "Crush", write_crush_config, restore_crush_official},
    {"opencode", "OpenCode", write_opencode_config, restore_opencode_official},
};

// The tool's name in the texts of a switch that was undone.
const char* target_label(const std::string& target) {
  if (target == "claude") return "Claude Code";
  if (target == "codex") return "Codex";
  if (target == "clawx") return "ClawX";
  if (target == "hermes") return "Hermes";
  for (const auto& t : kCommandTools) {
    if (target == t.id) return t.label;
  }
  return "";
}

std::optional<std::string>* result_slot(ApplyResult& r, const std::string& target) {
  if (target == "claude") return &r.claude;
  if (target == "codex") return &r.codex;
  if (target == "clawx") return &r.clawx;
  if (target == "hermes") return &r.hermes;
  if (target == "qwen") return &r.qwen;
  if (target == "crush") return &r.crush;
  if (target == "opencode") return &r.opencode;
  if (target == "pi") return &r.pi;
  return nullptr;
}

// Takes this system's entries out of one tool's files. The answer names, beside
// the done text, what could not be given back.
Answer restore_target(const std::string& target) {
  auto noted = [](std::expected<std::string, std::string> note, std::string text) -> Answer {
    KAVIO_TRY_CHECK(note);
    ToolAnswer answer{true, std::move(text), {}};
    if (!note->empty()) answer.notes.push_back({"not_restored", std::move(*note), true});
    return answer;
  };
  auto replied = [](std::expected<std::string, std::string> reply) -> Answer {
    KAVIO_TRY_CHECK(reply);
    return restore_reply_answer(*reply);
  };
  if (target == "claude") return noted(restore_claude_official(), "已还原官方配置");
  if (target == "codex") {
    // The route's block goes with the restore: so does the proxy it named.
    if (auto stop = proxy_stopper.get()) KAVIO_TRY(stop());
    return noted(restore_codex_official(), "已还原官方配置");
  }
  if (target == "clawx") return replied(restore_clawx_official());
  if (target == "hermes") return replied(restore_hermes_official());
  for (const auto& t : kCommandTools) {
    if (target == t.id) return noted(t.restore(), fmt::format("已移除 {} 的zeplon云配置", t.label));
  }
  return std::unexpected("未知目标 " + target);
}

// The files the official restore of a target edits; Codex's in every folder
// this system's record names (`which` records), not only the one CODEX_HOME
// names now.
std::vector<fs::path> official_restore_files(const std::string& target, RecordedFiles which = RecordedFiles::Open) {
  if (target == "claude") return {claude_settings_path()};
  if (target == "codex") {
    std::vector<fs::path> files;
    for (const fs::path& dir : codex_homes_to_give_back(which)) {
      files.push_back(dir / "config.toml");
      files.push_back(dir / "auth.json");
    }
    return files;
  }
  if (target == "clawx") return clawx_config_files();
  if (target == "hermes") {
    const fs::path home = hermes_home_dir();
    return {home / "config.yaml", home / ".env", home / "auth.json"};
  }
  if (target == "qwen") return {qwen_settings_path()};
  if (target == "pi") return {pi_models_path(), pi_settings_path()};
  if (target == "crush") return {crush_config_path()};
  if (target == "opencode") return {opencode_config_path()};
  return {};
}

// Writes one tool's files; a skipped answer when the tool's command is missing.
Answer write_target(const std::string& target, const ProviderPreset& preset, const std::string& key,
                    const std::optional<std::string>& model) {
  const std::string eff = effective_model(preset.model, model);
  if (target == "claude") {
    return done_or(write_claude_settings(preset, key, model), fmt::format("已切到 {}（{}）", preset.name, eff));
  }
  if (target == "codex") return apply_provider_to_codex(preset, key, model);
  if (target == "clawx") {
    auto written = write_clawx_config(preset, key, eff);
    KAVIO_TRY_CHECK(written);
    ToolAnswer answer{true, fmt::format("已把 ClawX 模型切到 {}（{}）", preset.name, eff), {}};
    // OpenClaw's failure, which never fails the switch.
    if (*written) answer.notes.push_back({"openclaw_not_written", std::move(**written), true});
    return answer;
  }
  if (target == "hermes") {
    return done_or(write_hermes_config(preset, key, eff), fmt::format("已把 Hermes 模型切到 {}（{}）", preset.name, eff));
  }
  for (const auto& t : kCommandTools) {
    if (target != t.id) continue;
    if (!command_exists(t.id)) {
      return ToolAnswer{false, fmt::format("没找到 {} 命令，{} 没有改动", t.id, t.label), {}};
    }
    return done_or(t.write(preset, key, eff), fmt::format("已把 {} 切到 {}（{}）", t.label, preset.name, eff));
  }
  return std::unexpected("未知目标 " + target);
}

// Whether `target` can be written with this provider, asked before anything
// is written: the writer's own checks (the provider fits the tool, its values
// can be written, the file can be read) and, for Codex through the local
// proxy, that the proxy can start. A tool whose command is missing is skipped
// by the writing too, so it is not checked.
std::expected<void, std::string> check_target(const std::string& target, const ProviderPreset& preset,
                                              const std::string& key, const std::optional<std::string>& model) {
  const std::string eff = effective_model(preset.model, model);
  if (target == "claude") return check_claude_settings(preset, key, model);
  if (target == "codex") return check_provider_for_codex(preset, key, model);
  if (target == "clawx") return check_clawx_config(preset, key, eff);
  if (target == "hermes") return check_hermes_config(preset, key, eff);
  for (const auto& t : kCommandTools) {
    if (target != t.id) continue;
    if (!command_exists(t.id)) return {};
    return check_tool_config(preset, key, eff, t.label);
  }
  return std::unexpected("未知目标 " + target);
}

std::string join_labels(const std::vector<std::string>& labels) {
  std::string out;
  for (const auto& label : labels) out += (out.empty() ? "" : "、") + label;
  return out;
}

// The error of a switch that stopped part-way, saying what became of each
// tool it had begun on: put back, changed and not put back, or never changed
// (a write that failed before it replaced anything). A tool is said to be
// changed only where one of its files was.
std::string undone_error(const std::string& error, const std::vector<std::string>& touched,
                         const ConfigUndo::PutBack& back) {
  if (touched.empty()) return error;
  const std::string undone = join_labels(back.undone), kept = join_labels(back.unchanged);
  if (back.failed.empty()) {
    if (back.unchanged.empty()) return fmt::format("{}；已撤回本次对 {} 的改动，没有工具被切换", error, undone);
    if (back.undone.empty()) return fmt::format("{}；{} 的配置保持原样，没有工具被切换", error, kept);
    return fmt::format("{}；已撤回本次对 {} 的改动，{} 的配置保持原样，没有工具被切换", error, undone, kept);
  }
  const std::string failed = join_labels(back.failed);
  if (back.undone.empty() && back.unchanged.empty()) {
    return fmt::format("{}；{} 的配置已改动、没能撤回（{}）", error, failed, back.reason);
  }
  if (back.unchanged.empty()) {
    return fmt::format("{}；{} 的配置已改动、没能撤回（{}），{} 已撤回", error, failed, back.reason, undone);
  }
  if (back.undone.empty()) {
    return fmt::format("{}；{} 的配置已改动、没能撤回（{}），{} 的配置保持原样", error, failed, back.reason, kept);
  }
  return fmt::format("{}；{} 的配置已改动、没能撤回（{}），{} 已撤回，{} 的配置保持原样", error, failed, back.reason, undone,
                     kept);
}

json text_or_null(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

}  // namespace

std::string ToolAnswer::joined() const {
  std::string out = text;
  for (const auto& note : notes) out += std::string(kNoteSeparator) + note.text;
  return out;
}

json switch_note_json(const SwitchNote& note) {
  return json{{"kind", note.kind}, {"text", note.text}, {"warning", note.warning}};
}

json apply_answers_json(const ApplyResult& r) {
  json out = json::object();
  for (const auto& [target, answer] : r.answers) {
    json notes = json::array();
    for (const auto& note : answer.notes) notes.push_back(switch_note_json(note));
    out[target] = json{{"tool", target_label(target)},
                       {"outcome", answer.done ? "done" : "skipped"},
                       {"text", answer.text},
                       {"notes", std::move(notes)}};
  }
  return out;
}

RemovedBackups remove_official_backups(const std::string& target) {
  RemovedBackups all;
  // After the restore the records are closed: every folder ever recorded.
  for (const auto& file : official_restore_files(target, RecordedFiles::Any)) {
    forget_config_record(file);
    auto done = remove_config_backups(file);
    all.removed.insert(all.removed.end(), done.removed.begin(), done.removed.end());
    all.failed.insert(all.failed.end(), done.failed.begin(), done.failed.end());
  }
  return all;
}

json apply_result_json(const ApplyResult& r) {
  return json{{"claude", text_or_null(r.claude)}, {"codex", text_or_null(r.codex)},
              {"clawx", text_or_null(r.clawx)},   {"hermes", text_or_null(r.hermes)},
              {"qwen", text_or_null(r.qwen)},     {"crush", text_or_null(r.crush)},
              {"opencode", text_or_null(r.opencode)}, {"pi", text_or_null(r.pi)}};
}

std::expected<ApplyResult, std::string> apply_provider_to_tools(const std::string& provider_id,
                                                                const std::string& api_key,
                                                                const std::optional<std::string>& model,
                                                                const std::vector<std::string>& targets) {
  ProviderPreset preset = KAVIO_TRY(require_provider(provider_id));
  const bool official = preset.id == "official";

  // Every target is checked before the first is written: a switch that cannot
  // reach all of them changes none. A lone target's writer makes the same
  // checks before it writes, so its files are not read twice.
  for (const std::string& target : targets) {
    if (*target_label(target) == '\0') return std::unexpected("未知目标 " + target);
    if (!official && targets.size() > 1) KAVIO_TRY(check_target(target, preset, api_key, model));
  }

  auto serial = begin_driver_change();
  KAVIO_TRY_CHECK(serial);
  ApplyResult result;
  std::vector<std::string> changed;  // the targets written, in order
  bool codex_touched = false;
  // For official: each target's files as the user had them, taken before
  // the restore closes the records, and the keys this system writes.
  std::vector<std::pair<std::string, std::vector<OfficialBaseline>>> baselines;
  const KavioKeys our_keys = official ? kavio_keys() : KavioKeys();
  ConfigUndo undo;
  for (const std::string& target : targets) {
    std::optional<std::string>* slot = result_slot(result, target);
    undo.set_label(target_label(target));
    codex_touched = codex_touched || target == "codex";
    Answer outcome;
    if (official) {
      baselines.emplace_back(target, official_baseline(official_restore_files(target)));
      outcome = restore_target(target);
    } else {
      outcome = write_target(target, preset, api_key, model);
    }
    if (!outcome) {
      // What the earlier targets (and this one, part-way) wrote goes back, and
      // so does the Codex proxy that matches it.
      std::vector<std::string> touched = undo.touched_labels();
      const ConfigUndo::PutBack back = undo.put_back();
      if (codex_touched) {
        if (auto settle = proxy_settler.get()) settle();
      }
      return std::unexpected(undone_error(outcome.error(), touched, back));
    }
    result.answers[target] = *outcome;
    if (!outcome->done) continue;  // tool not installed: nothing written, nothing recorded
    *slot = outcome->joined();
    changed.push_back(target);
  }
  undo.release();
  if (!official) {
    for (const std::string& target : changed) record_tool_result(target, provider_id);
    return result;
  }
  // "Official" only where a read-back of the files shows nothing of this
  // system's left: a target with something left keeps what the restore did
  // (less of this system's is never worse) but is not recorded as official.
  std::vector<std::string> failures, restored;
  for (const auto& [target, baseline] : baselines) {
    const std::vector<std::string> left = official_leftovers(baseline, our_keys);
    if (!left.empty()) {
      failures.push_back(fmt::format("{} 还留着 {}", target_label(target), join_labels(left)));
      continue;
    }
    record_tool_result(target, provider_id);
    restored.push_back(target_label(target));
    // The notes of files there were none of go with them.
    for (const auto& b : baseline) {
      std::error_code ec;
      fs::remove(no_original_marker_path(b.file), ec);
    }
  }
  if (failures.empty()) return result;
  std::string text = fmt::format("官方配置没能完全还原：{}。请手动删掉这些条目，或把这条提示反馈给我们", join_labels(failures));
  if (!restored.empty()) text += fmt::format("（{} 已还原）", join_labels(restored));
  return std::unexpected(text);
}

namespace {
thread_local int g_driver_changes_held = 0;
}  // namespace

DriverChange::DriverChange(StoreChange held) : held_(std::move(held)) { ++g_driver_changes_held; }

DriverChange::DriverChange(DriverChange&& other) noexcept : held_(std::move(other.held_)) { other.held_.reset(); }

DriverChange::~DriverChange() {
  if (held_) --g_driver_changes_held;
}

bool driver_change_held() { return g_driver_changes_held > 0; }

std::expected<DriverChange, std::string> begin_driver_change() {
  static std::mutex in_process;
  const fs::path dir = active_drivers_path().parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  auto change = KAVIO_TRY(begin_store_change(in_process, dir / "driver-switch", kSwitchLockWait));
  // A change a killed process left half done is finished before the next one
  // reads the files it was writing.
  KAVIO_TRY(recover_config_writes());
  return DriverChange(std::move(change));
}

void set_codex_chat_router(CodexChatRouter router) { chat_router.set(std::move(router)); }
void set_codex_proxy_stopper(CodexProxyStopper stopper) { proxy_stopper.set(std::move(stopper)); }
void set_codex_route_checker(CodexRouteChecker checker) { route_checker.set(std::move(checker)); }
void set_codex_proxy_settler(CodexProxySettler settler) { proxy_settler.set(std::move(settler)); }

std::expected<void, std::string> check_provider_for_codex(const ProviderPreset& preset, const std::string& api_key,
                                                          const std::optional<std::string>& model) {
  if (preset.codex_wire_api == "responses") return check_codex_config(preset, api_key, model);
  if (trim_unicode(api_key).empty()) return std::unexpected(std::string("API Key 不能为空"));
  const fs::path dir = KAVIO_TRY(usable_codex_home_dir());
  KAVIO_TRY(check_codex_config_in_place(dir / "config.toml"));
  if (trim_unicode(preset.openai_base).empty()) {
    return std::unexpected(preset.name + " 不支持 Codex（缺 OpenAI 兼容端点）");
  }
  if (!chat_router.get()) {
    return std::unexpected(preset.name + " 只提供 chat 接口，Codex 需经本地代理接入，当前本地代理不可用");
  }
  if (auto check = route_checker.get()) return check();
  return {};
}

std::expected<ToolAnswer, std::string> apply_provider_to_codex(const ProviderPreset& preset,
                                                                const std::string& api_key,
                                                                const std::optional<std::string>& model) {
  const std::string chosen = codex_effective_model(preset, model);
  ToolAnswer done{true, fmt::format("已切到 {}（{}）", preset.name, chosen), {}};
  if (preset.codex_wire_api == "responses") {
    KAVIO_TRY(write_codex_config(preset, api_key, model));
    // Off the route: the proxy it named (and its port) goes with it.
    if (auto settle = proxy_settler.get()) settle();
    return done;
  }
  KAVIO_TRY(check_provider_for_codex(preset, api_key, model));
  CodexChatRouter router = chat_router.get();
  if (!router) {
    return std::unexpected(preset.name + " 只提供 chat 接口，Codex 需经本地代理接入，当前本地代理不可用");
  }
  KAVIO_TRY(router(CodexChatProvider{preset.name, preset.openai_base, api_key, chosen}));
  done.notes.push_back({"codex_via_proxy", "经本地代理转换（Codex 已不支持 chat 接口）", false});
  return done;
}

void set_codex_route_starter(CodexRouteStarter starter) { route_starter.set(std::move(starter)); }

std::optional<std::string> start_codex_route_if_wanted(const std::string& provider_id,
                                                       const std::optional<std::string>& model) {
  CodexRouteStarter starter = route_starter.get();
  if (!starter) return std::nullopt;
  return starter(provider_id, model);
}

namespace {

std::string text_or_empty(const json& input, const char* key) {
  if (input.is_object()) {
    auto it = input.find(key);
    if (it != input.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

std::optional<std::string> optional_text_member(const json& input, const char* key) {
  if (input.is_object()) {
    auto it = input.find(key);
    if (it != input.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

ActionResult driver_apply_action(const json& input) {
  const std::string provider_id = text_or_empty(input, "provider_id");
  const std::string api_key = text_or_empty(input, "api_key");
  std::optional<std::string> model;
  if (input.is_object() && input.contains("model") && input["model"].is_string()) model = input["model"].get<std::string>();
  std::vector<std::string> targets;
  if (input.is_object() && input.contains("targets") && input["targets"].is_array()) {
    for (const auto& t : input["targets"]) {
      if (t.is_string()) targets.push_back(t.get<std::string>());
    }
  }
  if (targets.empty()) return std::unexpected(std::string("invalid_input: targets 不能为空"));

  ApplyResult applied = KAVIO_TRY(apply_provider_to_tools(provider_id, api_key, model, targets));
  const bool asked_codex = std::find(targets.begin(), targets.end(), "codex") != targets.end();
  if (applied.codex && asked_codex) {
    if (auto note = start_codex_route_if_wanted(provider_id, model)) {
      ToolAnswer& codex = applied.answers["codex"];
      codex.notes.push_back({"codex_route_on", std::move(*note), false});
      applied.codex = codex.joined();
    }
  }
  return json{{"applied", apply_result_json(applied)},
              {"answers", apply_answers_json(applied)},
              {"state_version", driver_state_version()}};
}

}  // namespace

void bind_driver_switch_actions() {
  bind_action(
      "runtime.driver.apply",
      [](const std::string&, json input, const ProgressSink&) { return driver_apply_action(input); },
      driver_state_version);
}

std::expected<ApplyInput, std::string> read_apply_input(const json& input, const std::string& default_provider,
                                                        const DeviceKeySource& device_key_source) {
  ApplyInput out;
  out.provider_id = optional_text_member(input, "provider_id").value_or(default_provider);
  out.api_key = text_or_empty(input, "api_key");
  out.model = optional_text_member(input, "model");
  if (trim_unicode(out.api_key).empty()) {
    if (!device_key_source) return std::unexpected(std::string("设备 Key 功能还没有装进当前版本"));
    out.api_key = KAVIO_TRY(device_key_source());
  }
  return out;
}

}  // namespace kavio
