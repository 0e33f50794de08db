#pragma once
// The fixed table of the page's 198 command names: each name's kind (answered
// inline on the serial command thread, or as a task on the runtime's workers)
// and the one module that holds its body. register_command checks the owner,
// so a module can only answer its own names.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>


namespace kavio {

enum class CommandKind { Sync, Async };

struct CommandEntry {
  std::string_view name;
  CommandKind kind;
  std::string_view owner;  // the module that holds the body (its folder under src/)
};

inline constexpr std::size_t kCommandCount = 198;
// In comparison order.
const std::array<CommandEntry, kCommandCount>& command_table();
// The table position of a name: exact, case-sensitive, first match.
std::optional<std::size_t> find_command(std::string_view name);

}  // namespace kavio
