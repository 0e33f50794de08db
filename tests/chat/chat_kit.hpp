/*
 * Records chat events under a lock so a test can read them while a turn still runs on another
 * thread. The stream builders turn JSON chunks into server-sent event text, which a test joins in
 * order and ends with the done marker. The git helpers return assertion results, so a failed
 * command shows its own output.
 */
#pragma once
// What the chat tests share: a recording event sink and the scripted
// chat-completions stream of the loopback server.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat/chat.hpp"
#include "platform/process.hpp"
#include "testkit/http_server.hpp"

namespace kavio::chat_test {

using nlohmann::json;

inline constexpr const char* kEndpoint = "https://api.zeplon.cn/v1/chat/completions";

class Recorder {
 public:
  // The callback holds a bare pointer to this recorder, so the recorder must outlive each sink
  // made from it.
  ChatEventCallback callback() {
    return [this](const ChatEvent& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
    };
  }
  ChatEventSink sink(std::optional<std::string> workspace = std::nullopt) { return {std::move(workspace), callback()}; }
  // Returns a copy made under the lock; of_kind and text build on it and must not lock again, as
  // the mutex is not recursive.
  std::vector<json> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<json> of_kind(const std::string& kind) const {
    std::vector<json> out;
    for (const auto& e : events()) {
      if (e.value("kind", "") == kind) out.push_back(e);
    }
    return out;
  }
  std::string text() const {
    std::string t;
    for (const auto& e : of_kind("delta")) t += e["text"].get<std::string>();
    return t;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<json> events_;
};

inline std::string data_line(const json& chunk) { return "data: " + chunk.dump() + "\n\n"; }
inline std::string text_chunk(const std::string& text) {
  // The extra brace level makes "choices" an array holding one object.
  return data_line({{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}});
}
inline std::string tool_chunk(const json& tool_calls) {
  return data_line({{"choices", {{{"index", 0}, {"delta", {{"tool_calls", tool_calls}}}}}}});
}
inline std::string usage_chunk() {
  // "choices" is empty here, so a reader cannot count on a first choice in each chunk.
  return data_line({{"choices", json::array()}, {"usage", {{"prompt_tokens", 12}, {"completion_tokens", 3}}}});
}
inline const std::string kDone = "data: [DONE]\n\n";

// One tool call in two fragments, its arguments split mid-way.
inline std::vector<std::string> one_call(int index, const std::string& id, const std::string& name,
                                         const json& arguments) {
  const std::string args = arguments.dump();
  // Counts bytes: {"a":1} has 7, so the fragments are {"a and ":1}. Keep arguments ASCII, since
  // dump throws on a split character.
  const std::size_t half = args.size() / 2;
  // Only the first fragment carries id and name; the second is matched by index alone.
  return {tool_chunk({{{"index", index}, {"id", id}, {"type", "function"},
                       {"function", {{"name", name}, {"arguments", args.substr(0, half)}}}}}),
          tool_chunk({{{"index", index}, {"function", {{"arguments", args.substr(half)}}}}})};
}

// Runs git in `dir` (the test's own repositories only); succeeds when git does.
inline ::testing::AssertionResult git_in(const std::filesystem::path& dir, std::vector<std::string> args) {
  auto r = run_captured(Command("git", std::move(args)).cwd(dir), std::chrono::seconds(30));
  if (!r) return ::testing::AssertionFailure() << r.error();
  if (r->exit_code != 0) return ::testing::AssertionFailure() << r->out << r->err;
  return ::testing::AssertionSuccess();
}
// Commits what is staged in `dir`, as a test author.
inline ::testing::AssertionResult git_commit(const std::filesystem::path& dir, const std::string& message = "c") {
  // Passing the identity with -c lets the commit work without any git configuration.
  return git_in(dir, {"-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-q", "-m", message});
}

}  // namespace kavio::chat_test
