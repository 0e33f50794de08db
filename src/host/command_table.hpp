#pragma once
// The fixed table of the page's 199 command names: each name's kind (answered
// inline on the serial command thread, or as a task on the runtime's workers),
// the one module that holds its body, and the arguments the page passes.
// register_command checks the owner, so a module can only answer its own
// names; CommandArgs checks every read against the arguments, and the page's
// typed wrappers (kavio-command-schema) are written from them.
#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavio {

enum class CommandKind { Sync, Async };

struct CommandEntry {
  std::string_view name;
  CommandKind kind;
  std::string_view owner;  // the module that holds the body (its folder under src/)
  // The arguments as the page passes them, e.g. "providerId: string, targets?: string[]";
  // the rules are beside the table in command_table.cpp.
  std::string_view args;
};

// What an argument holds on the wire.
enum class ArgType {
  String,      // "string"
  Boolean,     // "boolean"
  Integer,     // "integer": a whole number (ids, counts, ports, milliseconds)
  Number,      // "number": any number
  Json,        // "json": any JSON value (records, objects)
  StringList,  // "string[]"
  Bytes,       // "bytes": an array of byte values 0 to 255
  Channel,     // "channel": a streaming channel the page passes (onEvent, onData)
};

struct CommandArg {
  std::string_view name;  // the camelCase key of the page's argument object
  ArgType type;
  bool optional;  // may be absent or null
};

inline constexpr std::size_t kCommandCount = 199;
// In comparison order.
const std::array<CommandEntry, kCommandCount>& command_table();
// The table position of a name: exact, case-sensitive, first match.
std::optional<std::size_t> find_command(std::string_view name);

// The declared arguments of the command at `index`, in declaration order. The
// whole table is read once, on first use; a declaration that does not follow
// the rules is a programming error and panics, naming its command.
const std::vector<CommandArg>& command_args(std::size_t index);
// The argument named `key` among the command's declared ones.
const CommandArg* find_command_arg(std::size_t index, std::string_view key);

// Reads one declaration; the reason when it does not follow the rules.
std::expected<std::vector<CommandArg>, std::string> parse_command_args(std::string_view declaration);
// The declaration's word for a type ("string", "string[]"…).
std::string_view arg_type_name(ArgType type);

}  // namespace kavio
