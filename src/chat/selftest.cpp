/*
 * Runs a single chat turn from the command line and streams its events to stdout. run_chat_test
 * picks the arguments apart, chat_selftest fetches the device key and builds the system and user
 * messages, and run_chat_turn reports back through print_chat_test_event.
 */
#include "chat/selftest.hpp"

#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "device/device.hpp"

namespace kavio {
namespace {

constexpr std::string_view kDefaultSystem =
    "你是 Kavio 助手。用户想画图调 generate_image；有工作文件夹时：看用 list_dir/read_file，新建/整体覆盖用 "
    "write_file，局部改用 edit_file（查找替换、更省更安全），跑命令用 run_command。能动手就动手，别只描述。";

// A missing or non-string field reads as empty, so the printing code needs no checks of its own.
std::string text_of(const ChatEvent& event, const char* key) {
  auto it = event.find(key);
  return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Flushed each time so that partial reply text shows as it arrives, even without a newline.
  std::fflush(stdout);
}

std::string debug_quoted(const std::string& text) {
  std::string q = "\"";
  for (char c : text) {
    // Only quotes and backslashes are escaped: a"b prints as "a\"b", while a newline passes
    // through unchanged.
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

}  // namespace

void print_chat_test_event(const ChatEvent& event) {
  if (!event.is_object()) return;
  const std::string kind = text_of(event, "kind");
  if (kind == "delta") {
    out(text_of(event, "text"));
  } else if (kind == "tool") {
    std::string detail;
    for (const char* key : {"command", "path", "prompt"}) {
      if (event.contains(key)) {
        detail = text_of(event, key);
        // The first key present wins, even when its value is not a string and the detail stays
        // empty.
        break;
      }
    }
    out(fmt::format("\n[tool:{} {}] {}\n", text_of(event, "name"), text_of(event, "phase"), detail));
  } else if (kind == "done") {
    out(fmt::format("\n[done: {} {}]\n", text_of(event, "status"), text_of(event, "message")));
  }
}

void chat_selftest(const std::string& prompt, const std::optional<std::string>& workspace,
                   const std::optional<std::string>& system) {
  auto key = device_key();
  if (!key) {
    out(fmt::format("[chat-test] 拿不到设备 Key: {}\n", key.error()));
    // Without a key no turn starts, yet run_chat_test still returns 0.
    return;
  }
  const nlohmann::json messages = nlohmann::json::array(
      {{{"role", "system"}, {"content", system.value_or(std::string(kDefaultSystem))}},
       {{"role", "user"}, {"content", prompt}}});
  out(fmt::format("[chat-test] prompt: {}  workspace: {}\n", prompt,
                  workspace ? fmt::format("Some({})", debug_quoted(*workspace)) : std::string("None")));
  // In "full" mode command_decision never answers Ask, which suits a console that only prints
  // events.
  run_chat_turn("chat-test", messages, "deepseek-v4-flash", *key, workspace, std::string("full"),
                print_chat_test_event);
}

int run_chat_test(const std::vector<std::string>& args) {
  std::size_t at = 0;
  while (at < args.size() && args[at] != "--chat-test") ++at;
  std::string prompt(kChatTestDefaultPrompt);
  std::optional<std::string> workspace;
  std::optional<std::string> system;
  if (at + 1 < args.size()) {
    prompt = args[at + 1];
    // With "--chat-test hi --system s" the word after the prompt starts with "--", so no work
    // folder is set.
    if (at + 2 < args.size() && !args[at + 2].starts_with("--")) workspace = args[at + 2];
  }
  // Scans the whole line, so the last --system wins; one at the very end has no value and is
  // ignored.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--system") system = args[i + 1];
  }
  chat_selftest(prompt, workspace, system);
  return 0;
}

}  // namespace kavio
