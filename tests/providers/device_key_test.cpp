// The device key's status for the page (key, top-up address, balance, charged)
// and the top-up page: the system's browser first, the "recharge" window after.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <future>

#include <nlohmann/json.hpp>

#include "device/device.hpp"
#include "host/commands.hpp"
#include "host/startup_jobs.hpp"
#include "platform/desktop_fake.hpp"
#include "platform/environment.hpp"
#include "providers/device_key.hpp"
#include "host/fake_page.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testkit::slurp;

// The text goes into an address as it stands, because "sk-" and 64 letters need no URL escaping.
const std::string kDeviceTestKey = "sk-" + std::string(64, 'd');

using BalanceResult = std::expected<Balance, std::string>;

// The cast comes before the division, so small amounts keep their fraction: 50000 tokens give 0.1,
// where integer division would give 0.
Balance with_tokens(std::int64_t tokens) { return Balance{tokens, static_cast<double>(tokens) / 500000.0, "t"}; }

// Key source and balance query are both passed in, so each case scripts the cloud's answers and
// counts the questions. A second question follows an unreadable answer or a zero balance, and
// there is no third.
TEST(DeviceKeyStatus, AsksForTheBalanceAgainOnlyWhenItIsMissingOrEmpty) {
  struct Case {
    std::string name;
    std::vector<BalanceResult> readings;  // what the cloud answers, in turn
    std::size_t asked;
    std::optional<std::int64_t> tokens;   // of the balance in the reply
    bool charged;
  };
  // This failure is an answer that could not be used, so it earns a second question, unlike the
  // three curl errors below.
  const BalanceResult fails = std::unexpected(std::string("余额响应缺少 hard_limit_usd（Key 是否有效？）"));
  // The result carries its error as plain text, so the wording is all that tells a cloud not
  // reached from a bad answer. Change these messages together with the code that writes and reads
  // them.
  const BalanceResult timed_out = std::unexpected(std::string("curl 退出码 28：curl: (28) timed out"));
  const BalanceResult no_connection = std::unexpected(std::string("curl 退出码 7：curl: (7) Failed to connect"));
  const BalanceResult no_name = std::unexpected(std::string("curl 退出码 6：curl: (6) Could not resolve host"));
  // The last reading decides, even when it is worse: in "empty, then fails" the zero of the first
  // answer is dropped and the reply has no balance at all. A balance of zero is still a balance,
  // but it does not count as charged.
  const std::vector<Case> cases = {
      {"both fail", {fails, fails}, 2, std::nullopt, false},
      {"empty, then charged", {with_tokens(0), with_tokens(50000)}, 2, 50000, true},
      {"charged at once", {with_tokens(7), with_tokens(0)}, 1, 7, true},
      {"fails, then empty", {fails, with_tokens(0)}, 2, 0, false},
      {"empty, then fails", {with_tokens(0), fails}, 2, std::nullopt, false},
      // A cloud that was not reached is not asked again at once: no network
      // would make the page wait twice as long for nothing.
      {"times out", {timed_out, with_tokens(7)}, 1, std::nullopt, false},
      {"no connection", {no_connection, with_tokens(7)}, 1, std::nullopt, false},
      {"no name", {no_name, with_tokens(7)}, 1, std::nullopt, false},
      {"empty, then not reached", {with_tokens(0), timed_out}, 2, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::deque<BalanceResult> readings(c.readings.begin(), c.readings.end());
    std::size_t asked = 0;
    auto status = device_key_status_with([] { return std::expected<std::string, std::string>(kDeviceTestKey); },
                                         [&](const std::string& key) {
                                           EXPECT_EQ(key, kDeviceTestKey);
                                           ++asked;
                                           // front() on an empty deque is undefined, so a case
                                           // must list at least as many readings as will be asked
                                           // for. Spare ones, as in "charged at once", show that
                                           // the query stopped early.
                                           BalanceResult r = readings.front();
                                           readings.pop_front();
                                           return r;
                                         });
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(status->key, kDeviceTestKey);
    EXPECT_EQ(status->recharge_url, "https://zeplon.cn/recharge?key=" + kDeviceTestKey);
    // Comparing optionals keeps "no balance" apart from "a balance of 0 tokens", which a plain
    // number could not do.
    EXPECT_EQ(status->balance ? std::optional(status->balance->tokens) : std::nullopt, c.tokens);
    EXPECT_EQ(status->charged, c.charged);
  }
}

// A balance that cannot be had still leaves a usable status, but without a key there is neither an
// address nor anything to ask about. The key's error text is passed on unchanged.
TEST(DeviceKeyStatus, NoKeyIsTheOnlyFailure) {
  bool asked = false;
  auto status = device_key_status_with(
      [] { return std::expected<std::string, std::string>(std::unexpected("读取 IOPlatformUUID 失败")); },
      [&](const std::string&) -> BalanceResult {
        asked = true;
        return with_tokens(1);
      });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "读取 IOPlatformUUID 失败");
  EXPECT_FALSE(asked);
}

TEST(DeviceKeyStatus, PageSeesMembersInDeclaredOrder) {
  DeviceKey none{kDeviceTestKey, "https://zeplon.cn/recharge?key=" + kDeviceTestKey, std::nullopt, false};
  // The dumped text is compared and not parsed values, so the order of members is part of the
  // check. A plain nlohmann::json object would sort the names and put balance before key. A
  // balance that is not there is written as null, not left out.
  EXPECT_EQ(device_key_json(none).dump(),
            R"({"key":")" + kDeviceTestKey + R"(","recharge_url":"https://zeplon.cn/recharge?key=)" + kDeviceTestKey +
                R"(","balance":null,"charged":false})");
  DeviceKey some{"k", "u", Balance{50000, 0.1, "5.0 万 token"}, true};
  EXPECT_EQ(device_key_json(some).dump(),
            R"({"key":"k","recharge_url":"u","balance":{"tokens":50000,"cny":0.1,"text":"5.0 万 token"},"charged":true})");
}

TEST(Recharge, OnlyTheMakersSitesAreOpened) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://zeplon.cn/recharge?key=sk-1", true},
      {"https://zeplon.cn/", true},
      {"https://www.kavio.ai/pay", true},
      {"http://zeplon.cn/recharge", false},
      {"https://zeplon.cn", false},
      {"https://zeplon.cn?key=1", false},
      {"https://zeplon.cn.example.com/recharge", false},
      {"https://zeplon.cnx/recharge", false},
      {"https://zeplon.cn@evil.example/", false},
      {"HTTPS://zeplon.cn/recharge", false},
      {"https://ZEPLON.cn/recharge", false},
      {"https://kavio.ai/pay", false},
      {" https://zeplon.cn/recharge", false},
      {"https://evil.example/https://zeplon.cn/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowed_recharge_url(c.url), c.allowed) << c.url;
}

// Gives the tests a page with a fake desktop and an opener that starts no real browser, so both
// ways of showing the address can be observed.
class RechargeWindow : public testkit::HomeTest {
 protected:
  void SetUp() override {
  }

  // An opener that records the addresses and answers as told.
  UrlOpener opener(std::optional<std::string> failure) {
    // The failure is captured by value, so the opener stays valid after opener() returns; it still
    // needs the fixture for `opened`. The address is recorded before the answer, so failed
    // attempts are seen as well.
    return [this, failure](const std::string& url) -> std::expected<void, std::string> {
      opened.push_back(url);
      if (failure) return std::unexpected(*failure);
      return {};
    };
  }

  testkit::FakePage page;
  std::vector<std::string> opened;
};

// Goes through three calls in order: the browser works and no window appears, the browser fails
// and a window is made, the browser fails again and that same window is used.
TEST_F(RechargeWindow, BrowserFirstThenOneWindowOfOurOwn) {
  const std::string first = "https://zeplon.cn/recharge?key=" + kDeviceTestKey;
  ASSERT_TRUE(open_recharge(page.app, first, opener(std::nullopt)));
  EXPECT_EQ(opened, std::vector<std::string>{first});
  EXPECT_FALSE(page.desktop->has_window("recharge"));

  // GoogleTest allows one stderr capture at a time, so each one has to be ended by
  // GetCapturedStderr before the next begins.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(open_recharge(page.app, first, opener("No such file or directory")));
  // The whole line is compared: it gives the opener's reason but not the address, which has the
  // device key in it.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[recharge] 系统浏览器打开失败，退回内嵌 webview 兜底: No such file or directory\n");
  auto w = page.desktop->window("recharge");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->spec.url, first);
  EXPECT_EQ(w->spec.title, "Kavio · 充值");
  EXPECT_EQ(w->spec.width, 560);
  EXPECT_EQ(w->spec.height, 760);
  EXPECT_FALSE(w->bridge);  // an outside page never reaches the commands
  // A new window gets its address through the spec, so no script is needed until it has to be
  // moved.
  EXPECT_TRUE(w->scripts.empty());

  // The window is there: it is focused and moved, the quote kept inside the string.
  const std::string second = R"(https://www.kavio.ai/pay?note="x"\y</script>)";
  testing::internal::CaptureStderr();
  ASSERT_TRUE(open_recharge(page.app, second, opener("gone")));
  (void)testing::internal::GetCapturedStderr();
  w = page.desktop->window("recharge");
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->focused);
  ASSERT_EQ(w->scripts.size(), 1u);
  // The address becomes a quoted script string: each quote turns into \" and the backslash into
  // \\, so note="x"\y cannot end the string early.
  EXPECT_EQ(w->scripts[0], R"(window.location.href="https://www.kavio.ai/pay?note=\"x\"\\y</script>")");
  // The spec keeps the address the window was made with; moving it is the script's work alone.
  EXPECT_EQ(w->spec.url, first);
  int windows = 0;
  for (const auto& label : page.desktop->window_labels()) windows += label == "recharge";
  EXPECT_EQ(windows, 1);
}

TEST_F(RechargeWindow, Refusals) {
  auto refused = open_recharge(page.app, "http://zeplon.cn/recharge", opener(std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "非法充值地址");
  // The opener would have succeeded here, so an empty list shows that the address is checked
  // before the browser is tried.
  EXPECT_TRUE(opened.empty());

  testing::internal::CaptureStderr();
  // This address begins as it should but has a space in its path, so it passes the first check and
  // fails with a different message.
  auto unparsable = open_recharge(page.app, "https://zeplon.cn/re charge", opener("no browser"));
  (void)testing::internal::GetCapturedStderr();
  ASSERT_FALSE(unparsable);
  EXPECT_EQ(unparsable.error(), "充值地址解析失败");
  EXPECT_FALSE(page.desktop->has_window("recharge"));

  // Makes the desktop refuse the next window; its reason is then appended to the message the
  // caller gets.
  page.desktop->fail_next_window("display gone");
  testing::internal::CaptureStderr();
  auto failed = open_recharge(page.app, "https://zeplon.cn/recharge", opener("no browser"));
  (void)testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "打开充值窗口失败: display gone");
}

// ---- through the page's commands

class DeviceKeyCommands : public RechargeWindow {
 protected:
  void SetUp() override {
    RechargeWindow::SetUp();
    wire_device_key();
    // PATH belongs to the whole process, and a test below replaces it.
    saved_path_ = env_raw("PATH");
  }
  void TearDown() override {
    // The query is kept outside the fixture, and the tests' lambdas refer to their own local
    // variables. Left in place, it would be called with those variables gone.
    set_cloud_balance_query({});
    if (saved_path_) env_set("PATH", *saved_path_);
  }

  std::optional<std::string> saved_path_;
};

TEST_F(DeviceKeyCommands, GetDeviceKeyRepliesWithTheStatus) {
  // An ofstream does not create directories. The stream below is a temporary, so the file is
  // written and closed before the command reads it.
  fs::create_directories(device_json_path().parent_path());
  { std::ofstream(device_json_path()) << json{{"key", kDeviceTestKey}}.dump(); }
  int asked = 0;
  set_cloud_balance_query([&](const std::string&) -> BalanceResult {
    ++asked;
    return Balance{50000, 0.1, "5.0 万 token"};
  });
  PageReply reply = page.call("get_device_key", json::object());
  ASSERT_TRUE(reply.ok) << reply.value_text;
  EXPECT_EQ(reply.value_text, R"({"key":")" + kDeviceTestKey + R"(","recharge_url":"https://zeplon.cn/recharge?key=)" + kDeviceTestKey +
                                  R"(","balance":{"tokens":50000,"cny":0.1,"text":"5.0 万 token"},"charged":true})");
  // 50000 tokens are a final answer, so one question is enough.
  EXPECT_EQ(asked, 1);

  // Asked without the balance, the key and its top-up address come without
  // asking the cloud.
  reply = page.call("get_device_key", {{"balance", false}});
  ASSERT_TRUE(reply.ok) << reply.value_text;
  EXPECT_EQ(reply.value_text, R"({"key":")" + kDeviceTestKey + R"(","recharge_url":"https://zeplon.cn/recharge?key=)" + kDeviceTestKey +
                                  R"(","balance":null,"charged":false})");
  EXPECT_EQ(asked, 1);

  // Without a balance to be had the status still comes, uncharged.
  set_cloud_balance_query({});
  reply = page.call("get_device_key", json::object());
  ASSERT_TRUE(reply.ok) << reply.value_text;
  EXPECT_EQ(reply.value()["balance"], nullptr);
  EXPECT_EQ(reply.value()["charged"], false);
}

TEST_F(DeviceKeyCommands, StartUpPrefetchIsInItsSlot) {
  fs::create_directories(device_json_path().parent_path());
  { std::ofstream(device_json_path()) << json{{"key", kDeviceTestKey}}.dump(); }
  std::vector<std::string> asked;
  set_cloud_balance_query([&](const std::string& key) -> BalanceResult {
    asked.push_back(key);
    return std::unexpected(std::string("offline"));
  });
  StartupJob job = startup_job(startup_slot::kPrefetchDeviceKey);
  ASSERT_TRUE(job);
  job(page.app);
  // "offline" is not one of the curl errors for a cloud not reached, so it counts as a bad answer
  // and the query is repeated, both times with the key from the file.
  EXPECT_EQ(asked, (std::vector<std::string>{kDeviceTestKey, kDeviceTestKey}));
}

TEST_F(DeviceKeyCommands, OpenRechargeUsesTheSystemOpenerThenTheWindow) {
  // The system's opener, xdg-open, stands in here: it records what it was given.
  home.write_program("xdg-open", "printf '%s\\n' \"$1\" >> \"" + (home.root() / "opened.log").string() + "\"");
  // PATH holds the test's own directory and nothing else, so a real xdg-open cannot be found. The
  // script manages with printf, which shells have built in.
  env_set("PATH", home.bin_dir().string());
  const std::string url = "https://zeplon.cn/recharge?key=" + kDeviceTestKey;
  PageReply reply = page.call("open_recharge", {{"url", url}});
  ASSERT_TRUE(reply.ok) << reply.value_text;
  EXPECT_EQ(reply.value_text, "null");
  // The opener may still be running when the command has replied, so the log is polled. The
  // expected newline keeps a half-written line from passing.
  EXPECT_TRUE(testkit::wait_until([&] { return slurp(home.root() / "opened.log") == url + "\n"; }));
  EXPECT_FALSE(page.desktop->has_window("recharge"));

  // No opener at all: the window of our own.
  env_set("PATH", (home.root() / "nothing-here").string());
  testing::internal::CaptureStderr();
  reply = page.call("open_recharge", {{"url", url}});
  (void)testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reply.ok) << reply.value_text;
  EXPECT_TRUE(page.desktop->has_window("recharge"));

  // The command passes the refusal's text to the page as the reply's value.
  reply = page.call("open_recharge", {{"url", "https://evil.example/"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value(), "非法充值地址");
  // Without a url the call ends at its arguments, with a message that names the command and the
  // key.
  reply = page.call("open_recharge", json::object());
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value(), "command open_recharge missing required key url");
}

}  // namespace
}  // namespace kavio
