// What the page asks for right after it starts (the device key, the update
// check, the setup state), through the real command harness while the cloud
// does not answer: each command answers within a bound set by its own
// time-outs, and the key itself is there without any network at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "lib/version.hpp"
#include "platform/process.hpp"
#include "providers/presets.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/http_server.hpp"
#include "testkit/page_calls.hpp"
#include "testkit/temp_home.hpp"
#include "update/update_check.hpp"

namespace kavio {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testkit::HttpRequest;
using testkit::HttpResponse;

const std::string kKey = "sk-" + std::string(64, 'e');

class StartupRequests : public testkit::HomeTest {
 protected:
  void SetUp() override {
    home.write_file(".kavio/device.json", json{{"key", kKey}}.dump());
    home.route_https_to(server);
  }
  void TearDown() override { released = true; }

  // Every address the start-up asks for is held open until the test ends.
  void hang_every_cloud_address() {
    auto hang = [this](const HttpRequest&) {
      {
        std::lock_guard lock(arrivals_mutex);
        last_arrival = std::chrono::steady_clock::now();
      }
      testkit::wait_until([this] { return released.load(); }, 120s);
      return HttpResponse::text("too late");
    };
    for (std::string_view url : kVersionSourceUrls) server.route("GET", std::string(url), hang);
    const std::string api(maker_cloud_api());
    server.route("GET", api + "/v1/dashboard/billing/subscription", hang);
    server.route("GET", api + "/v1/dashboard/billing/usage", hang);
  }

  // The three start-up commands at once; the answers by id and how long the
  // whole run took.
  std::pair<std::map<int, json>, std::chrono::steady_clock::duration> ask() {
    const std::string input =
        R"({"id":1,"cmd":"get_device_key","args":{"balance":false}})" "\n"
        R"({"id":2,"cmd":"get_device_key"})" "\n"
        R"({"id":3,"cmd":"check_update"})" "\n"
        R"({"id":4,"cmd":"get_setup_state"})" "\n";
    const auto start = std::chrono::steady_clock::now();
    auto r = run_captured(Command(KAVIO_CMD_HARNESS_BIN), 90s, input);
    ended = std::chrono::steady_clock::now();
    const auto took = ended - start;
    EXPECT_TRUE(r) << r.error();
    if (!r) return {{}, took};
    std::map<int, json> answers = testkit::harness_answers(r->out);
    EXPECT_EQ(answers.size(), 4u) << r->out << r->err;
    return {answers, took};
  }

  // How long the harness takes to start and end without a command: the
  // bounds below are over this, so that a slow start on a busy machine is not
  // taken for a command waiting on the network.
  std::chrono::steady_clock::duration baseline(std::string_view input = {}) {
    const auto start = std::chrono::steady_clock::now();
    auto r = run_captured(Command(KAVIO_CMD_HARNESS_BIN), 90s, input);
    EXPECT_TRUE(r) << r.error();
    return std::chrono::steady_clock::now() - start;
  }

  void expect_offline_answers(std::map<int, json>& answers) {
    EXPECT_EQ(answers[1]["value"], (json{{"key", kKey},
                                         {"recharge_url", answers[1]["value"]["recharge_url"]},
                                         {"balance", nullptr},
                                         {"charged", false}}))
        << answers[1];
    EXPECT_EQ(answers[2]["value"]["key"], kKey) << answers[2];
    EXPECT_EQ(answers[2]["value"]["balance"], nullptr);
    EXPECT_EQ(answers[3]["value"]["latest"], kAppVersion) << answers[3];
    EXPECT_EQ(answers[3]["value"]["has_update"], false);
    EXPECT_EQ(answers[4]["value"]["charged"], false) << answers[4];
  }

  // Declared before the server, whose handlers use them until it has stopped.
  std::atomic<bool> released{false};
  std::mutex arrivals_mutex;
  std::chrono::steady_clock::time_point last_arrival{};  // of a request to the held cloud
  std::chrono::steady_clock::time_point ended{};          // of the harness's run
  testkit::LoopbackServer server;
};

// The cloud takes the connections and never answers. The device key's balance
// is given up after one reading's time-out (8 s) rather than two, the update
// check after its budget (5 s) rather than three sources' six seconds each.
// What the commands do before they ask (the set-up state looks for the tools
// first) takes longer on a busy machine; from the last request the cloud got,
// the run ends within one reading's time-out and the harness's own start-up.
TEST_F(StartupRequests, ACloudThatNeverAnswersHoldsNoCommandForLong) {
  hang_every_cloud_address();
  const auto base = baseline();
  auto [answers, took] = ask();
  expect_offline_answers(answers);
  std::chrono::steady_clock::time_point last;
  {
    std::lock_guard lock(arrivals_mutex);
    last = last_arrival;
  }
  ASSERT_NE(last, std::chrono::steady_clock::time_point{}) << "the cloud was never asked";
  EXPECT_LT(ended - last, 8s + base + 2s) << "a start-up of " << base / 1ms << " ms, " << took / 1ms << " ms in all";
  // One reading of the balance per status (two statuses), none asked again;
  // the update check's budget ends with the first source.
  int subscription = 0, sources = 0;
  for (const auto& r : server.requests()) {
    subscription += r.path.ends_with("/billing/subscription");
    for (std::string_view url : kVersionSourceUrls) sources += url == "https:/" + r.path;
  }
  EXPECT_EQ(subscription, 2);
  EXPECT_EQ(sources, 1);
}

// No network at all: every connection is refused, and everything answers at once.
TEST_F(StartupRequests, WithoutNetworkEverythingAnswersAtOnce) {
  server.stop();
  // The set-up state alone, its look-up for the tools included: that part
  // stretches with the machine's load, and every refused request answers at once.
  // Taken before and after, the longer counting: the machine's load may
  // change between the runs.
  const auto base_before = baseline(R"({"id":1,"cmd":"get_setup_state"})" "\n");
  auto [answers, took] = ask();
  const auto base = std::max(base_before, baseline(R"({"id":1,"cmd":"get_setup_state"})" "\n"));
  expect_offline_answers(answers);
  // A command that waited for a time-out (the update check's budget is 5 s)
  // would show over that.
  EXPECT_LT(took, base + 4s) << "the set-up state alone in " << base / 1ms << " ms";
}

}  // namespace
}  // namespace kavio
