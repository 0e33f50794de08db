// --selfcheck: every step's outcome lands in one report; no step stops the run.
#include "selfcheck/selfcheck.hpp"

#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "device/device.hpp"
#include "host/app_handle.hpp"
#include "image/image.hpp"
#include "installer/install_engine.hpp"
#include "installer/install_steps.hpp"
#include "runtimes/manifest.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/version.hpp"
#include "platform/atomic_file.hpp"
#include "platform/environment.hpp"
#include "providers/apply_everywhere.hpp"
#include "providers/device_key.hpp"
#include "providers/driver_status.hpp"
#include "providers/driver_switch.hpp"
#include "providers/provider_prefs.hpp"
#include "providers/provider_test.hpp"
#include "providers/user_providers.hpp"
#include "usage/cloud_usage.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

// Runs a series of probes and trial writes and gathers their outcomes in one JSON report.
// KAVIO_TEST_HOME, KAVIO_TEST_KEY, KAVIO_TEST_INSTALL and KAVIO_TEST_CLAWX each switch on further
// steps, whose members are null otherwise. The sandbox has to be entered before anything else,
// because later steps read and write wherever the home variables point. Helpers turn a failed call
// into an object with an "error" member, so the exit code tells only whether the report was
// written.
constexpr std::string_view kDummyKey = "pq-zn-autotest-filler";
// The ids that apply_everywhere looks for in the written files are spelled out there for this
// preset, so a change here needs a change there too.
constexpr std::string_view kCloudPreset = "zeplon";
// sandbox_apply switches these tools, and all_targets_on demands each of them in the status read
// back.
const std::vector<std::string> kSandboxTargets = {"claude", "codex", "clawx", "hermes"};
constexpr std::size_t kLogTailLines = 25;

constexpr std::string_view kDeepSeekBase = "https://api.deepseek.com/v1";
constexpr std::string_view kRelayOrigin = "https://relay.example.com";

// A fixed npm failure, a command file that already exists, so that live_test puts the same
// question on each run.
constexpr std::string_view kDiagnosisSample =
    "失败工具: Claude Code CLI\n"
    "环境体检: node v22 已装, npm 已装\n"
    "安装日志尾部:\n"
    "npm error code EEXIST\n"
    "npm error path C:\\nodejs\\claude.cmd\n"
    "npm error EEXIST: file already exists\n"
    "npm error File exists: C:\\nodejs\\claude.cmd\n"
    "npm error Remove the existing file and try again, or run npm with --force";

constexpr std::string_view kImagePrompt = "a small red apple on white";
constexpr std::string_view kImageSize = "1024x1024";
constexpr std::string_view kImageModels[] = {"gpt-image-2", "seedream-4-0", "wanx2.1-t2i-turbo"};
constexpr std::string_view kEditPrompt = "把这个红色方块改成蓝色调";
constexpr std::string_view kEditModel = "gpt-image-2";
// A 64 × 64 PNG, 8-bit RGB, every pixel (220, 40, 40).
constexpr std::string_view kRedSquarePng =
    "iVBORw0KGgoAAAANSUhEUgAAAEAAAABACAIAAAAlC+aJAAAAeUlEQVR4nO3PQQkAMAzAwMqpfz0TMxF7HINABFzm7H7dcEEDWtCAFjSgBQ1oQQNa0IAWN"
    "KAFDWhBA1rQgBY0oAUNaEEDWtCAFjSgBQ1oQQNa0IAWNKAFDWhBA1rQgBY0oAUNaEEDWtCAFjSgBQ1oQQNa0IAWNKAFj13zk8EPp8weQAAAAABJRU5ErkJggg==";

// A variable counts when it is set, valid UTF-8 and not empty.
std::optional<std::string> present(const char* name) {
  auto v = env_var(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// Records are written with their members in declared order; the report wants
// every object in ascending key order.
json sorted(const ordered_json& record) { return json(record); }

json error_object(const std::string& text) { return json{{"error", text}}; }

// to_json is called only on success. The json(...) around it also puts the members of an ordered
// record in ascending key order, so callers need no sorted() here.
template <class T, class ToJson>
json value_or_error(const std::expected<T, std::string>& outcome, ToJson to_json) {
  return outcome ? json(to_json(*outcome)) : error_object(outcome.error());
}

json apply_outcome(const std::expected<ApplyResult, std::string>& outcome) {
  return value_or_error(outcome, apply_result_json);
}

json status_json(const DriverStatus& status) { return sorted(driver_status_json(status)); }

// Starts as an object so that a status without active tools gives {} and not null.
json active_map(const DriverStatus& status) {
  json map = json::object();
  for (const auto& [tool, provider] : status.active) map[tool] = provider;
  return map;
}

// A target missing from the map fails the check, while tools outside kSandboxTargets are ignored:
// three targets on the provider and hermes absent gives false.
bool all_targets_on(const std::map<std::string, std::string>& active, std::string_view provider) {
  for (const auto& tool : kSandboxTargets) {
    auto it = active.find(tool);
    if (it == active.end() || it->second != provider) return false;
  }
  return true;
}

// A member addressed by a JSON pointer equals the text; missing or not a text: false.
bool member_equals(const json& doc, const char* pointer, std::string_view expected) {
  // A malformed pointer throws when it is parsed. Caught here, it fails this one check and the run
  // goes on.
  try {
    const json::json_pointer ptr(pointer);
    if (!doc.contains(ptr)) return false;
    const json& v = doc.at(ptr);
    return v.is_string() && v.get<std::string>() == expected;
  } catch (const json::exception&) {
    return false;
  }
}

// Keeps a file that exists, and writes nothing when its existence cannot be determined. A second
// run in the same sandbox therefore starts from what the first one left.
void write_if_missing(const fs::path& path, std::string_view content) {
  std::error_code ec;
  if (fs::exists(path, ec) || ec) return;
  std::ofstream(path, std::ios::binary) << content;
}

// Gives the switch something to replace: Hermes starts on a provider other than kCloudPreset, in
// both its config and its .env. The folders come first because an ofstream does not create them.
void write_hermes_fixtures(const fs::path& home) {
  std::error_code ec;
  fs::create_directories(home / ".hermes", ec);
  write_if_missing(home / ".hermes" / "config.yaml",
                   fmt::format("model:\n  provider: deepseek\n  base_url: {}\n  default: deepseek-chat\n", kDeepSeekBase));
  write_if_missing(home / ".hermes" / ".env", fmt::format("OPENAI_API_KEY=bq-prev\nOPENAI_BASE_URL={}\n", kDeepSeekBase));
  fs::create_directories(home / "ClawX", ec);
}

// Applies the preset to the installed tools, then reads the files back and looks for the dummy key
// in them, so the file flags rest on what is on disk and not on the returned lists.
json apply_everywhere(const fs::path& home) {
  auto all = apply_to_installed_tools(std::string(kCloudPreset), std::string(kDummyKey), std::nullopt, std::nullopt);
  if (!all) return error_object(all.error());
  // A substring match: an entry counts as soon as the name occurs anywhere in it.
  auto mentions = [&](std::string_view name) {
    return std::any_of(all->configured.begin(), all->configured.end(),
                       [&](const std::string& entry) { return entry.find(name) != std::string::npos; });
  };
  // A missing or unparsable file reads as {}, where no pointer finds anything, so its flag comes
  // out false without an error.
  const json clawx = read_json_file_or_empty(home / "ClawX" / "clawx-providers.json");
  const json openclaw = read_json_file_or_empty(home / ".openclaw" / "openclaw.json");
  const fs::path agent = home / ".openclaw" / "agents" / "main" / "agent";
  const json models = read_json_file_or_empty(agent / "models.json");
  const json auth = read_json_file_or_empty(agent / "auth-profiles.json");
  return {
      {"configured", all->configured},
      {"skipped", all->skipped},
      {"hermes_included", mentions("Hermes")},
      {"clawx_included", mentions("ClawX")},
      {"clawx_needs_restart", all->clawx_needs_restart},
      {"clawx_file_ok", member_equals(clawx, "/defaultProvider", "kavio-zeplon") &&
                            member_equals(clawx, "/apiKeys/kavio-zeplon", kDummyKey) &&
                            member_equals(clawx, "/providerSecrets/kavio-zeplon/apiKey", kDummyKey)},
      {"openclaw_file_ok", member_equals(openclaw, "/models/providers/custom-kaviozep/apiKey", kDummyKey)},
      {"agent_models_ok", member_equals(models, "/providers/custom-kaviozep/apiKey", kDummyKey)},
      {"agent_auth_ok", member_equals(auth, "/profiles/custom-kaviozep:default/key", kDummyKey)},
  };
}

// The order is the test: fixtures, switch to the cloud preset, read the status, switch to
// official, read again. apply_everywhere runs last, in the returned list, so the sandbox ends on
// the cloud preset again if that call succeeds.
json sandbox_apply(const fs::path& home) {
  write_hermes_fixtures(home);
  auto first = apply_provider_to_tools(std::string(kCloudPreset), std::string(kDummyKey), std::nullopt, kSandboxTargets);
  // Must be read before the reset below, which overwrites what it reports.
  const DriverStatus after_cloud = read_driver_status();
  auto reset = apply_provider_to_tools("official", "-", std::nullopt, kSandboxTargets);
  const DriverStatus after_official = read_driver_status();
  // "ok" is judged from the two statuses read back, not from what the apply calls returned. Their
  // outcomes stand beside it to explain a failure.
  json roundtrip = {
      {"active_after_zeplon", active_map(after_cloud)},
      {"active_after_official", active_map(after_official)},
      {"hermes_model_after_official", text_or_null(after_official.hermes_model)},
      {"ok", all_targets_on(after_cloud.active, kCloudPreset) && all_targets_on(after_official.active, "official")},
      {"reset_result", apply_outcome(reset)},
  };
  return {
      {"apply", apply_outcome(first)},
      {"status_after", status_json(after_cloud)},
      {"switch_roundtrip", std::move(roundtrip)},
      {"apply_all_everywhere", apply_everywhere(home)},
  };
}

// No id is set here; the roundtrip goes on with the id that save_provider returns. The OpenAI base
// is the origin with /v1 appended, the Anthropic base the bare origin.
ProviderPreset relay_provider() {
  ProviderPreset p;
  p.name = "自检中转站";
  p.openai_base = fmt::format("{}/v1", kRelayOrigin);
  p.anthropic_base = std::string(kRelayOrigin);
  p.model = "gpt-4o";
  p.small_model = "gpt-4o-mini";
  p.codex_wire_api = "chat";
  p.api_key = "mv-transit-ex";
  return p;
}

// Fetches the list anew on each call, so it sees the save or delete just made. An empty id, left
// by a failed save, is not listed.
bool listed(const std::string& id) {
  if (id.empty()) return false;
  const auto list = list_providers();
  return std::any_of(list.begin(), list.end(), [&](const ProviderPreset& p) { return p.id == id; });
}

// Saves a provider, looks it up, deletes it and looks again. After a failed save the later steps
// still run with an empty id, and roundtrip_ok is false because in_list_after_add is.
json custom_provider_roundtrip() {
  auto saved = save_provider(relay_provider());
  const std::string id = saved ? saved->id : std::string();
  const bool in_list_after_add = listed(id);
  // True when the delete is refused: a built-in preset must not be removable through the user's
  // store.
  const bool reject_delete_builtin = !delete_user_provider(std::string(kCloudPreset));
  const bool deleted = delete_user_provider(id).has_value();
  const bool in_list_after_del = listed(id);
  return {
      {"saved", value_or_error(saved, provider_json)},
      {"in_list_after_add", in_list_after_add},
      {"reject_delete_builtin", reject_delete_builtin},
      {"deleted", deleted},
      {"in_list_after_del", in_list_after_del},
      {"roundtrip_ok", reject_delete_builtin && in_list_after_add && deleted && !in_list_after_del},
  };
}

// The report gets a shortened key and a yes or no for the recharge URL, not the URL itself, since
// that carries the key.
json device_key_report() {
  auto status = device_key_status();
  if (!status) return error_object(status.error());
  // With the "?" in the marker, the key has to be the first query parameter of the URL.
  const std::string top_up_marker = fmt::format("?key={}", kDeviceKeyPrefix);
  return {
      {"key_prefix", device_key_prefix(status->key)},
      {"charged", status->charged},
      {"balance", status->balance ? sorted(balance_json(*status->balance)) : json(nullptr)},
      {"recharge_url_ok", status->recharge_url.find(top_up_marker) != std::string::npos},
  };
}

// Sends real requests with the given key, which is why selfcheck calls it only when KAVIO_TEST_KEY
// is set. Each probe fills its own member, and a failed one does not hold up the next.
json live_test(const std::string& key) {
  json report;
  report["anthropic"] = sorted(test_result_json(test_provider_request(std::string(kCloudPreset), key, std::nullopt, "anthropic")));
  report["openai"] = sorted(test_result_json(test_provider_request(std::string(kCloudPreset), key, std::nullopt, "openai")));
  report["balance"] = value_or_error(query_cloud_balance(key), balance_json);
  report["ai_diagnose"] = value_or_error(ai_diagnose_request(key, std::string(kDiagnosisSample)), diagnosis_json);
  json probes = json::array();
  for (std::string_view model : kImageModels) {
    auto image = generate_image_with_fallback(key, std::string(kImagePrompt), std::string(model),
                                              std::string(kImageSize), std::nullopt);
    if (image) {
      // Only the presence of the data and the URL is noted, which keeps whole images out of the
      // report.
      probes.push_back({{"model", model}, {"ok", true}, {"has_b64", image->b64.has_value()}, {"has_url", image->url.has_value()}});
    } else {
      probes.push_back({{"model", model}, {"ok", false}, {"error", image.error()}});
    }
  }
  report["image_probe"] = std::move(probes);
  auto edit = edit_image_with_fallback(key, std::string(kEditPrompt), std::string(kEditModel), std::string(kImageSize),
                                       {std::string(kRedSquarePng)});
  if (edit) {
    // b64_len counts characters of base64 text, 4 for each 3 bytes of image, and is 0 when the
    // answer held no such text.
    report["image_edit_probe"] = {{"ok", true},
                                  {"has_b64", edit->b64.has_value()},
                                  {"b64_len", edit->b64 ? edit->b64->size() : 0},
                                  {"had_url", edit->url.has_value()}};
  } else {
    report["image_edit_probe"] = {{"ok", false}, {"error", edit.error()}};
  }
  return report;
}

// The sink refers to the local progress, which outlives the install call. A manifest error gives a
// failed result with 0 attempts and an empty log tail.
json install_test(const std::expected<Skill, std::string>& manifest, const std::string& tool_id) {
  ProgressLines progress;
  InstallToolResult result =
      manifest ? install_tool_from_manifest(*manifest, tool_id,
                                            [&](std::string_view phase, std::string_view line) { progress.add(phase, line); })
               : failed_install_result(tool_id, 0, manifest.error());
  return {{"result", sorted(install_result_to_json(result))}, {"log_tail", progress.tail(kLogTailLines)}};
}

json skill_report(const std::expected<Skill, std::string>& manifest) {
  if (!manifest) return error_object(manifest.error());
  json tools = json::array();
  for (const auto& [id, _] : manifest->tools) tools.push_back(id);  // a std::map: ascending
  return {{"source", manifest->source}, {"version", manifest->version}, {"tools", std::move(tools)}};
}

// Uses the device's own key, or an empty one when there is none, and runs without a sandbox too:
// it then changes the ClawX settings of the real home. The status is read after the apply, so it
// shows the model that took effect.
json clawx_apply_test(const std::string& model) {
  auto key = device_key();
  auto result = apply_provider_to_tools(std::string(kCloudPreset), key.value_or(""), model, {"clawx"});
  return {{"model", model}, {"result", apply_outcome(result)}, {"status_after", text_or_null(read_driver_status().clawx_model)}};
}

// Picks a few members out of the optimizer probe. If the probe failed, its result is just
// {"error": text}: ok is then false, score and version are null, and the text is passed on.
json airuntime(const json& optimizer) {
  auto at = [&](const char* pointer) {
    const json::json_pointer ptr(pointer);
    return optimizer.contains(ptr) ? optimizer.at(ptr) : json(nullptr);
  };
  // Accepts only a boolean true. A missing member or another type counts as not ok, where a plain
  // get<bool>() would throw on a text.
  auto ok = optimizer.find("ok");
  return {{"ok", ok != optimizer.end() && ok->is_boolean() && ok->get<bool>()},
          {"score", at("/report/score")},
          {"kvrt_version", at("/report/version")},
          {"error", at("/error")}};
}

// Moves every home rule into the sandbox for the rest of the process: the
// managed tools' files follow KAVIO_TEST_HOME already, and with HOME (and
// USERPROFILE) pointing there too the system's own folder (the provider
// store, the device record, the portable runtimes, the logs) and whatever an
// installed tool writes stay there as well, in this process and its children.
void enter_sandbox(const std::string& home) {
  env_set("HOME", home);
  env_set("USERPROFILE", home);
}

}  // namespace

// The text is built before the lock is taken, so the lock is held only for the append.
void ProgressLines::add(std::string_view phase, std::string_view line) {
  std::string text = fmt::format("[{}] {}", phase, line);
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(text));
}

std::vector<std::string> ProgressLines::tail(std::size_t n) const {
  std::lock_guard lock(mutex_);
  // The comparison keeps the unsigned subtraction from wrapping. With 30 lines and n = 25 the copy
  // starts at index 5; with 10 lines it starts at 0 and takes them all.
  const std::size_t from = lines_.size() > n ? lines_.size() - n : 0;
  return {lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.end()};
}

// Keeps at most 14 bytes and appends the ellipsis even to a shorter key: 20 characters give the
// first 14 and "…", an empty key gives "…" alone.
std::string device_key_prefix(std::string_view key) {
  return fmt::format("{}…", key.substr(0, std::min<std::size_t>(key.size(), 14)));
}

json probe_action(const std::string& action_id) {
  auto out = run_action(action_id, json::object());
  return out ? *out : error_object(out.error());
}

// Callers cannot tell a missing file from a broken one or from an empty object. Valid JSON of
// another type, such as a list, is returned as it is.
json read_json_file_or_empty(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return json::object();
  auto parsed = parse_json(*text);
  return parsed ? *parsed : json::object();
}

// The calls run in a deliberate sequence, while the order in which members are assigned to the
// report has no effect, since a json object sorts its keys.
int selfcheck(const fs::path& report_path) {
  const auto sandbox = present("KAVIO_TEST_HOME");
  if (sandbox) enter_sandbox(*sandbox);

  // Probed before the sandbox steps and the install, so it shows the state they started from.
  json detect = probe_action("runtime.stack.inspect");
  // Loaded once and handed to both install_test and skill_report, so the two speak of the same
  // manifest or the same error.
  const auto manifest = load_install_manifest();
  // Without a sandbox these two steps are left out: they would overwrite the user's own tool
  // settings and provider list.
  json sandbox_report = sandbox ? sandbox_apply(*sandbox) : json(nullptr);
  json custom_report = sandbox ? custom_provider_roundtrip() : json(nullptr);
  json device = device_key_report();
  const auto key = present("KAVIO_TEST_KEY");
  json live = key ? live_test(*key) : json(nullptr);
  const auto install_tool = present("KAVIO_TEST_INSTALL");
  // Stands before the probes below, which therefore run with the newly installed tool in place.
  json install = install_tool ? install_test(manifest, *install_tool) : json(nullptr);
  json codex = probe_action("runtime.codex.inspect");
  json hardware = probe_action("runtime.hardware.inspect");
  json ollama = probe_action("runtime.ollama.inspect");
  json toolbox = probe_action("runtime.toolbox.inspect");
  json optimizer = probe_action("runtime.optimizer.inspect");

  json report;
  report["app"] = "kavio-mini";
  report["version"] = kAppVersion;
  report["detect"] = std::move(detect);
  report["env_precheck"] = sorted(install_precheck());
  report["hardware"] = std::move(hardware);
  report["ollama"] = std::move(ollama);
  // A failed probe has no "items" and gives null here.
  report["toolbox"] = toolbox.contains("items") ? toolbox["items"] : json(nullptr);
  report["device_key"] = std::move(device);
  report["install_test"] = std::move(install);
  report["live_test"] = std::move(live);
  report["skill"] = skill_report(manifest);
  json providers = json::array();
  for (const auto& p : list_providers()) providers.push_back(p.id);
  report["providers"] = std::move(providers);
  // Comes after the sandbox steps and before clawx_apply_test, so the model set by that test is
  // not in it.
  report["live_driver_status"] = probe_action("runtime.driver.inspect");
  const auto clawx_model = present("KAVIO_TEST_CLAWX");
  report["clawx_apply_test"] = clawx_model ? clawx_apply_test(*clawx_model) : json(nullptr);
  report["sandbox_apply"] = std::move(sandbox_report);
  report["custom_provider_roundtrip"] = std::move(custom_report);
  report["codex_status"] = std::move(codex);
  report["airuntime"] = airuntime(optimizer);

  const std::string text = json_pretty(report);
  std::ofstream out(report_path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer and marks the stream on failure, so a full disk is noticed by the
  // test below. Testing before the close could miss it.
  out.close();
  return out ? 0 : 1;
}

// Without a path the report goes to kavio-selfcheck.json in the working directory.
int run_selfcheck_switch(const std::vector<std::string>& args) {
  // The argument after the switch is the report path, whatever it looks like.
  return selfcheck(switch_value(args, "--selfcheck").value_or("kavio-selfcheck.json"));
}

}  // namespace kavio
