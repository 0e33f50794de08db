#pragma once
// The shell's desktop commands behind the fake desktop: their bodies put
// behind their names for one test (and taken back after it), the actions
// bound, a private temporary folder, fake desktop helpers found first on PATH.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "host/commands.hpp"
#include "host/command_table.hpp"
#include "shell/shell.hpp"
#include "shell/detail.hpp"
#include "platform/desktop_fake.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "testkit/page_calls.hpp"
#include "testkit/temp_home.hpp"

namespace kavio::testing_shell {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ShellTest : public testkit::HomeTest {
 protected:
  void SetUp() override {
    for (const char* name : {"PATH", "TMPDIR", "XDG_DATA_HOME", "XDG_DATA_DIRS", "DBUS_SESSION_BUS_ADDRESS", "SHELL"}) {
      saved_env_[name] = env_raw(name);
    }
    fs::create_directories(home.bin_dir());
    env_set("PATH", home.bin_dir().string() + ":/usr/bin:/bin");
    tmp = home.root() / "tmp";
    fs::create_directories(tmp);
    env_set("TMPDIR", tmp.string());
    env_unset("XDG_DATA_HOME");
    env_set("XDG_DATA_DIRS", (home.root() / "system-share").string());
    env_unset("DBUS_SESSION_BUS_ADDRESS");
    env_set("SHELL", "/bin/sh");

    for (auto& [name, body] : shell_detail::desktop_shell_command_bodies()) {
      previous_.emplace_back(std::string(name), exchange_command_body(name, std::move(body)));
    }
    shell_detail::bind_shell_actions();

    desktop = std::make_shared<FakeDesktop>();
    app = AppHandle(desktop, args());
    desktop->set_command_handler([this](CommandRequest& r) { return guard_host_commands(app, r); });
    ASSERT_TRUE(desktop->build(desktop_config(build_app_context())));
  }

  void TearDown() override {
    for (auto& [name, body] : previous_) exchange_command_body(name, std::move(body));
    for (const auto& [name, value] : saved_env_) {
      if (value) env_set(name, *value);
      else env_unset(name);
    }
  }

  // The process's arguments as the application would see them.
  virtual std::vector<std::string> args() const { return {"kavio-mini"}; }

  PageReply call(const std::string& name, const json& arguments = json::object(), const std::string& label = "main") {
    return testkit::call_page(*desktop, label, name, arguments, 30s);
  }

  // A fake helper that appends one line per call to ~/<name>.calls: its
  // arguments joined by "|".
  void record_program(const std::string& name, int exit_code = 0) {
    home.write_program(name, "line=''\nfor a do line=\"$line|$a\"; done\n"
                             "printf '%s\\n' \"${line#|}\" >> \"$HOME/" + name + ".calls\"\nexit " +
                             std::to_string(exit_code));
  }

  // The calls recorded so far (waits a while for at least `count`, since
  // helpers start without being waited for).
  std::vector<std::string> calls(const std::string& name, std::size_t count = 1) {
    const fs::path file = home.root() / (name + ".calls");
    std::vector<std::string> lines;
    for (int i = 0; i < 500; ++i) {
      lines.clear();
      std::istringstream in(testkit::slurp(file));
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(10ms);
    }
    return lines;
  }

  // Helpers start side by side: the order of their records is not theirs to keep.
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  std::string topic_log_text(const std::string& topic) {
    return testkit::slurp(home.root() / ".kavio" / "logs" / (topic + ".log"));
  }

  std::shared_ptr<FakeDesktop> desktop;
  AppHandle app;
  fs::path tmp;

 private:
  std::map<std::string, std::optional<std::string>> saved_env_;
  std::vector<std::pair<std::string, CommandBody>> previous_;
};

}  // namespace kavio::testing_shell
