#include "app/action_cli.hpp"

#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "actions/registry_doc.hpp"
#include "app/run_app.hpp"
#include "host/app_handle.hpp"
#include "journal/support.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"

namespace kavio {
namespace {

constexpr const char* kUsageError = "invalid_input: use action list|describe|manifest|run|bundle|conformance|bindings";

// Progress of a long action: one whole line per write, so lines from threads of
// the action never interleave.
void cli_progress_sink(const std::string& line) {
  (void)write_all(STDERR_FILENO, "[progress] " + line + "\n");
}

int finish(const ActionResult& result) {
  if (result) {
    // The writer replaces invalid UTF-8 instead of failing, so there is always a text.
    std::string text = json_compact(*result);
    std::fflush(stdout);
    (void)write_all(STDOUT_FILENO, text + "\n");
    return 0;
  }
  json doc = {{"error", action_error_json(classify_action_error(result.error()))}, {"ok", false}};
  (void)write_all(STDERR_FILENO, json_compact(doc) + "\n");
  return 2;
}

ActionResult list_specs() {
  json out = json::array();
  for (const auto& spec : list_action_specs()) out.push_back(action_spec_json(spec));
  return out;
}

ActionResult describe(const std::vector<std::string>& args) {
  if (args.size() < 4) return std::unexpected("invalid_input: action id required");
  for (const auto& spec : list_action_specs()) {
    if (spec.id == args[3]) return action_spec_json(spec);
  }
  return std::unexpected("unknown_action: " + args[3]);
}

// The system's own reason, without the path that read_file puts in front.
std::string system_reason(const std::string& error) {
  auto cut = error.rfind(": ");
  return cut == std::string::npos ? error : error.substr(cut + 2);
}

ActionResult run(const std::vector<std::string>& args) {
  std::optional<std::string> text;
  if (has_switch(args, "--input-file")) {
    auto path = switch_value(args, "--input-file");
    if (!path) return std::unexpected("invalid_input: --input-file 后面要跟路径");
    auto content = read_file(*path);
    if (!content) {
      return std::unexpected(fmt::format("invalid_input: 读不到 {}: {}", *path, system_reason(content.error())));
    }
    if (!is_valid_utf8(*content)) {
      return std::unexpected(fmt::format("invalid_input: 读不到 {}: stream did not contain valid UTF-8", *path));
    }
    text = std::move(*content);
  } else if (auto value = switch_value(args, "--input")) {
    text = std::move(*value);
  }

  json input = json::object();
  if (text) {
    auto parsed = parse_json(*text);
    if (!parsed) return std::unexpected("invalid_input: 入参不是合法 JSON: " + parsed.error());
    input = std::move(*parsed);
  }
  if (args.size() < 4) return std::unexpected("invalid_input: action id required");
  if (has_switch(args, "--yes") && input.is_object()) {
    // Only an action that asks for the user's yes takes it; any other refuses
    // an input member it does not know.
    for (const auto& spec : list_action_specs()) {
      if (spec.id != args[3]) continue;
      if (action_takes_confirm(spec)) input["confirm"] = true;
      break;
    }
  }
  return run_action_with_progress(args[3], std::move(input), cli_progress_sink);
}

}  // namespace

int run_action_cli(const std::vector<std::string>& args) {
  std::string sub = args.size() > 2 ? args[2] : std::string();
  if (sub == "list") return finish(list_specs());
  if (sub == "describe") return finish(describe(args));
  if (sub == "manifest") return finish(export_action_registry());
  if (sub == "recipes") return finish(recipes_json());
  if (sub == "bundle") return action_bundle_main(args);
  if (sub == "conformance") return action_conformance_main(args);
  if (sub == "bindings") return action_bindings_main(args);
  if (sub == "run") return finish(run(args));
  return finish(std::unexpected(kUsageError));
}

}  // namespace kavio
