// The terminal commands as the page calls them, through the real dispatcher
// behind the fake desktop: a session streamed on its onData channel, the
// argument checks, and the commands' fixed replies.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/fake_page.hpp"
#include "platform/environment.hpp"
#include "platform/paced_stream.hpp"
#include "term/commands.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

using namespace std::chrono_literals;
using testkit::wait_until;

class TermCommandsTest : public testkit::HomeTest {
 protected:
  static void SetUpTestSuite() {
    static std::once_flag once;
    std::call_once(once, [] { wire_term(); });
  }

  // The bytes channel `id` got so far, and whether its end frame came.
  std::pair<std::string, bool> channel_output(std::uint64_t id) {
    std::string text;
    bool ended = false;
    for (const auto& m : page.desktop->channel_messages()) {
      if (m.id != id) continue;
      if (m.message.bytes.empty()) ended = true;
      text += m.message.bytes;
    }
    return {text, ended};
  }

  testkit::FakePage page;
};

TEST_F(TermCommandsTest, SessionThroughThePage) {
  auto opened = page.call("term_open", {{"cols", 90}, {"rows", 20}, {"onData", "__CHANNEL__:41"}, {"tool", "claude"}});
  ASSERT_TRUE(opened.ok) << opened.value_text;
  const std::string id = opened.value().get<std::string>();
  ASSERT_TRUE(id.starts_with("t"));

  auto wrote = page.call("term_write", {{"sessionId", id}, {"data", "stty size; echo DONE$((6*7))\r"}});
  ASSERT_TRUE(wrote.ok) << wrote.value_text;
  EXPECT_TRUE(wrote.value().is_null());
  ASSERT_TRUE(wait_until([&] { return channel_output(41).first.find("DONE42") != std::string::npos; }, 60s));
  EXPECT_NE(channel_output(41).first.find("20 90"), std::string::npos);

  auto resized = page.call("term_resize", {{"sessionId", id}, {"cols", 0}, {"rows", 0}});
  ASSERT_TRUE(resized.ok) << resized.value_text;
  EXPECT_TRUE(resized.value().is_null());

  auto closed = page.call("term_close", {{"sessionId", id}});
  ASSERT_TRUE(closed.ok);
  EXPECT_TRUE(closed.value().is_null());
  EXPECT_TRUE(wait_until([&] { return channel_output(41).second; }, 60s));
  auto late = page.call("term_write", {{"sessionId", id}, {"data", "x"}});
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.value(), "会话不存在");
}

TEST_F(TermCommandsTest, FixedRepliesAndErrors) {
  auto info = page.call("term_pty_info");
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.value_text, R"({"backend":null,"buildNumber":null})");

  auto close_unknown = page.call("term_close", {{"sessionId", "t0"}});
  EXPECT_TRUE(close_unknown.ok);
  EXPECT_TRUE(close_unknown.value().is_null());

  struct Case {
    const char* name;
    nlohmann::json args;
    std::string error;
  };
  const Case cases[] = {
      {"term_write", {{"sessionId", "t0"}, {"data", "x"}}, "会话不存在"},
      {"term_resize", {{"sessionId", "t0"}, {"cols", 1}, {"rows", 1}}, "会话不存在"},
      {"term_open",
       {{"cols", 70000}, {"rows", 1}, {"onData", "__CHANNEL__:1"}},
       "invalid args `cols` for command `term_open`: invalid value: integer `70000`, expected u16"},
      {"term_resize",
       {{"sessionId", "t0"}, {"cols", -1}, {"rows", 1}},
       "invalid args `cols` for command `term_resize`: invalid value: integer `-1`, expected u16"},
      {"term_open_external", {{"cmd", "ls -la"}}, "不允许的命令：ls -la"},
  };
  for (const auto& c : cases) {
    auto reply = page.call(c.name, c.args);
    EXPECT_FALSE(reply.ok) << c.name;
    EXPECT_EQ(reply.value(), c.error) << c.name;
  }
}

// A flood (seq writes megabytes as fast as it can) to a page that is slow to
// take its messages: everything arrives, in order, while the bytes sent but
// not yet taken never pass the bound; while the page takes nothing the
// terminal's reader waits, and so does seq.
TEST_F(TermCommandsTest, FloodToASlowPageArrivesWholeWithinTheInFlightBound) {
  page.desktop->hold_paced_messages(true);
  auto opened = page.call("term_open", {{"cols", 80}, {"rows", 24}, {"onData", "__CHANNEL__:43"}});
  ASSERT_TRUE(opened.ok) << opened.value_text;
  const std::string id = opened.value().get<std::string>();
  constexpr int kLines = 300000;  // about 2 MB of output
  ASSERT_TRUE(page.call("term_write", {{"sessionId", id}, {"data", "stty -echo; seq 1 " + std::to_string(kLines) + "; echo FLOOD-''END\r"}}).ok);

  std::string out;
  auto take = [&] {
    for (const auto& m : page.desktop->take_channel_messages()) {
      if (m.id == 43) out += m.message.bytes;
    }
  };
  // The page stops taking for a while: the reader must stop with it.
  ASSERT_TRUE(page.desktop->wait_for_channel_messages(1, 20s));
  ASSERT_TRUE(testkit::wait_until([&] { return page.desktop->peak_held_paced_bytes() >= PacedStream::kMaxGathered; }, 60s));
  std::this_thread::sleep_for(500ms);
  EXPECT_LE(page.desktop->peak_held_paced_bytes(), PacedStream::kMaxInFlight);
  take();
  EXPECT_EQ(out.find("FLOOD-END"), std::string::npos) << "the flood ran on while the page took nothing";
  // Then a slow page: a little at a time.
  const bool ended = testkit::wait_until(
      [&] {
        take();
        std::this_thread::sleep_for(2ms);
        return out.find("FLOOD-END") != std::string::npos;
      },
      120s);
  ASSERT_TRUE(ended) << out.size() << " bytes arrived";
  EXPECT_LE(page.desktop->peak_held_paced_bytes(), PacedStream::kMaxInFlight);
  std::string expected;
  for (int i = 1; i <= kLines; ++i) expected += std::to_string(i) + "\r\n";
  const auto from = out.find("1\r\n2\r\n3\r\n");
  ASSERT_NE(from, std::string::npos);
  EXPECT_EQ(out.compare(from, expected.size(), expected), 0) << "the output is not whole and in order";
  page.call("term_close", {{"sessionId", id}});
}

TEST_F(TermCommandsTest, WaitPortOnAClosedPortAnswersFalse) {
  auto reply = page.call("wait_port", {{"port", 1}, {"timeoutMs", 0}});
  ASSERT_TRUE(reply.ok) << reply.value_text;
  EXPECT_EQ(reply.value(), false);
}

}  // namespace
}  // namespace kavio
