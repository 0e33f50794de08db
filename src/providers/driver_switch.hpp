#pragma once
// The driver switch: points the selected AI tools at one model provider (or,
// for `official`, takes this system's entries out again) and records the
// provider per tool in active-drivers.json.
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/file_lock.hpp"
#include "providers/config_write.hpp"
#include "providers/presets.hpp"

namespace kavio {

// Something a switch tells beside a tool's result, as a kind that a page
// words in its own language, with the Chinese sentence (which the tool's
// result text also carries, after " · "):
// - "not_restored" (warning): values of the user's that an official restore
//   took this system's entries out of but could not give back;
// - "openclaw_not_written" (warning): an OpenClaw folder a ClawX switch
//   could not update (ClawX's own file was written);
// - "openclaw_not_restored" (warning): an OpenClaw file a ClawX restore
//   could not give back;
// - "codex_via_proxy": Codex reaches a chat-only provider through the local
//   proxy;
// - "codex_route_on": the Codex cheap route was switched on.
struct SwitchNote {
  std::string kind;
  std::string text;
  bool warning = false;  // something is not as the user would have it
  bool operator==(const SwitchNote&) const = default;
};

// One requested tool's answer: done (written or restored) with its done text
// and notes, or skipped (the tool's command is missing: nothing written).
struct ToolAnswer {
  bool done = true;
  std::string text;
  std::vector<SwitchNote> notes;
  // The result text: the done text, then each note after " · ".
  std::string joined() const;
};

// One result text per managed tool; absent when the tool was not requested or
// was skipped. `answers` holds the same per requested target, its notes
// apart, for a page that shows each as it is.
struct ApplyResult {
  std::optional<std::string> claude;
  std::optional<std::string> codex;
  std::optional<std::string> clawx;
  std::optional<std::string> hermes;
  std::optional<std::string> qwen;
  std::optional<std::string> crush;
  std::optional<std::string> opencode;
  std::optional<std::string> pi;
  std::map<std::string, ToolAnswer> answers;
};

// A note as a page reads it: {"kind", "text", "warning"}.
nlohmann::json switch_note_json(const SwitchNote& note);

// One change of the tools' configurations at a time (a switch, apply-everywhere,
// the Codex route), in this process and across processes
// (~/.kavio/driver-switch.lock): a switch that puts its writes back must not
// undo another's, and two edits of one file must not build on the same
// record. The lock goes with the DriverChange. Not re-entrant: a caller that
// may run inside a change of its own thread asks driver_change_held() first.
class DriverChange {
 public:
  explicit DriverChange(StoreChange held);
  DriverChange(DriverChange&& other) noexcept;
  DriverChange& operator=(DriverChange&&) = delete;
  DriverChange(const DriverChange&) = delete;
  DriverChange& operator=(const DriverChange&) = delete;
  ~DriverChange();

 private:
  std::optional<StoreChange> held_;  // nothing once moved from
};
std::expected<DriverChange, std::string> begin_driver_change();
// Whether this thread holds a DriverChange now.
bool driver_change_held();

// All eight members, null when absent.
nlohmann::json apply_result_json(const ApplyResult& result);
// Per requested target: {"tool" (its name), "outcome" ("done" or "skipped"),
// "text" (the done text, or why it was skipped), "notes" (switch_note_json)}.
nlohmann::json apply_answers_json(const ApplyResult& result);

// Writes (or restores) each target in order, all or nothing: every target is
// checked first (its name, that the provider fits it, that Codex's proxy can
// start) and a failure there writes nothing; a write that fails part-way puts
// back what this call wrote before it, and the error then says what was
// undone (or, should that fail, which tools stay changed). active-drivers.json
// records the targets once all of them were written. One switch runs at a
// time, also across processes. The key is used unchanged.
std::expected<ApplyResult, std::string> apply_provider_to_tools(const std::string& provider_id,
                                                                const std::string& api_key,
                                                                const std::optional<std::string>& model,
                                                                const std::vector<std::string>& targets);

// After an official restore of one target ("claude", "codex", "hermes",
// "clawx", …): this system's backups beside that tool's files go (first and
// timestamped backups, no-original markers, and abandoned temporaries of
// these), since the files are the user's own again. The Codex route's kept
// copies stay: they may be the last copy of an earlier file of the user's.
RemovedBackups remove_official_backups(const std::string& target);

// The Codex cheap route's automatic start after a cloud provider was applied:
// a note when it switched the route on. The route module puts its function
// here at start-up; until then nothing is started.
using CodexRouteStarter =
    std::function<std::optional<std::string>(const std::string& provider_id, const std::optional<std::string>& model)>;
void set_codex_route_starter(CodexRouteStarter starter);
std::optional<std::string> start_codex_route_if_wanted(const std::string& provider_id,
                                                       const std::optional<std::string>& model);

// Codex no longer speaks the chat-completions wire: a provider that offers only
// that reaches Codex through the local proxy of the Codex route (kind
// "custom" with the provider's endpoint, key and model). The route module puts
// its function here at start-up; until then such a switch is refused.
struct CodexChatProvider {
  std::string name;
  std::string base_url;
  std::string api_key;
  std::string model;
};
using CodexChatRouter = std::function<std::expected<void, std::string>(const CodexChatProvider&)>;
void set_codex_chat_router(CodexChatRouter router);
// Every proxy the route left running is ended (an official restore of Codex
// takes the route's block out); nothing until the route module is wired. Its
// error (a proxy that would not end) fails the restore.
using CodexProxyStopper = std::function<std::expected<void, std::string>()>;
void set_codex_proxy_stopper(CodexProxyStopper stopper);
// Before a switch writes anything: whether the local proxy could start (node
// is there, the port is free or held by this system's own proxy). Nothing is
// checked until the route module is wired.
using CodexRouteChecker = std::function<std::expected<void, std::string>()>;
void set_codex_route_checker(CodexRouteChecker checker);
// After a switch put Codex's files back, or pointed Codex at a provider of
// its own wire (off the route): the proxy made to match them again (started
// with the token config.toml names, or ended, its port freed).
using CodexProxySettler = std::function<void()>;
void set_codex_proxy_settler(CodexProxySettler settler);

// What a switch of Codex to `preset` needs, checked before anything is written.
std::expected<void, std::string> check_provider_for_codex(const ProviderPreset& preset, const std::string& api_key,
                                                          const std::optional<std::string>& model);

// Points Codex at `preset`: the writer for a responses provider, the local
// proxy for a chat-completions one. The reply is the switch's answer.
std::expected<ToolAnswer, std::string> apply_provider_to_codex(const ProviderPreset& preset,
                                                                const std::string& api_key,
                                                                const std::optional<std::string>& model);

// Where a blank key is filled from: this device's key for the maker's cloud.
using DeviceKeySource = std::function<std::expected<std::string, std::string>()>;

// The provider, key and model of an apply action's input (members of the wrong
// type count as absent). A blank key is replaced by the device key.
struct ApplyInput {
  std::string provider_id;
  std::string api_key;
  std::optional<std::string> model;
};
std::expected<ApplyInput, std::string> read_apply_input(const nlohmann::json& input,
                                                        const std::string& default_provider,
                                                        const DeviceKeySource& device_key_source);

// runtime.driver.apply, with driver_state_version as its state version.
void bind_driver_switch_actions();

}  // namespace kavio
