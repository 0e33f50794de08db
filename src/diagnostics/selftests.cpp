/*
 * Two command-line self-tests that print their outcome and return it as an exit status, 0 for
 * success. One runs the diagnostics action and looks for two expected headings in its text, the
 * other reports what the remote-assistance call answers.
 */
#include <cstdio>

#include "actions/actions.hpp"
#include "diagnostics/diagnostics.hpp"

namespace kavio {

int run_feedback_self_test(const std::vector<std::string>&) {
  auto result = run_action("runtime.diagnostics.collect", json::object());
  std::string text;
  // A failed action or a missing text member leaves the string empty, so only a newline is printed
  // and the status is 1.
  if (result && result->is_object() && result->contains("text") && (*result)["text"].is_string())
    text = (*result)["text"].get<std::string>();
  std::fputs((text + "\n").c_str(), stdout);
  return text.find("AI进程取证") != std::string::npos && text.find("版本:") != std::string::npos ? 0 : 1;
}

int run_assist_self_test(const std::vector<std::string>&) {
  auto started = remote_assist_unsupported();
  if (started) {
    std::fputs("[assist] 已启动\n", stdout);
    return 0;
  }
  std::fprintf(stderr, "[assist] 失败: %s\n", started.error().c_str());
  return 1;
}

}  // namespace kavio
