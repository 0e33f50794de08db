#include "app/run_app.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "actions/actions.hpp"
#include "agent/launch_probe.hpp"
#include "app/action_cli.hpp"
#include "app/toolstack_probe.hpp"
#include "automation/automation.hpp"
#include "backup/backup.hpp"
#include "app/wiring.hpp"
#include "chat/selftest.hpp"
#include "app/desktop_app.hpp"
#include "cleanup/cleanup.hpp"
#include "diagnostics/diagnostics.hpp"
#include "host/app_handle.hpp"
#include "codex_proxy/codex_route.hpp"
#include "doc/doc.hpp"
#include "journal/journal.hpp"
#include "mcp_serve/mcp_serve.hpp"
#include "media/media.hpp"
#include "metrics/commands.hpp"
#include "miniapp/commands.hpp"
#include "identity/connectors.hpp"
#include "skills/builtin_skills.hpp"
#include "selfcheck/selfcheck.hpp"
#include "shell/shell.hpp"
#include "term/selftest.hpp"

namespace kavio {
namespace {

std::vector<std::string>& args_cell() {
  static std::vector<std::string> args;
  return args;
}

// Ends the process with its mode's status. Output is flushed first; static
// destructors are skipped on purpose, since worker threads of the actions may
// still be running and must not see their globals torn down under them.
[[noreturn]] void exit_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

// The action runtime's process-wide settings, in the order every mode makes them.
void make_action_settings(const char* surface) {
  install_action_log_sink(action_log_sink);
  install_journal_hook(journal_action_hook);
  set_surface(surface);
}

int webview2_check(const std::vector<std::string>&) {
  std::fputs("{\"installed\":true}\n", stdout);
  return 0;
}

using SelfTest = int (*)(const std::vector<std::string>& args);

struct SelfTestSwitch {
  const char* name;
  SelfTest run;  // nullptr while the subsystem it tests is not part of this build
};

// Tested in this order: with two switches on one command line the earlier row wins.
constexpr SelfTestSwitch kSelfTests[] = {
    {"--miniapp-test", [](const std::vector<std::string>&) { return miniapp_selftest(); }},
    {"--miniapp-ensure", [](const std::vector<std::string>&) { return miniapp_ensure_switch(); }},
    {"--miniapp-list", [](const std::vector<std::string>&) { return miniapp_list_switch(); }},
    {"--metrics-report", run_metrics_report_switch},
    {"--envfp", run_envfp_switch},
    {"--selfcheck", run_selfcheck_switch},
    {"--codex-route-test", [](const std::vector<std::string>&) { return run_codex_route_self_test(); }},
    {"--install-test-cjk", run_install_test_cjk_switch},
    {"--feedback-test", run_feedback_self_test},
    {"--assist-test", run_assist_self_test},
    {"--toolstack-probe", run_toolstack_probe},
    {"--term-test", run_term_test},
    {"--term-session-test", run_term_session_test},
    {"--agent-launch-test", run_agent_launch_self_test},
    {"--chat-test", run_chat_test},
    {"--webview2-check", webview2_check},
    {"--automation-test", run_automation_test},
    {"--clipora-test", run_clipora_self_test},
    {"--launch-test", run_launch_test},
    {"--mcp-test", [](const std::vector<std::string>&) { return run_mcp_self_test(); }},
    {"--cleanup-scan", run_cleanup_scan_test},
    {"--cleanup-run", run_cleanup_run_test},
    {"--video-test", run_video_self_test},
    {"--backup-test", run_backup_test},
    {"--office-pdf-test", office_pdf_self_test},
    {"--skillpack-test", run_skillpack_test},
    {"--skillpack-install-test", run_skillpack_install_test},
};

}  // namespace

const std::vector<std::string>& cli_args() { return args_cell(); }

bool has_allow_write_flag(const std::vector<std::string>& args) { return has_switch(args, "--allow-write"); }

void run_app(int argc, char** argv) {
  // A reader that goes away (a closed pipe) must give a write error, not kill us.
  std::signal(SIGPIPE, SIG_IGN);

  auto& args = args_cell();
  args.assign(argv, argv + argc);

  wire_modules();

  if (args.size() > 2 && args[1] == "mcp" && args[2] == "serve") {
    make_action_settings("mcp");
    serve_mcp(has_allow_write_flag(args));
    exit_process(0);
  }

  if (args.size() > 1 && args[1] == "action") {
    make_action_settings("cli");
    exit_process(run_action_cli(args));
  }

  for (const auto& test : kSelfTests) {
    if (!has_switch(args, test.name)) continue;
    if (!test.run) {
      std::fprintf(stderr, "[kavio] %s: not available in this build\n", test.name);
      exit_process(1);
    }
    exit_process(test.run(args));
  }

  exit_process(run_desktop_app(args));
}

}  // namespace kavio
