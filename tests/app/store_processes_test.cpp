// Kavio's own stores changed by several Kavio processes at once (command-line
// runs and MCP servers are processes of their own): no change is lost.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <fstream>
#include <set>
#include <sys/stat.h>

#include "token_compressor/rtk.hpp"
#include "image/image_test_support.hpp"
#include "journal/journal.hpp"
#include "lib/clock.hpp"
#include "lib/json.hpp"
#include "metrics/store.hpp"
#include "platform/desktop_bridge.hpp"
#include "platform/file_lock.hpp"
#include "platform/process.hpp"
#include "providers/presets.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/http_server.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;

class StoreProcesses : public testkit::HomeTest {
 protected:
  // Starts every command at once (each given its standard input, then its
  // end) and expects each to end with exit code 0.
  void run_at_once(const std::vector<std::pair<Command, std::string>>& commands) {
    std::vector<Child> children;
    for (const auto& [command, input] : commands) {
      auto child = spawn(Command(command).stdin_mode(Stdio::Pipe).stdout_mode(Stdio::Null).stderr_mode(Stdio::Null));
      ASSERT_TRUE(child) << child.error();
      children.push_back(std::move(*child));
    }
    for (auto& child : children) {
      EXPECT_TRUE(child.write_stdin(commands[&child - children.data()].second));
      child.close_stdin();
    }
    for (auto& child : children) {
      std::optional<int> status;
      EXPECT_TRUE(testkit::wait_until([&] { return (status = child.try_wait()).has_value(); },
                                      std::chrono::seconds(60)));
      if (!status) {
        child.kill(9);
        child.wait();
      }
      EXPECT_EQ(status, 0);
    }
  }

  // `kavio-mini action run <action> --yes --input <input>` once per input.
  void run_action_at_once(const std::string& action, const std::vector<json>& inputs) {
    std::vector<std::pair<Command, std::string>> commands;
    for (const auto& input : inputs) {
      commands.emplace_back(Command(KAVIO_MINI_BIN, {"action", "run", action, "--yes", "--input", json_compact(input)}),
                            std::string());
    }
    run_at_once(commands);
  }
};

TEST_F(StoreProcesses, ProvidersSavedByProcessesAtOnceAreAllKept) {
  constexpr int kProcesses = 8;
  std::vector<json> inputs;
  std::set<std::string> ids;
  for (int i = 0; i < kProcesses; ++i) {
    std::string id = "custom-relay-" + std::to_string(i);
    ids.insert(id);
    inputs.push_back({{"provider",
                       {{"id", id}, {"name", "Relay " + std::to_string(i)},
                        {"openai_base", "https://relay" + std::to_string(i) + ".example/v1"}}}});
  }
  run_action_at_once("runtime.provider.save", inputs);

  auto stored = read_json_file_strict(home.root() / ".kavio" / "providers.json");
  ASSERT_TRUE(stored) << stored.error();
  std::set<std::string> found;
  for (const auto& p : *stored) found.insert(p.value("id", ""));
  EXPECT_EQ(found, ids);
  EXPECT_TRUE(fs::exists(home.root() / ".kavio" / "providers.json.lock"));
}

TEST_F(StoreProcesses, PresetsRemovedByProcessesAtOnceAreAllHidden) {
  std::vector<json> inputs;
  std::set<std::string> ids;
  for (const auto& preset : provider_presets()) {
    if (preset.id == "official" || ids.size() == 6) continue;
    ids.insert(preset.id);
    inputs.push_back({{"id", preset.id}});
  }
  ASSERT_GE(ids.size(), 4u);
  run_action_at_once("runtime.provider.delete", inputs);

  auto prefs = read_json_file_strict(home.root() / ".kavio" / "provider-prefs.json");
  ASSERT_TRUE(prefs) << prefs.error();
  std::set<std::string> hidden;
  for (const auto& id : prefs->value("hidden", json::array())) hidden.insert(id.get<std::string>());
  EXPECT_EQ(hidden, ids);
}

TEST_F(StoreProcesses, TasksAddedByProcessesAtOnceAreAllKept) {
  constexpr int kProcesses = 8;
  std::vector<std::pair<Command, std::string>> commands;
  std::set<std::string> ids;
  for (int i = 0; i < kProcesses; ++i) {
    std::string id = "task-" + std::to_string(i);
    ids.insert(id);
    json request = {{"id", 1},
                    {"cmd", "upsert_task"},
                    {"args", {{"task", {{"id", id}, {"name", id}, {"dir", "/work/" + id}}}}}};
    commands.emplace_back(Command(KAVIO_CMD_HARNESS_BIN), json_compact(request) + "\n");
  }
  run_at_once(commands);

  auto stored = read_json_file_strict(home.root() / ".kavio" / "tasks.json");
  ASSERT_TRUE(stored) << stored.error();
  std::set<std::string> found;
  for (const auto& t : stored->value("tasks", json::array())) found.insert(t.value("id", ""));
  EXPECT_EQ(found, ids);
}

// Each process generates one picture against the loopback cloud; the answers
// arrive together, so the processes save into the draw history at once.
TEST_F(StoreProcesses, PicturesGeneratedByProcessesAtOnceAreAllKept) {
  constexpr int kProcesses = 8;
  testkit::LoopbackServer cloud;
  home.route_https_to(cloud);
  imagetest::give_device_key(home);
  auto answer = testkit::HttpResponse::json(json{{"data", json::array({{{"b64_json", base64_encode(imagetest::kPng)}}})}}.dump());
  answer.delay = std::chrono::milliseconds(300);
  cloud.route("POST", imagetest::kGenerations, answer);

  std::vector<std::pair<Command, std::string>> commands;
  std::set<std::string> prompts;
  for (int i = 0; i < kProcesses; ++i) {
    std::string prompt = "picture " + std::to_string(i);
    prompts.insert(prompt);
    json request = {{"id", 1}, {"cmd", "generate_image"}, {"args", {{"prompt", prompt}}}};
    commands.emplace_back(Command(KAVIO_CMD_HARNESS_BIN), json_compact(request) + "\n");
  }
  run_at_once(commands);

  const fs::path draw = home.root() / ".kavio" / "draw";
  auto stored = read_json_file_strict(draw / "history.json");
  ASSERT_TRUE(stored) << stored.error();
  std::set<std::string> found;
  std::set<std::uint64_t> ids;
  for (const auto& item : (*stored)["items"]) {
    found.insert(item["prompt"].get<std::string>());
    ids.insert(item["id"].get<std::uint64_t>());
    EXPECT_EQ(testkit::slurp(draw / item["file"].get<std::string>()), imagetest::kPng);
  }
  EXPECT_EQ(found, prompts);
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kProcesses));
  std::size_t pictures = 0;
  for (const auto& e : fs::directory_iterator(draw)) pictures += e.path().extension() == ".png";
  EXPECT_EQ(pictures, static_cast<std::size_t>(kProcesses)) << "no picture left without its record";
}

// How many of `children` have `lock` open now: lock_file opens it only to
// wait for it (a waiter tries the lock again and again, so /proc/locks does
// not show it as blocked).
std::size_t waiting_for(const fs::path& lock, const std::vector<Child>& children) {
  std::size_t waiting = 0;
  for (const auto& child : children) {
    std::error_code ec;
    const fs::path fds = fs::path("/proc") / std::to_string(child.pid()) / "fd";
    for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(it->path(), link_ec) == lock) {
        ++waiting;
        break;
      }
    }
  }
  return waiting;
}

// Claude's settings file has several writers besides the switch: the Token
// compressor's hook and apply-everywhere, each in a command-line process of its
// own. While another process holds the configurations' lock (here the test,
// which changes the file meanwhile, as a switch would), both wait; once it is
// free each builds on what the other wrote, so every change is in the file.
TEST_F(StoreProcesses, WritersOfClaudeSettingsWaitForASwitchOfAnotherProcess) {
  const fs::path settings = home.root() / ".claude" / "settings.json";
  home.write_file(".claude/settings.json", "{\"theme\": \"dark\"}\n");
  home.write_file(".kavio/tools/rtk/rtk", "#!/bin/sh\n");
  const fs::path lock = home.root() / ".kavio" / "driver-switch.lock";
  auto held = lock_file(lock);
  ASSERT_TRUE(held) << held.error();

  json everywhere = {{"api_key", "sk-" + std::string(40, 'e')}, {"targets", {"claude"}}};
  const std::vector<Command> commands = {
      Command(KAVIO_MINI_BIN, {"action", "run", "runtime.rtk.set_enabled", "--yes", "--input", R"({"enabled":true})"}),
      Command(KAVIO_MINI_BIN,
              {"action", "run", "runtime.driver.apply_everywhere", "--yes", "--input", json_compact(everywhere)}),
  };
  std::vector<Child> children;
  for (const auto& command : commands) {
    auto child = spawn(Command(command).stdout_mode(Stdio::Null).stderr_mode(Stdio::Null));
    ASSERT_TRUE(child) << child.error();
    children.push_back(std::move(*child));
  }
  EXPECT_TRUE(testkit::wait_until([&] { return waiting_for(lock, children) == commands.size(); }, std::chrono::seconds(20)))
      << "each waits for the lock before it reads the file";
  // The change made while the lock is held, after both processes started.
  home.write_file(".claude/settings.json", "{\"theme\": \"dark\", \"statusLine\": \"held\"}\n");
  held = std::unexpected(std::string("released"));

  for (auto& child : children) {
    std::optional<int> status;
    EXPECT_TRUE(testkit::wait_until([&] { return (status = child.try_wait()).has_value(); }, std::chrono::seconds(60)));
    if (!status) {
      child.kill(9);
      child.wait();
    }
    EXPECT_EQ(status, 0);
  }
  auto stored = read_json_file_strict(settings);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->value("theme", ""), "dark");
  EXPECT_EQ(stored->value("statusLine", ""), "held") << "written while the lock was held";
  EXPECT_TRUE(rtk_hook_installed());
  EXPECT_TRUE(stored->contains("env") && (*stored)["env"].contains("ANTHROPIC_BASE_URL")) << stored->dump();
}

// Three processes each pin (then unpin, …) their own app at the same moment:
// every round keeps all three changes.
TEST_F(StoreProcesses, AppsPinnedByProcessesAtOnceKeepEveryChange) {
  testkit::ScopedEnv apps_root("KAVIO_APPS_ROOT", std::nullopt);
  const std::vector<std::string> apps = {"org.example.app.one", "org.example.app.two", "org.example.app.three"};
  json registry = {{"version", 1}, {"apps", json::array()}};
  for (const auto& id : apps) {
    registry["apps"].push_back(
        {{"id", id}, {"enabled", true}, {"pinned_home", true}, {"installed_at", 1}, {"source", "file"}});
  }
  const fs::path file = home.root() / ".kavio" / "apps" / "registry.json";
  home.write_file(".kavio/apps/registry.json", registry.dump(2));

  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool on = round % 2 == 1;
    std::vector<std::pair<Command, std::string>> commands;
    for (const auto& id : apps) {
      json request = {{"id", 1}, {"cmd", "set_miniapp_pinned"}, {"args", {{"id", id}, {"on", on}}}};
      commands.emplace_back(Command(KAVIO_CMD_HARNESS_BIN), json_compact(request) + "\n");
    }
    run_at_once(commands);
    auto stored = read_json_file_strict(file);
    ASSERT_TRUE(stored) << stored.error();
    ASSERT_EQ((*stored)["apps"].size(), apps.size());
    for (const auto& entry : (*stored)["apps"]) EXPECT_EQ(entry["pinned_home"], on) << entry["id"];
  }
}

// A command-line run that rewrites one store (active-drivers.json) and appends
// to two (today's journal file, this month's metrics file), each of them a
// link to a file elsewhere: the links are replaced by files of Kavio's own,
// and what they pointed at keeps its content.
TEST_F(StoreProcesses, LinksInKavioFolderLeaveTheirTargetsUntouched) {
  const auto now = static_cast<std::uint64_t>(wall_clock_secs());
  struct Link {
    fs::path place;
    fs::path target;
    std::string expected_line;  // found in the new file
  };
  const fs::path kavio = home.root() / ".kavio";
  const std::vector<Link> links = {
      {kavio / "active-drivers.json", home.root() / "elsewhere" / "drivers.json", "\"claude\": \"zeplon\""},
      {kavio / "journal" / journal_day_file_name(static_cast<std::int64_t>(now)), home.root() / "elsewhere" / "journal.jsonl",
       "runtime.driver.apply_everywhere"},
      {metrics_month_file(now), home.root() / "elsewhere" / "metrics.jsonl", "\"tool_apply\""},
  };
  const std::string theirs = "{\"kept\": \"not Kavio's: stays as it is\"}\n";
  for (const auto& link : links) {
    fs::create_directories(link.place.parent_path());
    home.write_file(fs::relative(link.target, home.root()), theirs);
    fs::create_symlink(link.target, link.place);
  }

  json input = {{"api_key", "sk-" + std::string(40, 'k')}, {"targets", {"claude"}}};
  run_action_at_once("runtime.driver.apply_everywhere", {input});

  for (const auto& link : links) {
    SCOPED_TRACE(link.place.string());
    EXPECT_EQ(testkit::slurp(link.target), theirs);
    EXPECT_FALSE(fs::is_symlink(link.place));
    EXPECT_NE(testkit::slurp(link.place).find(link.expected_line), std::string::npos) << testkit::slurp(link.place);
  }
}

}  // namespace
}  // namespace kavio
