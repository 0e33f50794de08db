/*
 * Sends page commands and collects their replies, and translates between lists of JSON requests
 * and the harness's line-based text.
 */
#include "testkit/page_calls.hpp"

#include <gtest/gtest.h>

#include <future>
#include <sstream>

namespace kavio::testkit {

PageReply call_page(FakeDesktop& desktop, const std::string& label, const std::string& name,
                    const nlohmann::json& args, std::chrono::seconds limit) {
  auto reply = desktop.invoke(label, name, args);
  EXPECT_EQ(reply.wait_for(limit), std::future_status::ready) << name;
  return reply.get();
}

std::string harness_input(const std::vector<nlohmann::json>& requests) {
  std::string input;
  for (const auto& r : requests) input += r.dump() + "\n";
  return input;
}

std::map<int, nlohmann::json> harness_answers(std::string_view out) {
  std::map<int, nlohmann::json> answers;
  std::istringstream lines{std::string(out)};
  for (std::string line; std::getline(lines, line);) {
    // With exceptions off, a line that is no JSON gives a discarded value, which is_object() turns
    // away.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object() || !j.contains("id") || !j["id"].is_number()) continue;
    // The id is read before `j` is moved from; a repeated id keeps the last answer.
    const int id = j["id"].get<int>();
    answers[id] = std::move(j);
  }
  return answers;
}

}  // namespace kavio::testkit
