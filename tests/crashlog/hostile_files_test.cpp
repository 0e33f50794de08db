// Files in the logs folder that Kavio did not write the way it writes them: a
// start must go on, never crash or hang, and the next record still lands.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "crashlog/crashlog.hpp"
#include "lib/home.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class HostileLogFiles : public testkit::HomeTest {
 protected:
  void SetUp() override { set_crash_reporter({.report_error = [](auto&, auto&, auto&) {}}); }
  void TearDown() override {
    mark_clean_exit();
    set_crash_reporter({});
  }
  static SessionOptions quiet() {
    return {.now = [] { return std::uint64_t{5000}; }, .first_beat = 1h, .beat_interval = 1h};
  }
};

// A crash history nested far past any real record, left together with a
// session file: every start read it and went down with it.
TEST_F(HostileLogFiles, ADeepCrashHistoryIsReplacedNotFatal) {
  home.write_file(".kavio/logs/.crash-history.json", R"({"events":[)" + nested_arrays(300000) + "]}");
  home.write_file(".kavio/logs/.session.json", R"({"started_at":1000,"beat_at":1300,"pid":42,"version":"1.0"})");
  EXPECT_TRUE(read_crash_history(logs_dir()).empty());

  auto start = start_session(quiet());
  ASSERT_TRUE(start.started);
  ASSERT_TRUE(start.leftover);
  auto history = read_crash_history(logs_dir());
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].value("kind", ""), "unclean_exit");
}

TEST_F(HostileLogFiles, AnUnreadableSessionFileIsNoLeftover) {
  const auto session = home.root() / ".kavio" / "logs" / ".session.json";
  struct Case {
    std::string name;
    std::string content;  // "" for a named pipe
  } cases[] = {
      {"nested past the bound", R"({"started_at":1000,"x":)" + nested_arrays(300000) + "}"},
      {"a NUL ends the record early", "{\"started_at\":1000}\0{\"beat_at\":"s},
      {"a named pipe", ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(session);
    if (c.content.empty()) {
      std::filesystem::create_directories(session.parent_path());
      ASSERT_EQ(::mkfifo(session.c_str(), 0600), 0);
    } else {
      home.write_file(".kavio/logs/.session.json", c.content);
    }
    EXPECT_FALSE(read_leftover_session(logs_dir())) << c.name;
  }
}

}  // namespace
}  // namespace kavio
