#pragma once
// Checks that `claude` and `codex` resolve to real programs that take a
// two-line argument whole (a batch-file wrapper would cut it): each is started
// once with such an argument and killed at once.
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kavio {

// One result per tool, claude first: program, resolved, via, found,
// multiline_ok, error (null on success). Never fails.
nlohmann::json launch_probe();
nlohmann::json probe_one_tool(const std::string& name);

// The `--agent-launch-test` report for `results`; the exit code.
int print_launch_report(const nlohmann::json& results, std::FILE* out, std::FILE* err);
int run_agent_launch_self_test(const std::vector<std::string>& args);

}  // namespace kavio
