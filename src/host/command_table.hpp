#pragma once
// The command surface of the desktop application: the mini-app guard around
// the dispatcher, and the fixed table of the 198 command names.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "app/app_handle.hpp"
#include "platform/desktop.hpp"

namespace kavio {

enum class CommandKind { Sync, Async };

struct CommandEntry {
  std::string_view name;
  CommandKind kind;
  std::string_view owner;  // the module that holds the body
};

inline constexpr std::size_t kCommandCount = 198;
// In comparison order.
const std::array<CommandEntry, kCommandCount>& command_table();
// The table position of a name: exact, case-sensitive, first match.
std::optional<std::size_t> find_command(std::string_view name);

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
