#include "app/shell_commands.hpp"

#include <nlohmann/json.hpp>

#include "crashlog/crashlog.hpp"

namespace kavio {

CommandReply cmd_report_bug(const CommandCall& call) {
  auto kind = call.args.get<std::string>("kind");
  if (!kind) return std::unexpected(kind.error());
  auto summary = call.args.get<std::string>("summary");
  if (!summary) return std::unexpected(summary.error());
  auto detail = call.args.get<std::string>("detail");
  if (!detail) return std::unexpected(detail.error());
  record_bug_report(*kind, *summary, *detail);
  // The record keeps a cut detail; the report gets all of it.
  if (auto report = crash_reporter().report_error) report(*kind, *summary, *detail);
  return json();
}

void register_shell_commands() { register_command("report_bug", cmd_report_bug); }

}  // namespace kavio
