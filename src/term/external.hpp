#pragma once
// The system's own terminal window in a chosen folder, prepared like an in-app
// session, and the wait for a local port.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "term/terminal_env.hpp"

namespace kavio {

// The start script of an external terminal. Every value is quoted for the
// shell, so a folder or PATH holding quotes, "$(…)" or spaces is taken as
// it is and never runs anything.
struct ExternalTerminalScript {
  std::string path_value;        // augmented_path
  std::string openclaw_home;
  std::string folder;            // the working folder
  std::string shell;             // the shell the window ends in (SHELL)
  std::optional<std::string> start_command;  // already checked by check_initial_command
  // How that shell starts (login_shell_start): its variables are exported
  // after the start command has run, right before it.
  LoginShellStart shell_start{{"-il"}, {}};
};
std::string external_terminal_script_text(const ExternalTerminalScript& script);

// Writes the start script into the temporary folder and opens a terminal
// window running it. Errors: "不允许的命令：{}", "写终端启动脚本失败: {}",
// "启动独立终端失败: {}".
std::expected<void, std::string> open_external_terminal(const std::optional<std::string>& cmd,
                                                        const std::optional<std::string>& cwd);

// Whether 127.0.0.1:port accepts a connection before timeout passes; one
// attempt is always made.
bool wait_port_loop(std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace kavio
