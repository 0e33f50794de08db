#pragma once
// How the command-line agents are started: finding the program, their exact
// argument lists, the runtime rules given to the model, the child's
// environment and the `command` event that shows the page what runs.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/process.hpp"

namespace kavio {

struct ResolvedProgram {
  std::string program;
  std::vector<std::string> leading_args;  // always empty on this platform
};

// The rules every headless turn gets ahead of the user's own system text.
extern const std::string_view HEADLESS_RULES;
inline constexpr std::string_view kPromptSeparator = "\n\n---\n\n";

// The first existing `name` in the tool folders (portable Node.js folder
// first), else the bare name for the system's own search at start.
ResolvedProgram resolve_cli_program(const std::string& name);
Command new_command_with_args(const ResolvedProgram& program);

using EnvPairs = std::vector<std::pair<std::string, std::string>>;
// The seven provider variables pointing both tools at the maker's cloud.
EnvPairs provider_env_for_cli(const std::string& device_key);
void set_child_env_var(Command& command, const std::string& name, const std::string& value);

// The prompt has no line break and at most 200 characters.
bool prompt_fits_argv(std::string_view prompt);

// Display text for a command line (not for a shell to run).
namespace cli_display {
std::string shell_quote(std::string_view argument);
std::string shell_join(std::string_view program, const std::vector<std::string>& arguments);
}  // namespace cli_display

std::vector<std::string> concat_display_args(const std::vector<std::string>& leading,
                                             const std::vector<std::string>& arguments);
nlohmann::json build_command_event(const std::string& display_program,
                                   const std::vector<std::string>& display_args,
                                   const std::string& teach_program, const std::vector<std::string>& teach_args,
                                   bool prompt_inlined);

// Text present and not only white space.
bool has_text(const std::optional<std::string>& text);

struct CliArgs {
  std::vector<std::string> args;        // what the child gets
  std::vector<std::string> teach_args;  // the interactive line that continues the conversation
};
// The Claude Code and Codex argument lists for one turn; `session` is the
// stored session (thread) id to resume.
CliArgs claude_cli_args(const std::string& prompt, const std::optional<std::string>& model,
                        const std::optional<std::string>& system, const std::optional<std::string>& session);
CliArgs codex_cli_args(const std::string& prompt, const std::optional<std::string>& model,
                       const std::optional<std::string>& system, const std::optional<std::string>& session);

}  // namespace kavio
