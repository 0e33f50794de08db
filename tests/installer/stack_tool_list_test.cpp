// The twelve tool cards: their fixed rows, what counts as installed for each
// (programs in the tool folders, the folders other installers leave, desktop
// apps and entries), and the page's list_tools, which never rejects.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "host/fake_page.hpp"
#include "installer/commands.hpp"
#include "installer/stack_fixture.hpp"
#include "installer/tool_list.hpp"
#include "lib/json.hpp"

namespace kavio {
namespace {

using stacktest::StackHome;
using nlohmann::json;
namespace fs = std::filesystem;

const std::vector<std::string> kIds = {"claude-code", "codex", "codex-app", "openclaw", "qwen-code", "pi",
                                       "opencode",    "crush", "clawx",     "hermes",   "obsidian",  "uu-remote"};

std::map<std::string, bool> installed_by_id() {
  std::map<std::string, bool> out;
  for (const auto& t : list_tools_catalog()) out[t.id] = t.installed;
  return out;
}

class StackToolList : public StackHome {
 protected:
  void TearDown() override {
    set_uu_remote_probe({});
    StackHome::TearDown();
  }
};

TEST_F(StackToolList, NothingInstalledStillGivesTwelveCards) {
  auto tools = list_tools_catalog();
  ASSERT_EQ(tools.size(), kIds.size());
  std::set<std::string> hidden;
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const ToolInfo& t = tools[i];
    SCOPED_TRACE(t.id);
    EXPECT_EQ(t.id, kIds[i]);
    EXPECT_FALSE(t.installed);
    EXPECT_TRUE(t.kind == "standalone" || t.kind == "deep");
    EXPECT_FALSE(t.summary.empty());
    if (t.hidden) hidden.insert(t.id);
    if (t.action == "install") {
      EXPECT_EQ(t.target, "");
      EXPECT_FALSE(t.launch_cmd.empty());
    } else {
      ASSERT_EQ(t.action, "url");
      EXPECT_TRUE(t.target.starts_with("https://")) << t.target;
      // A Windows installer is never offered here.
      EXPECT_FALSE(t.target.ends_with(".exe")) << t.target;
      EXPECT_EQ(t.launch_cmd, "");
    }
  }
  EXPECT_EQ(hidden, (std::set<std::string>{"openclaw", "qwen-code", "opencode", "crush", "clawx"}));
  EXPECT_EQ(tools[8].target, kClawxDownloadPage);
  EXPECT_EQ(tools[2].launch_app, "codex-app");
  EXPECT_EQ(tools[8].launch_app, "clawx");

  // The card texts the page shows, exactly, and the member order.
  EXPECT_EQ(json_compact(tool_info_json(tools[7])),
            R"({"id":"crush","name":"Crush","summary":"Charm 出品的终端 AI 助手，界面精致、启动快，支持管道（cat 文件 | crush run \"…\"）。一键接zeplon云。",)"
            R"("kind":"standalone","installed":false,"action":"install","target":"","launch_cmd":"crush","launch_app":"","hidden":true})");
  EXPECT_EQ(tools[4].summary,
            "阿里通义开源的终端编程 agent（fork 自 Gemini CLI）。中文强、装得轻，一键接zeplon云；支持 `qwen -p` 非交互塞任务。");
  EXPECT_NE(tools[8].summary.find("**备选**"), std::string::npos);
}

TEST_F(StackToolList, WhatCountsAsInstalled) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string id;  // the one card that turns installed
  };
  const fs::path h = home.root();
  const std::vector<Case> cases = {
      {"real Claude Code", [] {}, "claude-code"},
      {"real Codex", [] {}, "codex"},
      {"qwen", [&] { home.write_program("qwen", "exit 0"); }, "qwen-code"},
      {"pi", [&] { home.write_program("pi", "exit 0"); }, "pi"},
      {"opencode", [&] { home.write_program("opencode", "exit 0"); }, "opencode"},
      {"crush on the inherited PATH", [&] {
         home.write_file("tools/crush", "#!/bin/sh\necho crush 1\n");
         fs::permissions(h / "tools/crush", fs::perms::owner_all);
       }, "crush"},
      {"openclaw command", [&] { home.write_program("openclaw", "exit 0"); }, "openclaw"},
      {"openclaw inside the ClawX app's folder",
       [&] { fs::create_directories(h / ".vantor/core/node_modules/openclaw"); }, "openclaw"},
      {"openclaw in our tools", [&] { fs::create_directories(h / ".kavio/tools/openclaw"); },
       "openclaw"},
      {"hermes command", [&] { home.write_program("hermes", "exit 0"); }, "hermes"},
      {"hermes in our tools", [&] { fs::create_directories(h / ".kavio/tools/hermes"); }, "hermes"},
      {"Codex app", [&] { fs::create_directories(system_apps() / "Codex.app"); }, "codex-app"},
      {"ClawX app", [&] { fs::create_directories(system_apps() / "ClawX.app"); }, "clawx"},
      {"Obsidian app", [&] { fs::create_directories(system_apps() / "Obsidian.app"); },
       "obsidian"},
      {"Obsidian desktop entry",
       [&] {
         home.write_file("share/applications/md.obsidian.Obsidian.desktop",
                           "[Desktop Entry]\nType=Application\nName=Obsidian\nExec=obsidian %U\n");
       },
       "obsidian"},
      {"UU Remote", [] { set_uu_remote_probe([] { return true; }); }, "uu-remote"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh machine for each case.
    for (const char* dir : {".local", ".vantor", ".kavio", "Applications", "share"}) fs::remove_all(h / dir);
    fs::remove_all(system_apps());
    fs::create_directories(system_apps());
    fs::remove(tools() / "crush");
    set_uu_remote_probe({});
    if (c.name == "real Claude Code") link_test_package("claude");
    if (c.name == "real Codex") link_test_package("codex");
    c.arrange();
    for (const auto& [id, installed] : installed_by_id()) EXPECT_EQ(installed, id == c.id) << id;
  }
}

TEST_F(StackToolList, ObsidianInTheUsersOwnApplicationsFolderIsNotSeen) {
  fs::create_directories(home.root() / "Applications" / "Obsidian.app");
  EXPECT_FALSE(installed_by_id()["obsidian"]);
}

TEST_F(StackToolList, ListToolsAnswersTheCardsOrAnEmptyList) {
  home.write_program("codex", "exit 0");
  wire_installer();
  testkit::FakePage page;
  auto reply = page.call("list_tools");
  ASSERT_TRUE(reply.ok) << reply.value_text;
  json list = reply.value();
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 12u);
  EXPECT_EQ(list[1]["id"], "codex");
  EXPECT_EQ(list[1]["installed"], true);
  EXPECT_EQ(list[0]["installed"], false);
  // The page reads the members in the record's order.
  EXPECT_TRUE(reply.value_text.starts_with(R"([{"id":"claude-code","name":"Claude Code CLI","summary":)"))
      << reply.value_text.substr(0, 80);

  // Work that dies on the blocking pool gives an empty list, not a rejection.
  set_uu_remote_probe([]() -> bool { throw std::runtime_error("probe died"); });
  auto failed = page.call("list_tools");
  ASSERT_TRUE(failed.ok) << failed.value_text;
  EXPECT_EQ(failed.value_text, "[]");
}

}  // namespace
}  // namespace kavio
