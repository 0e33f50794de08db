#pragma once
// The user's shell start file: the one file the system appends its PATH lines
// to and later finds them in again (adding a runtime folder, removing the
// system's footprint, the environment optimiser).
#include <filesystem>
#include <optional>
#include <string_view>

namespace kavio {

// The comment line written right above each PATH line the system adds, so the
// lines can be recognised and taken out again.
inline constexpr std::string_view kShellPathComment = "# Kavio 便携 Node";

// From SHELL's program name: zsh → ~/.zshrc, bash → ~/.bashrc, anything else
// (or SHELL unset) → ~/.profile, with ~ the folder in HOME. Nothing when HOME
// is not set.
std::optional<std::filesystem::path> shell_start_file();

}  // namespace kavio
