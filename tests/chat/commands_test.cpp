// The chat's page commands through the real command surface: a turn whose
// write waits for the page's approval, and the quiet replies of interrupt and
// approve for things that do not exist.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "chat/commands.hpp"
#include "chat_kit.hpp"
#include "host/fake_page.hpp"
#include "testkit/http_server.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;
using namespace chat_test;
using testkit::HttpResponse;
using namespace std::chrono_literals;

void wire_once() {
  static std::once_flag once;
  std::call_once(once, [] { wire_chat(); });
}

class ChatCommands : public testkit::HomeTest {
 protected:
  void SetUp() override {
    wire_once();
    home.route_https_to(server);
  }
  std::vector<json> events(std::uint64_t channel) {
    std::vector<json> out;
    for (const auto& m : page.desktop->channel_messages()) {
      if (m.id == channel && !m.message.is_bytes && m.message.value) out.push_back(*m.message.value);
    }
    return out;
  }
  testkit::LoopbackServer server;
  testkit::FakePage page;
};

TEST_F(ChatCommands, ATurnAsksThePageBeforeWritingAndRepliesNullAtTheEnd) {
  const fs::path ws = home.root() / "ws";
  fs::create_directories(ws);
  std::vector<std::string> call = one_call(0, "c1", "write_file", {{"path", "a.txt"}, {"content", "hello"}});
  call.push_back(kDone);
  auto count = std::make_shared<int>(0);
  server.route("POST", kEndpoint, [call, count](const testkit::HttpRequest&) {
    return (*count)++ == 0 ? HttpResponse::sse(call) : HttpResponse::sse({text_chunk("写好了"), kDone});
  });
  auto reply = page.desktop->invoke("main", "chat_send",
                                    {{"taskId", "p1"},
                                     {"messages", json::array({{{"role", "user"}, {"content", "写"}}})},
                                     {"model", "m"},
                                     {"apiKey", "k"},
                                     {"workspace", ws.string()},
                                     {"approvalMode", nullptr},
                                     {"onEvent", "__CHANNEL__:5"}});
  json approval;
  ASSERT_TRUE(testkit::wait_until([&] {
    for (const auto& e : events(5)) {
      if (e["kind"] == "approval") approval = e;
    }
    return !approval.is_null();
  }));
  EXPECT_EQ(approval["tool"], "write_file");
  EXPECT_EQ(approval["new"], "hello");
  EXPECT_FALSE(fs::exists(ws / "a.txt"));
  EXPECT_EQ(page.call("chat_approve", {{"approvalId", approval["id"]}, {"approved", true}}).value(), nullptr);
  ASSERT_EQ(reply.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(reply.get().value(), nullptr);
  EXPECT_EQ(testkit::slurp(ws / "a.txt"), "hello");
  auto all = events(5);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), json({{"kind", "done"}, {"status", "ok"}}));
}

TEST_F(ChatCommands, InterruptAndApproveAnswerNullForUnknownIdsAndArgumentsAreChecked) {
  EXPECT_EQ(page.call("chat_interrupt", {{"taskId", "nobody"}}).value(), nullptr);
  EXPECT_EQ(page.call("chat_approve", {{"approvalId", "nobody-1"}, {"approved", false}}).value(), nullptr);
  auto missing = page.call("chat_send", {{"onEvent", "__CHANNEL__:6"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value(), "command chat_send missing required key taskId");
}

}  // namespace
}  // namespace kavio
