// Kavio's own stores changed by several Kavio processes at once (command-line
// runs and MCP servers are processes of their own): no change is lost.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "lib/json.hpp"
#include "platform/process.hpp"
#include "providers/presets.hpp"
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

}  // namespace
}  // namespace kavio
