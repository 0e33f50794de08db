// The footprint scan: what the probes find in a test home set up the way the
// system's own writers leave it, and the items built from the findings.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cleanup/cleanup.hpp"
#include "cleanup/fixture.hpp"
#include "identity/connectors.hpp"
#include "runtimes/runtime_archive.hpp"
#include "skills/toolbox.hpp"
#include "lib/home.hpp"
#include "platform/process.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::string>;

Ids ids_of(const std::vector<FootprintItem>& items) {
  Ids ids;
  for (const auto& i : items) ids.push_back(i.id);
  return ids;
}

// The pointer refers into the caller's vector, so that vector must outlive it and stay unchanged.
// Null means no item has this id; a result dereferenced directly therefore needs an id already
// known to be in the list.
const FootprintItem* item_of(const std::vector<FootprintItem>& items, std::string_view id) {
  for (const auto& i : items) {
    if (i.id == id) return &i;
  }
  return nullptr;
}

// The kit items this machine's toolbox gives, in toolbox order.
Ids installed_kit_ids() {
  // Asked at run time because the installed tools differ between machines, so a fixed list of kit
  // ids would pass on one machine and fail on another.
  Ids ids;
  for (const auto& t : list_toolbox_tools()) {
    if (t.installed) ids.push_back("kit-" + t.id);
  }
  return ids;
}

class FootprintScan : public testkit::CleanupTest {};

// The probes are filled by hand, which checks the step from findings to items apart from the scan
// itself.
TEST_F(FootprintScan, ItemsOfEveryFindingInDisplayOrder) {
  FootprintProbes p;
  p.skills_in_tools = {"/h/.claude/skills/kavio-aigc", "/h/.openclaw/skills/kavio-web"};
  // Five flags but only four items: the desktop link and the PATH block share
  // "system-integration", whose detail names both parts.
  p.desktop_link = p.path_block = p.config_claude = p.config_codex = p.config_hermes = true;
  p.mcp_connectors = {"文件系统", "深度思考"};
  p.codex_proxy = p.cmd_claude = p.cmd_codex = p.cmd_openclaw = p.cmd_hermes = p.ollama = true;
  // The last field says whether the tool is installed. Pandoc has false and so gets no
  // "kit-pandoc", while the other two become items in the order given here.
  p.capability_tools = {{"ffmpeg", "FFmpeg", "视频", true}, {"pandoc", "Pandoc", "文档", false}, {"git", "Git", "版本", true}};
  const auto items = footprint_items(p);
  // No ~/.kavio in the test's home: no "kavio-home".
  EXPECT_EQ(ids_of(items), (Ids{"skills-in-tools", "system-integration", "config-claude", "config-codex",
                                "config-hermes", "mcp", "codex-proxy", "tool-claude", "tool-codex", "tool-openclaw",
                                "tool-hermes-cli", "tool-ollama", "kit-ffmpeg", "kit-git"}));
  EXPECT_EQ(item_of(items, "skills-in-tools")->detail,
            "2 个目录：/h/.claude/skills/kavio-aigc；/h/.openclaw/skills/kavio-web");
  EXPECT_EQ(item_of(items, "system-integration")->detail, "桌面快捷方式 · 用户 PATH 项");
  EXPECT_EQ(item_of(items, "mcp")->detail, "文件系统 · 深度思考");
  const auto* kit = item_of(items, "kit-ffmpeg");
  // Comparing the dumped text pins the order of the keys as well as their values.
  EXPECT_EQ(footprint_item_json(*kit).dump(),
            R"({"id":"kit-ffmpeg","group":"aitool","name":"厨具：FFmpeg","detail":"视频","safe":false,)"
            R"("warn":"系统级工具，可能你其它软件也在用，慎删"})");
  const auto* tool = item_of(items, "tool-claude");
  EXPECT_FALSE(tool->safe);
  EXPECT_EQ(tool->warn, "Kavio 帮你装的；若你之前就自己装过，清除会真的卸载它——不确定就别勾");
  // An item without a warning still carries the key with an empty string; a missing key would read
  // as null here and not compare equal.
  EXPECT_EQ(footprint_item_json(*item_of(items, "config-codex"))["warn"], "");

  FootprintProbes only_link;
  only_link.desktop_link = true;
  // With a single part the detail has no " · " separator.
  EXPECT_EQ(footprint_items(only_link)[0].detail, "桌面快捷方式");
  EXPECT_TRUE(footprint_items(FootprintProbes{}).empty());
}

TEST_F(FootprintScan, FindsWhatTheWritersLeft) {
  // The real program is needed because this test later runs its own "mcp add" command.
  install_real({"claude"});
  // Claude Code checks each server by starting it: this npx ends at once.
  home.write_program("npx", "exit 1");
  fs::create_directories(kavio_dir());
  fs::create_directories(home.root() / ".claude" / "skills" / "kavio-aigc");
  fs::create_directories(home.root() / ".agents" / "skills" / "kavio-pdf");
  // This has the prefix but is a file, and the next entry is a folder without the prefix. Neither
  // may appear in skills_in_tools.
  home.write_file(".openclaw/skills/kavio-web", "a file, not a skill folder");
  fs::create_directories(home.root() / ".claude" / "skills" / "my-own-skill");
  home.write_file(".bashrc", "alias x=y\n");
  // The block comes from the real writer, so a change to its text that the probe no longer
  // recognises fails this test.
  ASSERT_TRUE(add_dir_to_shell_path(kavio_home_dir() / "runtime" / "node" / "bin"));
  fs::create_directories(home.root() / "Desktop");
  // The link's target does not exist. A probe that follows links would report nothing, so it has
  // to look at the link itself.
  fs::create_symlink(home.root() / "nowhere", home.root() / "Desktop" / "Kavio.desktop");
  home.write_file(".claude/settings.json",
                  R"({"env":{"ANTHROPIC_BASE_URL":"https://api.zeplon.cn","ANTHROPIC_AUTH_TOKEN":"sk-1"}})");
  home.write_file(".hermes/auth.json", R"({"base_url":"https://api.zeplon.cn/v1"})");
  // Names a provider but holds no address, so it sets codex_proxy and leaves config_codex false.
  // That is why the expected ids have "codex-proxy" but no "config-codex".
  home.write_file(".codex/config.toml", "model_provider = \"kavio_deepseek\"\n");
  // Added before the filesystem connector, yet expected after it: the order of the found names
  // does not follow the order of adding.
  ASSERT_TRUE(connector_add_action({{"id", "sequential-thinking"}}));
  ASSERT_TRUE(connector_add_action({{"id", "filesystem"}}));
  // A server of the user's own is not ours.
  ASSERT_TRUE(run_captured(Command(testkit::test_package_bin("claude").string(),
                                   {"mcp", "add", "my-server", "--scope", "user", "--", "npx", "my-server"})));

  const FootprintProbes p = scan_footprint();
  // The .claude folder comes before .agents, so the list is not sorted by path.
  EXPECT_EQ(p.skills_in_tools, (std::vector<fs::path>{home.root() / ".claude" / "skills" / "kavio-aigc",
                                                      home.root() / ".agents" / "skills" / "kavio-pdf"}));
  EXPECT_TRUE(p.desktop_link);
  EXPECT_TRUE(p.path_block);
  EXPECT_TRUE(p.config_claude);
  EXPECT_FALSE(p.config_codex);  // the route's marker is no cloud address
  EXPECT_TRUE(p.codex_proxy);
  EXPECT_TRUE(p.config_hermes);
  EXPECT_EQ(p.mcp_connectors, (std::vector<std::string>{"文件系统", "深度思考"}));
  EXPECT_TRUE(p.cmd_claude);
  EXPECT_FALSE(p.cmd_openclaw);

  Ids expected = {"kavio-home", "skills-in-tools", "system-integration", "config-claude", "config-hermes",
                  "mcp", "codex-proxy", "tool-claude"};
  // Kit items come last in display order, so they can simply be appended.
  for (const auto& kit : installed_kit_ids()) expected.push_back(kit);
  // What this machine has of its own (a system-wide codex) joins the list.
  Ids got = ids_of(footprint_items(p));
  // Erasing an absent id changes nothing, so the comparison holds with or without a codex on the
  // machine.
  std::erase(got, "tool-codex");
  EXPECT_EQ(got, expected);

  const json out = inspect_footprint();
  EXPECT_EQ(out["count"], out["items"].size());
  // The first item is "kavio-home", present because the test created that folder, and its detail
  // starts with the folder's real path.
  EXPECT_EQ(out["items"][0]["detail"],
            kavio_dir().string() + "（便携 Node/Git/Python、技能包源、作图/视频历史、设备 Key、shims）");
}

TEST_F(FootprintScan, LookAlikesAreNotOurs) {
  // Two near misses: a PATH line that does not name our folder, and our folder named only in a
  // comment.
  home.write_file(".bashrc", "export PATH=\"$HOME/bin:$PATH\"\n# " + kavio_dir().string() + "\n");
  home.write_file(".claude/settings.json", R"({"env":{"ANTHROPIC_BASE_URL":"https://api.other.example"}})");
  // The name stands outside any address, next to bytes that are invalid UTF-8. The scan must get
  // through such a file and still report no configuration of ours.
  home.write_file(".codex/config.toml", std::string("model = \"gpt-5\"\n\xff\xfe zeplon\n"));  // not UTF-8
  fs::create_directories(home.root() / "Desktop" / "Other.desktop");
  const FootprintProbes p = scan_footprint();
  EXPECT_FALSE(p.path_block);
  EXPECT_FALSE(p.config_claude);
  EXPECT_FALSE(p.config_codex);
  EXPECT_FALSE(p.desktop_link);
  EXPECT_TRUE(p.skills_in_tools.empty());
  EXPECT_TRUE(p.mcp_connectors.empty());
  Ids got = ids_of(footprint_items(p));
  // Nothing here installs codex or claude, so either one, if found, belongs to the machine and is
  // left out of the comparison.
  std::erase(got, "tool-codex");
  std::erase(got, "tool-claude");
  EXPECT_EQ(got, installed_kit_ids());
}

TEST_F(FootprintScan, WithoutHomeTheHomeProbesFindNothing) {
  // This line, the launcher and the skill folder would be found with HOME set, so the false
  // results below come from its absence. kavio_dir() is also called while HOME is still there.
  home.write_file(".bashrc", "export PATH=\"" + kavio_dir().string() + "/bin:$PATH\"\n");
  fs::create_directories(home.root() / "Desktop");
  home.write_file("Desktop/Kavio.desktop", "");
  fs::create_directories(home.root() / ".claude" / "skills" / "kavio-aigc");
  // Gives the skill search another way to the same folder; the shell file and desktop probes must
  // not use it.
  testkit::ScopedEnv profile("USERPROFILE", home.root().string());
  testkit::ScopedEnv no_home("HOME", std::nullopt);
  const FootprintProbes p = scan_footprint();
  EXPECT_FALSE(p.path_block);
  EXPECT_FALSE(p.desktop_link);
  // The folders under the profile are still found.
  EXPECT_EQ(p.skills_in_tools.size(), 1u);
}

}  // namespace
}  // namespace kavio
