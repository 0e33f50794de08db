#pragma once
// The local Ollama engine: where its program is, whether it is installed and
// serving and which models it has, and importing a GGUF model file the user
// already has under a name of their choice. The engine itself is installed by
// the user from its maker's site.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"

namespace kavio {

struct OllamaStatus {
  bool installed = false;
  bool serving = false;
  std::optional<std::string> version;
  std::vector<std::string> models;
  bool ready = false;
  std::vector<std::string> blockers;  // empty or one sentence
};

// The engine's site offers the build for this system; the hint names it.
inline constexpr std::string_view kInstallOllamaHint = "当前平台请到板块里点「打开官网」下载 Ollama（Linux 版）安装。";

// The ollama program: /usr/local/bin/ollama, /opt/homebrew/bin/ollama, then
// the tool folders in their order, then the PATH children get. Every later
// run uses exactly the path found here.
std::optional<std::filesystem::path> find_ollama();

// Runs the found program with the arguments (this process's environment,
// empty standard input) and gives its standard output (invalid UTF-8
// replaced); nothing when there is no program or it cannot be started, or,
// with a limit, when it is still running then. The exit code is not looked at.
std::optional<std::string> run_ollama(const std::vector<std::string>& args,
                                      std::optional<std::chrono::milliseconds> limit = std::nullopt);

// The model names of `ollama list` output: the first word of every line after
// the header.
std::vector<std::string> parse_ollama_list(std::string_view listing);

OllamaStatus inspect_ollama_status();
// Keys in the declared order.
ordered_json ollama_status_json(const OllamaStatus& status);

// 1 to 64 bytes of ASCII letters, digits, "-", "_", "." and ":".
bool valid_ollama_model_name(std::string_view name);

// Imports the GGUF file at `path` as the model `name`: writes
// ~/.kavio/ollama/Modelfile-{name} and runs `ollama create`. The reply is the
// success sentence; errors are the user-facing texts.
std::expected<std::string, std::string> import_gguf_model(const std::string& path, const std::string& name);

// Binds runtime.ollama.inspect.
void bind_ollama_action();

}  // namespace kavio
