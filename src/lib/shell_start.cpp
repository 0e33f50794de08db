/*
 * Joins the HOME folder with a file name chosen from SHELL, without looking whether that file
 * exists; an empty HOME counts as unset.
 */
#include "lib/shell_start.hpp"

#include "lib/home.hpp"

namespace kavio {

std::optional<std::filesystem::path> shell_start_file() {
  auto home = env_var("HOME");
  if (!home || home->empty()) return std::nullopt;
  const std::string shell = std::filesystem::path(env_var("SHELL").value_or("")).filename().string();
  const char* name = shell == "zsh" ? ".zshrc" : shell == "bash" ? ".bashrc" : ".profile";
  return std::filesystem::path(*home) / name;
}

}  // namespace kavio
