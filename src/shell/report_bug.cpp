#include "lib/try.hpp"
#include "shell/detail.hpp"

#include <nlohmann/json.hpp>

#include "crashlog/crashlog.hpp"
#include "lib/redact.hpp"

namespace kavio {

namespace {

CommandReply cmd_report_bug(const CommandCall& call) {
  auto kind = call.args.get<std::string>("kind");
  KAVIO_TRY_CHECK(kind);
  auto summary = call.args.get<std::string>("summary");
  KAVIO_TRY_CHECK(summary);
  auto detail = call.args.get<std::string>("detail");
  KAVIO_TRY_CHECK(detail);
  record_bug_report(*kind, *summary, *detail);
  // The record keeps a cut detail; the report gets all of it. Both redacted:
  // a page's error text may quote a key the user pasted.
  if (auto report = crash_reporter().report_error) report(redact_text(*kind), redact_text(*summary), redact_text(*detail));
  return json();
}

}  // namespace

namespace shell_detail {

void add_report_bug_command(BodyList& out) { out.emplace_back("report_bug", cmd_report_bug); }

}  // namespace shell_detail

}  // namespace kavio
