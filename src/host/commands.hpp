#pragma once
// The page contract for command bodies. Each of the page's 199 command names
// (command_table.cpp) has exactly one body, registered under that name by the
// module the table names as its owner. The body of `apply_provider` is the
// function `cmd_apply_provider`; where several commands share code, the
// registration hands the call on in a one-statement lambda (or a call that
// makes the shared body from the command's values). So "which code answers
// `apply_provider`?" is one search away; ModuleLayers checks the names. A name
// whose body is not registered answers with command_unavailable_text.
//
// A body reads its own arguments through CommandArgs, which gives the exact
// texts pages already know for missing and mistyped arguments. Synchronous
// bodies run on the serial command thread; asynchronous ones on the runtime's
// workers, and they move anything that blocks to the blocking pool
// (await_blocking).
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json_fwd.hpp>

#include "host/app_handle.hpp"
#include "host/command_table.hpp"
#include "lib/runtime.hpp"
#include "lib/set_aside.hpp"
#include "platform/desktop.hpp"

namespace kavio {

// A reply keeps the member order it was built with: records the page reads in
// their declared order (ordered_json), plain objects (json) sorted.
using CommandReply = std::expected<ordered_json, std::string>;

class CommandArgs {
 public:
  // The arguments of `command` (a name of the table holds them to its declared
  // arguments, see below; any other name reads without a declaration).
  CommandArgs(std::string command, std::shared_ptr<const json> args, std::optional<std::string> bytes,
              std::function<Channel(std::uint64_t id)> open_channel);
  // The members of an object nested in one of `command`'s arguments: the same
  // texts, naming `command`, but the command's declaration covers only its own
  // argument object, so it is not applied here.
  static CommandArgs nested(std::string command, std::shared_ptr<const json> members);

  // A required argument: "command {} missing required key {}" when absent,
  // "invalid args `{}` for command `{}`: {}" when it cannot be read as T.
  // T: std::string, bool, std::int64_t, std::uint64_t, std::int32_t,
  // std::uint32_t, std::uint16_t, double, json, std::vector<std::string>,
  // std::vector<std::uint8_t>, Channel.
  //
  // A read the command's declaration (command_table.cpp) does not allow fails
  // whatever the page sent, as the programming error it is, with "command `{}`
  // reads argument `{}`, which its declaration lacks" or "command `{}` reads
  // argument `{}` as {}, but it is declared {}". Allowed: a string as
  // std::string, a boolean as bool, an integer as any of the integer types or
  // double, a number as double, string[] as std::vector<std::string>, bytes as
  // std::vector<std::uint8_t>, a channel as Channel; json reads any of them.
  template <class T>
  std::expected<T, std::string> get(std::string_view key) const;
  // An optional argument: absent or null reads as nothing.
  template <class T>
  std::expected<std::optional<T>, std::string> get_optional(std::string_view key) const;
  // A streaming channel the page passed under `key` (onEvent, onData):
  // get<Channel>(key).
  std::expected<Channel, std::string> channel(std::string_view key) const;

  const std::string& command() const { return command_; }
  // The raw byte payload a page may send instead of an argument object.
  const std::optional<std::string>& bytes_payload() const { return bytes_; }

 private:
  template <class T>
  std::expected<void, std::string> check_declared(std::string_view key) const;
  std::expected<const json*, std::string> lookup(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view description) const;

  std::string command_;
  std::shared_ptr<const json> args_;
  std::optional<std::string> bytes_;
  std::function<Channel(std::uint64_t)> open_channel_;
  // The command's place in the table, when its declaration applies.
  std::optional<std::size_t> declared_;
};

struct DeferredReply;

struct CommandCall {
  std::string name;
  std::string label;  // the calling window
  CommandArgs args;
  AppHandle app;
  // Set by the dispatcher for synchronous commands (see answer_later).
  std::shared_ptr<DeferredReply> deferred = nullptr;

  // For a synchronous body whose work waits on the network or a child: `job`
  // runs on the blocking pool and its reply answers the page, while the serial
  // command thread goes on with the next command at once. The body returns
  // what this returns. Such a reply may come after those of later commands, so
  // only commands whose order nothing relies on use it. Without a dispatcher
  // (a test calling a body) the job runs at once.
  CommandReply answer_later(std::function<CommandReply()> job) const;
};

using CommandBody = std::function<CommandReply(const CommandCall& call)>;

// Registers the body of a name of the command table for the module `owner`
// (its folder name under src/). A name outside the table, a name the table
// gives another module, or a second body for one name is a programming error
// and panics.
void register_command(std::string_view owner, std::string_view name, CommandBody body);
// Puts `body` behind a name of the table and gives back the body it replaces;
// for tests that answer a name with a body of their own, or take a body away
// (an empty body) to see the unavailable reply.
CommandBody exchange_command_body(std::string_view name, CommandBody body);
// A JSON value as argument errors name it ("null", "string", "map"…): a
// string by its kind only, never its text, since an argument may hold a key.
std::string describe_json_value(const json& value);

// The reply of a command whose module is not part of this build yet.
std::string command_unavailable_text(std::string_view name);

// Runs blocking work on the blocking pool and waits for it; the waiting
// worker gives its place in the pool up meanwhile (lib/runtime.hpp), so slow
// commands never hold up quick ones. A job that fails instead of returning
// gives `failure_template` ("升级任务异常: {}") filled with the failure's
// description. A store the job sets aside counts as the command's: the job
// reports to the command's collector (lib/set_aside.hpp).
template <class F>
CommandReply await_blocking(F&& job, std::string_view failure_template) {
  try {
    return await_future(spawn_blocking(
        [collector = current_set_aside_collector(), job = std::forward<F>(job)]() mutable {
          SetAsideBinding bound(collector);
          return job();
        }));
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format(fmt::runtime(failure_template), e.what()));
  }
}

// One member of an action's reply as a command's reply: a copy of
// result[key] when `result` is an object holding `key` (null included), else
// `default_value`.
json action_result_field(json result, std::string_view key, json default_value);

// The broadcast event that tells the pages of a store set aside because it
// could not be read; its payload is set_aside_notice_json. The dispatcher
// sends each notice once, when a command has answered (notices reported
// outside any command wait for the next one), and a command whose reply is an
// object and that set a store aside itself also answers with the member
// "warning" (set_aside_warning). News at start-up (report_start_notice) takes
// the same road; its `told` runs once it has been sent.
inline constexpr std::string_view kStoreSetAsideEvent = "kavio:store_set_aside";
// {"at": epoch ms, "kept", "path": the kept file's full path, "store",
//  "tone": "warning", "done" or "failed", "warning": the text}
json set_aside_notice_json(const SetAsideNotice& notice);

inline constexpr std::string_view kMiniappForbiddenText =
    "forbidden: 小程序不得直接调用宿主命令，请走 kavio:// 桥";

// The framework's one command handler. Refuses every command from a mini-app
// window (label beginning "miniapp-"), else hands the request to the dispatcher.
bool guard_host_commands(const AppHandle& app, CommandRequest& request);
// Finds the name in the table: false when it is not there. A synchronous body
// runs at once on the calling thread and has answered on return; an
// asynchronous one becomes a detached task on the worker pool.
bool dispatch_command(const AppHandle& app, CommandRequest& request);

}  // namespace kavio
