// MCP connectors against the real tools: Claude Code and Codex from
// tests/node_modules run with their homes in the test's home, and what they
// print for `mcp list` is what the readers read. OpenClaw needs a newer Node
// than this machine has, so it is covered by its own `mcp list` output,
// recorded from the real program (fixtures/openclaw_mcp), which a stand-in
// replays.
#include "identity/connectors.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>

#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "host/commands.hpp"
#include "lib/json.hpp"
#include "lib/topic_log.hpp"
#include "platform/desktop_fake.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "identity/connector_commands.hpp"
#include "host/fake_page.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::slurp;
using Names = std::vector<std::string>;

// Checks how connectors are attached to, listed from and detached from the command-line tools,
// starting with pure argument building and output parsing and ending with the page's commands and
// the program's --mcp-test run. Connectors prepares a home in which the tools find only test
// configuration, and the two fixtures derived from it add the page and the self-test. A test first
// puts the tools it needs into the home, then goes through an action or a page command, and reads
// the outcome back through the list readers, the tools' own files or the topic log. Tests that
// need a tool to be absent skip where a fixed system folder has it.
fs::path test_package_bin(const std::string& name) {
  return fs::path(KAVIO_SOURCE_DIR) / "tests" / "node_modules" / ".bin" / name;
}

fs::path openclaw_fixture(const std::string& name) {
  return fs::path(KAVIO_SOURCE_DIR) / "tests" / "identity" / "fixtures" / "openclaw_mcp" / name;
}

using testkit::ScopedEnv;

// The environment is pinned in the constructor, before a test body can start a tool, because child
// processes inherit it. A test that starts a tool without these settings could read or change the
// developer's real configuration.
class Connectors : public testkit::HomeTest {
 protected:
  Connectors()
      // Codex's and Claude Code's files stay in this home (~/.codex,
      // ~/.claude.json) whatever the developer's shell says; Claude Code makes
      // no calls home.
      : codex_home_("CODEX_HOME", std::nullopt),
        claude_dir_("CLAUDE_CONFIG_DIR", std::nullopt),
        quiet_("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"),
        oc_home_("OPENCLAW_HOME", std::nullopt),
        oc_state_("OPENCLAW_STATE_DIR", std::nullopt),
        oc_config_("OPENCLAW_CONFIG_PATH", std::nullopt) {
    // The servers themselves never start here: should a tool check one's
    // health, this npx ends at once instead of downloading the package.
    home.write_program("npx", "exit 1");
  }

  // The real programs where an npm global install puts them (~/.npm-global/bin).
  void install_real(std::initializer_list<const char*> names) {
    fs::path bin = home.root() / ".npm-global" / "bin";
    fs::create_directories(bin);
    for (const char* name : names) {
      // The entry in .bin is a link itself. It is resolved first, so the link in the home points
      // straight at the program's real file.
      fs::path real = test_package_bin(name);
      // An ASSERT in a helper leaves only the helper. The test goes on without the tool and fails
      // again further down, so the first message is the one to read.
      ASSERT_TRUE(fs::exists(real)) << "run scripts/setup.sh to install the test packages";
      fs::create_symlink(fs::canonical(real), bin / name);
    }
  }

  // OpenClaw's stand-in: `mcp list` prints the recorded output, `mcp set` keeps
  // the server's JSON where OPENCLAW_CONFIG_PATH says and answers as the real
  // program does; each call is noted (environment, folder, arguments) in
  // openclaw-calls.txt.
  void install_openclaw_stand_in(const std::string& list_fixture) {
    calls_ = home.root() / "openclaw-calls.txt";
    // In the script $2 is the verb, $3 the server's name and $4 its JSON. A noted call has five
    // fields parted by "|", the last being all arguments joined with blanks; outside a sandbox the
    // first three are empty. The list is fixed: `set` and `unset` do not change what `list`
    // prints, so a list result says nothing about an earlier set.
    home.write_program("openclaw",
                       "printf '%s|%s|%s|%s|%s\\n' \"$OPENCLAW_HOME\" \"$OPENCLAW_STATE_DIR\" "
                       "\"$OPENCLAW_CONFIG_PATH\" \"$PWD\" \"$*\" >> '" + calls_.string() + "'\n"
                       "case \"$2\" in\n"
                       "  list) cat '" + openclaw_fixture(list_fixture).string() + "' ;;\n"
                       "  set) printf '%s' \"$4\" > \"$OPENCLAW_CONFIG_PATH\" &&"
                       " echo \"Saved MCP server \\\"$3\\\" to $OPENCLAW_CONFIG_PATH.\" ;;\n"
                       "  unset) echo \"Removed MCP server \\\"$3\\\" from $OPENCLAW_CONFIG_PATH.\" ;;\n"
                       "esac");
  }
  std::vector<std::string> openclaw_calls() const {
    std::vector<std::string> lines;
    std::istringstream in(slurp(calls_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The servers as the real Codex reports them.
  json codex_listing() {
    // The package's program is started directly, without the code under test looking it up, so
    // this is a second opinion on what Codex has stored.
    Command c(test_package_bin("codex").string(), {"mcp", "list", "--json"});
    auto r = run_captured(c, 60s);
    EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
    auto doc = r ? parse_json(r->out) : std::unexpected(std::string("not run"));
    // A failed run or unreadable output gives a null value besides the failed EXPECT, so a caller
    // should check the size before indexing.
    return doc ? *doc : json();
  }

  // Reads at most the last 1 MiB (1 << 20 bytes) of the log. A log that cannot be read counts as
  // empty, so a test for "" also passes when nothing was ever written.
  std::string mcp_log() const { return topic_log_tail("mcp", 1 << 20).value_or(""); }

  // Whether this machine has the tool in one of the fixed tool folders, where
  // no test can take it away.
  static bool installed_system_wide(const char* name) {
    // These folders are searched whatever PATH or the home says, as the PATH check in
    // ToolsAreFoundInTheToolFoldersOnly shows, so a tool lying there cannot be hidden by a test.
    for (const char* dir : {"/opt/homebrew/bin", "/usr/local/bin"}) {
      if (fs::exists(fs::path(dir) / name)) return true;
    }
    return false;
  }

  // As members of the derived class these are destroyed before the base, so the environment is
  // restored while the home still exists.
  ScopedEnv codex_home_, claude_dir_, quiet_, oc_home_, oc_state_, oc_config_;
  fs::path calls_;
};

// ---------------------------------------------------------------- catalog and arguments

TEST_F(Connectors, CatalogAndToolNames) {
  struct Row {
    std::string id, name, desc, category, package;
    bool needs_dir;
  } rows[] = {
      {"filesystem", "文件系统", "让 AI 在指定文件夹内读写文件（限定安全范围）", "基础",
       "@modelcontextprotocol/server-filesystem", true},
      {"sequential-thinking", "深度思考", "把复杂问题拆成多步推理，想得更细更稳", "增强",
       "@modelcontextprotocol/server-sequential-thinking", false},
      {"memory", "长期记忆", "知识图谱式记忆，跨对话记住你的偏好和事实", "增强",
       "@modelcontextprotocol/server-memory", false},
      {"playwright", "浏览器操控", "让 AI 打开网页、点击、填表、抓取（自动化操作浏览器）", "进阶",
       "@playwright/mcp@latest", false},
  };
  const auto& catalog = mcp_connector_catalog();
  // The loop below indexes rows by the catalog's size, so a longer catalog must stop here before
  // it reads past the table.
  ASSERT_EQ(catalog.size(), std::size(rows));
  for (size_t i = 0; i < catalog.size(); ++i) {
    const auto& c = catalog[i];
    const auto& r = rows[i];
    EXPECT_EQ(c.id, r.id);
    EXPECT_EQ(c.name, r.name);
    EXPECT_EQ(c.desc, r.desc);
    EXPECT_EQ(c.category, r.category);
    EXPECT_EQ(c.command, "npx");
    // The -y lets npx fetch a package without asking, which matters because the tools start these
    // servers with nobody there to answer. A folder is not part of the catalog's arguments; it is
    // appended when the call is built.
    EXPECT_EQ(c.args, (Names{"-y", r.package}));
    EXPECT_EQ(c.needs_dir, r.needs_dir);
    ASSERT_TRUE(find_mcp_connector(r.id));
    EXPECT_EQ(find_mcp_connector(r.id)->id, r.id);
  }
  // The lookup is exact: case, a trailing blank, an empty id and a mere prefix each miss.
  for (const char* other : {"Filesystem", "filesystem ", "", "file"}) {
    EXPECT_FALSE(find_mcp_connector(other)) << other;
  }

  EXPECT_EQ(mcp_tool_index("claude"), McpTool::claude);
  EXPECT_EQ(mcp_tool_index("codex"), McpTool::codex);
  EXPECT_EQ(mcp_tool_index("openclaw"), McpTool::openclaw);
  // Tool ids are matched exactly as well, and the display name is not accepted as an id.
  for (const char* other : {"Claude", "claude ", "", "vim", "Claude Code"}) {
    EXPECT_FALSE(mcp_tool_index(other)) << other;
  }
  EXPECT_EQ(mcp_tool_display_name(McpTool::claude), "Claude Code");
  EXPECT_EQ(mcp_tool_display_name(McpTool::codex), "Codex");
  EXPECT_EQ(mcp_tool_display_name(McpTool::openclaw), "OpenClaw");
}

TEST_F(Connectors, ArgumentVectors) {
  const std::string h = home.root().string();
  const std::string fs_pkg = "@modelcontextprotocol/server-filesystem";
  // The same connector takes three shapes. Claude Code gets a --scope option after the name, Codex
  // gets no scope even though one is passed in, and OpenClaw gets one JSON text after `set`, with
  // its keys in alphabetical order. The "--" keeps the tool from reading npx's -y as an option of
  // its own.
  struct Case {
    McpTool tool;
    std::string id;
    std::optional<std::string> dir;
    std::string scope;
    Names argv;
  } cases[] = {
      {McpTool::codex, "filesystem", std::nullopt, "user",
       {"mcp", "add", "filesystem", "--", "npx", "-y", fs_pkg, h}},
      {McpTool::openclaw, "filesystem", std::nullopt, "user",
       {"mcp", "set", "filesystem", R"({"args":["-y","@modelcontextprotocol/server-filesystem",")" + h +
                                        R"("],"command":"npx"})"}},
      {McpTool::claude, "memory", std::nullopt, "user",
       {"mcp", "add", "memory", "--scope", "user", "--", "npx", "-y", "@modelcontextprotocol/server-memory"}},
      {McpTool::claude, "filesystem", "/srv/项目 a", "project",
       {"mcp", "add", "filesystem", "--scope", "project", "--", "npx", "-y", fs_pkg, "/srv/项目 a"}},
      // An empty folder stays an empty last argument.
      {McpTool::codex, "filesystem", "", "user", {"mcp", "add", "filesystem", "--", "npx", "-y", fs_pkg, ""}},
      {McpTool::openclaw, "filesystem", "", "user",
       {"mcp", "set", "filesystem", R"({"args":["-y","@modelcontextprotocol/server-filesystem",""],"command":"npx"})"}},
      // A folder that needs escaping stays one JSON text.
      {McpTool::openclaw, "filesystem", "C:\\a \"b\"", "user",
       {"mcp", "set", "filesystem",
        R"({"args":["-y","@modelcontextprotocol/server-filesystem","C:\\a \"b\""],"command":"npx"})"}},
      // A connector without a folder ignores the one given.
      {McpTool::openclaw, "playwright", "/x", "user",
       {"mcp", "set", "playwright", R"({"args":["-y","@playwright/mcp@latest"],"command":"npx"})"}},
      {McpTool::codex, "sequential-thinking", "/x", "user",
       {"mcp", "add", "sequential-thinking", "--", "npx", "-y", "@modelcontextprotocol/server-sequential-thinking"}},
  };
  // The lookup is dereferenced unchecked, so the ids in the table have to be in the catalog.
  for (const auto& c : cases) {
    EXPECT_EQ(mcp_cli_args(c.tool, *find_mcp_connector(c.id), c.dir, c.scope), c.argv)
        << mcp_tool_name(c.tool) << " " << c.id;
  }

  // Only an absent folder falls back to the home. An empty text is a value and stays empty, which
  // is why the cases above end in an empty argument.
  EXPECT_EQ(connector_dir_or_home(std::nullopt), h);
  EXPECT_EQ(connector_dir_or_home(""), "");
  ScopedEnv profile("USERPROFILE", "/profile");
  // USERPROFILE wins over HOME when both are set. It is set only now, after the cases that expect
  // the test home.
  EXPECT_EQ(connector_dir_or_home(std::nullopt), "/profile");
}

// ---------------------------------------------------------------- readers

TEST_F(Connectors, ListReaders) {
  // Only an array is read, and only its objects whose name is a string: a misspelt key, a number
  // and a bare string are passed over. An empty name is still a string and is kept.
  struct JsonCase {
    json value;
    Names names;
  } json_cases[] = {
      {json::parse(R"([{"name":"a"},{"nam":"x"},{"name":7},"name",{"name":""},{"name":"b"}])"), {"a", "", "b"}},
      {json::parse(R"({"name":"a"})"), {}},
      {json(nullptr), {}},
      {json::array(), {}},
  };
  for (const auto& c : json_cases) EXPECT_EQ(mcp_names_from_json(c.value), c.names) << c.value;

  // A server line is a dash, a blank and a name, with any indentation. "-memory" lacks the blank,
  // a dash with nothing after it names no server, and the carriage return of a Windows line end is
  // trimmed with the blanks.
  struct TextCase {
    std::string text;
    Names openclaw;
  } line_cases[] = {
      {slurp(openclaw_fixture("list_two.txt")), {"filesystem", "memory"}},
      {slurp(openclaw_fixture("list_empty.txt")), {}},
      {"- memory\n-memory\n", {"memory"}},
      {"  -  spaced  \r\n- \n-\t\n\t- tabbed", {"spaced", "tabbed"}},
      {"", {}},
  };
  for (const auto& c : line_cases) EXPECT_EQ(mcp_names_from_lines(c.text), c.openclaw) << c.text;

  struct ClaudeCase {
    std::string text;
    Names names;
  } claude_cases[] = {
      {"Checking MCP server health…\n\nfilesystem: npx -y pkg /a - ✓ Connected\n"
       "memory: npx -y m: extra - ✗ Failed to connect\n",
       {"filesystem", "memory"}},
      {"No MCP servers configured. Use `claude mcp add` to add a server.\n", {}},
      {"  spaced : url\nno-colon-here\nurl:http://x\n", {"spaced"}},
  };
  for (const auto& c : claude_cases) EXPECT_EQ(mcp_names_from_claude_lines(c.text), c.names) << c.text;
}

// ---------------------------------------------------------------- finding the tools

TEST_F(Connectors, ToolsAreFoundInTheToolFoldersOnly) {
  if (installed_system_wide("claude")) GTEST_SKIP() << "claude is installed system-wide here";
  ScopedEnv path("PATH", "/usr/bin:/bin");
  // A search without a result returns the bare name, not an empty text. Getting a name back
  // therefore does not mean that the tool exists; mcp_tool_available answers that.
  EXPECT_EQ(find_tool_executable("claude"), "claude");
  EXPECT_FALSE(mcp_tool_available(McpTool::claude));

  // A folder of that name is no program.
  fs::create_directories(home.bin_dir() / "claude");
  EXPECT_EQ(find_tool_executable("claude"), "claude");

  // The folder has to go first, because the program is written to the same path.
  fs::remove(home.bin_dir() / "claude");
  auto local = home.write_program("claude", "exit 0");
  EXPECT_EQ(find_tool_executable("claude"), local.string());
  EXPECT_TRUE(mcp_tool_available(McpTool::claude));

  // The portable Node folder comes first once its node is there.
  auto portable = home.write_file(".kavio/runtime/node/bin/claude", "");
  // The portable folder already has a claude but no node, and is passed over. The empty node file
  // written next is enough to make it count, so it is judged by the file being there, not by
  // running it.
  EXPECT_EQ(find_tool_executable("claude"), local.string());
  home.write_file(".kavio/runtime/node/bin/node", "");
  EXPECT_EQ(find_tool_executable("claude"), portable.string());

  // The command comes with its program resolved and no arguments; the caller adds those.
  Command c = tool_cli_command("claude");
  EXPECT_EQ(c.program(), portable.string());
  EXPECT_TRUE(c.arguments().empty());
  // The tool folders (the fixed ones where this machine has them), then the
  // inherited PATH.
  std::string folders = portable.parent_path().string();
  // A fixed folder is put on PATH when the folder exists, whether or not it holds the tool, so the
  // expectation has to ask this machine.
  for (const char* fixed : {"/opt/homebrew/bin", "/usr/local/bin"}) {
    if (fs::exists(fixed)) folders += std::string(":") + fixed;
  }
  // The order decides which program the child finds: portable Node, fixed folders, the home's tool
  // folder, then the inherited PATH.
  EXPECT_EQ(c.env_value("PATH"), folders + ":" + home.bin_dir().string() + ":/usr/bin:/bin");
  // Nothing else of the environment changes.
  EXPECT_EQ(c.env_value("HOME"), home.root().string());
}

// ---------------------------------------------------------------- the actions

TEST_F(Connectors, RefusalsComeBeforeAnyProcess) {
  // With no tool anywhere, a run would fail to start; these fail earlier.
  ScopedEnv path("PATH", "/nonexistent");
  // A missing id or one that is not a text is read as empty, hence the messages that end after the
  // colon. Removal does not consult the catalog, so it has a rule of its own: an id such as
  // "--help" would reach the tool as an option instead of a name.
  struct Case {
    bool add;
    json input;
    std::string error;
  } cases[] = {
      {true, {{"id", "memory"}, {"tool", "vim"}}, "不支持给「vim」挂连接器（当前只支持 claude / codex / openclaw）"},
      {true, {{"id", "nope"}, {"tool", "codex"}}, "未知连接器: nope"},
      {true, {{"id", 7}}, "未知连接器: "},
      {true, json::object(), "未知连接器: "},
      {false, {{"id", "memory"}, {"tool", "Claude"}}, "不支持给「Claude」摘连接器（当前只支持 claude / codex / openclaw）"},
      {false, {{"id", "--help"}, {"tool", "codex"}}, "连接器 id 不能以 - 开头: --help"},
      {false, {{"id", "-h"}}, "连接器 id 不能以 - 开头: -h"},
  };
  for (const auto& c : cases) {
    auto r = c.add ? connector_add_action(c.input) : connector_remove_action(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error(), c.error);
  }
  // The refusals leave no trace in the log. It starts with the first real attempt, so the failures
  // below are the first entries.
  EXPECT_EQ(mcp_log(), "");

  // A tool that is nowhere: the start failure, logged.
  auto add = connector_add_action({{"id", "memory"}, {"tool", "codex"}});
  ASSERT_FALSE(add);
  EXPECT_EQ(add.error(), "起 codex 失败: No such file or directory");
  auto remove = connector_remove_action({{"id", "memory"}, {"tool", "openclaw"}});
  ASSERT_FALSE(remove);
  EXPECT_EQ(remove.error(), "起 openclaw 失败: No such file or directory");
  EXPECT_NE(mcp_log().find("[codex] 起进程失败：No such file or directory"), std::string::npos) << mcp_log();
  // A tool that cannot be started lists no servers; listing has no error to report.
  EXPECT_TRUE(list_installed_mcp_servers(McpTool::claude).empty());
}

TEST_F(Connectors, AttachListDetachWithTheRealTools) {
  // From here on the real programs write their real files, in the test's home. The steps build on
  // each other: the refusal needs the first add, and the second removal needs the first.
  install_real({"claude", "codex"});

  // Without a tool: Claude Code, user scope, no folder argument.
  auto added = connector_add_action({{"id", "memory"}});
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(*added, (json{{"message", "已启用「长期记忆」"}}));
  EXPECT_EQ(list_installed_mcp_servers(McpTool::claude), Names{"memory"});
  // The tool's own file is read besides our list, so a mistake shared by adding and listing would
  // still show.
  auto claude_json = json::parse(slurp(home.root() / ".claude.json"));
  EXPECT_EQ(claude_json["mcpServers"]["memory"]["args"], json({"-y", "@modelcontextprotocol/server-memory"}));

  // Codex without a folder: the home folder is the last argument.
  added = connector_add_action({{"id", "filesystem"}, {"tool", "codex"}, {"dir", json(nullptr)}});
  // A null folder counts as absent, so the home becomes the last argument, as the listing below
  // confirms.
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(*added, (json{{"message", "已启用「文件系统」"}}));
  EXPECT_EQ(list_installed_mcp_servers(McpTool::codex), Names{"filesystem"});
  json listing = codex_listing();
  ASSERT_EQ(listing.size(), 1u) << listing;
  EXPECT_EQ(listing[0]["transport"]["args"],
            json({"-y", "@modelcontextprotocol/server-filesystem", home.root().string()}));

  // The tool's own refusal is the error, trimmed.
  auto again = connector_add_action({{"id", "memory"}, {"tool", "claude"}});
  ASSERT_FALSE(again);
  // This is the tool's text as it stands, without prefix or newline. A release of the package that
  // words it differently breaks this line and the log check below.
  EXPECT_EQ(again.error(), "MCP server memory already exists in user config");

  auto removed = connector_remove_action({{"id", "memory"}});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, (json{{"message", "已停用"}}));
  EXPECT_TRUE(list_installed_mcp_servers(McpTool::claude).empty());
  // The same removal a second time, now through the function beneath the action: the tool refuses
  // because the first one succeeded.
  auto gone = remove_mcp_connectors(McpTool::claude, "memory");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "No MCP server named \"memory\" in user scope");
  // Any name can be detached, not only the catalog's.
  ASSERT_TRUE(connector_remove_action({{"id", "filesystem"}, {"tool", "codex"}}));
  EXPECT_TRUE(list_installed_mcp_servers(McpTool::codex).empty());

  const std::string log = mcp_log();
  // Each search starts where the last match began, so the lines must appear in this order while
  // others may stand between them.
  size_t at = 0;
  for (const char* line : {"[claude] 启用连接器「长期记忆」(id=memory)\n", "[claude]「长期记忆」已启用\n",
                           "[codex] 启用连接器「文件系统」(id=filesystem)\n", "[codex]「文件系统」已启用\n",
                           "[claude] 启用「长期记忆」失败：MCP server memory already exists in user config\n",
                           "[claude] 停用连接器 id=memory\n",
                           "[claude] 停用 id=memory 失败：No MCP server named \"memory\" in user scope\n",
                           "[codex] 停用连接器 id=filesystem\n"}) {
    auto found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found;
  }
}

TEST_F(Connectors, AFailureWithoutErrorOutput) {
  // No real tool fails silently on demand: this one exits 3 and says nothing.
  for (const char* tool : {"codex", "openclaw"}) home.write_program(tool, "echo 'on stdout only'\nexit 3");
  // The tool wrote only to standard output, which is not used as an error. With standard error
  // empty the message is a fixed text naming the tool.
  auto add = connector_add_action({{"id", "memory"}, {"tool", "codex"}});
  ASSERT_FALSE(add);
  EXPECT_EQ(add.error(), "启用失败（codex mcp add 未成功）");
  add = connector_add_action({{"id", "memory"}, {"tool", "openclaw"}});
  ASSERT_FALSE(add);
  EXPECT_EQ(add.error(), "启用失败（openclaw mcp add 未成功）");
  auto remove = connector_remove_action({{"id", "memory"}, {"tool", "codex"}});
  ASSERT_FALSE(remove);
  EXPECT_EQ(remove.error(), "停用失败");
  // Whatever the exit status, the list is what the tool printed.
  home.write_program("openclaw", "cat '" + openclaw_fixture("list_two.txt").string() + "'\nexit 1");
  // Listing ignores exit status 1 and reads the two recorded names. The object printed by codex
  // next is valid JSON but not an array, so it gives no names.
  EXPECT_EQ(list_installed_mcp_servers(McpTool::openclaw), (Names{"filesystem", "memory"}));
  home.write_program("codex", "echo '{\"name\":\"not a list\"}'");
  EXPECT_TRUE(list_installed_mcp_servers(McpTool::codex).empty());
}

// ---------------------------------------------------------------- the page's commands

class ConnectorCommands : public Connectors {
 protected:
  // The page member already exists when this runs. That order is fine, because the commands need
  // to be wired only before the first call, not before the page is built.
  void SetUp() override {
    wire_connector_commands();
  }

  // The reply list_connectors gives when the tools list these servers.
  static json expected_list(const std::array<bool, 3>& available, const std::array<Names, 3>& listed) {
    // Both arrays are indexed by the tool's enum value: claude 0, codex 1, openclaw 2. The
    // connectors follow the catalog's order.
    json connectors = json::array();
    for (const auto& c : mcp_connector_catalog()) {
      json in = json::object();
      for (auto tool : kMcpTools) {
        const auto& names = listed[static_cast<size_t>(tool)];
        // A connector counts as attached only if a listed name equals its id in full.
        in[std::string(mcp_tool_name(tool))] = std::find(names.begin(), names.end(), c.id) != names.end();
      }
      // "installed" repeats the value for Claude Code alone, while "installed_in" has one entry
      // per tool. In the same way "claude_available" below repeats the first tool's "available".
      connectors.push_back({{"category", c.category}, {"desc", c.desc}, {"id", c.id}, {"installed", in["claude"]},
                            {"installed_in", in}, {"name", c.name}, {"needs_dir", c.needs_dir}});
    }
    return {{"claude_available", available[0]},
            {"connectors", connectors},
            {"tools",
             {{{"available", available[0]}, {"id", "claude"}, {"name", "Claude Code"}},
              {{"available", available[1]}, {"id", "codex"}, {"name", "Codex"}},
              {{"available", available[2]}, {"id", "openclaw"}, {"name", "OpenClaw"}}}}};
  }

  testkit::FakePage page;
};

TEST_F(ConnectorCommands, ListWithNoToolInstalled) {
  for (const char* tool : {"claude", "codex", "openclaw"}) {
    if (installed_system_wide(tool)) GTEST_SKIP() << tool << " is installed system-wide here";
  }
  PageReply r = page.call("list_connectors");
  ASSERT_TRUE(r.ok) << r.value_text;
  EXPECT_EQ(r.value(), expected_list({false, false, false}, {}));
  EXPECT_TRUE(r.value_text.starts_with(R"({"claude_available":false,"connectors":[{"category":"基础",)"))
      << r.value_text;
}

TEST_F(ConnectorCommands, ListShowsWhereEachConnectorIsAttached) {
  install_real({"claude", "codex"});
  install_openclaw_stand_in("list_two.txt");
  // Goes to Claude Code, the tool used when none is given.
  ASSERT_TRUE(connector_add_action({{"id", "memory"}}));
  // Codex lists a server whose name only begins with a catalog id.
  Command extra(test_package_bin("codex").string(), {"mcp", "add", "filesystem-extra", "--", "npx"});
  auto added = run_captured(extra, 60s);
  ASSERT_TRUE(added && added->exit_code == 0);

  PageReply r = page.call("list_connectors");
  ASSERT_TRUE(r.ok) << r.value_text;
  // "filesystem-extra" marks nothing for Codex, which shows that names are not compared by prefix.
  // The two names for OpenClaw come from the recording, not from an add.
  EXPECT_EQ(r.value(), expected_list({true, true, true}, {Names{"memory"}, Names{"filesystem-extra"},
                                                          Names{"filesystem", "memory"}}));
  // OpenClaw was asked for its list once, without the sandbox variables.
  EXPECT_EQ(openclaw_calls().size(), 1u);
  // The one noted call is the list itself, so finding out whether the tool is available did not
  // start it.
  EXPECT_TRUE(openclaw_calls()[0].ends_with("|mcp list")) << openclaw_calls()[0];
}

TEST_F(ConnectorCommands, AddAndRemoveThroughThePage) {
  install_real({"claude", "codex"});
  const std::string project = (home.root() / "项目").string();
  PageReply r = page.call("add_connector", {{"id", "filesystem"}, {"tool", "codex"}, {"dir", project}});
  ASSERT_TRUE(r.ok) << r.value_text;
  EXPECT_EQ(r.value(), "已启用「文件系统」");
  // The folder was never created, yet the add succeeds and the path is stored as given, Chinese
  // characters included.
  EXPECT_EQ(codex_listing()[0]["transport"]["args"].back(), project);

  // Null arguments count as absent: Claude Code.
  r = page.call("add_connector", {{"id", "sequential-thinking"}, {"dir", nullptr}, {"tool", nullptr}});
  ASSERT_TRUE(r.ok) << r.value_text;
  EXPECT_EQ(list_installed_mcp_servers(McpTool::claude), Names{"sequential-thinking"});

  r = page.call("remove_connector", {{"id", "filesystem"}, {"tool", "codex"}});
  ASSERT_TRUE(r.ok) << r.value_text;
  EXPECT_EQ(r.value(), "已停用");
  EXPECT_TRUE(list_installed_mcp_servers(McpTool::codex).empty());
  r = page.call("remove_connector", {{"id", "sequential-thinking"}});
  ASSERT_TRUE(r.ok) << r.value_text;
  EXPECT_TRUE(list_installed_mcp_servers(McpTool::claude).empty());

  // The refusals come from different places: the first four from the action's own checks and the
  // tool's answer, the last from reading the arguments, before the action is reached. The removal
  // of memory fails in Claude Code's words because that server was not added in this test.
  struct Refused {
    std::string command;
    json args;
    std::string error;
  } refused[] = {
      {"add_connector", {{"id", "nope"}}, "未知连接器: nope"},
      {"add_connector", {{"id", "memory"}, {"tool", "vim"}},
       "不支持给「vim」挂连接器（当前只支持 claude / codex / openclaw）"},
      {"remove_connector", {{"id", "memory"}, {"tool", "vim"}},
       "不支持给「vim」摘连接器（当前只支持 claude / codex / openclaw）"},
      {"remove_connector", {{"id", "memory"}}, "No MCP server named \"memory\" in user scope"},
      {"add_connector", {{"tool", "codex"}}, "command add_connector missing required key id"},
  };
  for (const auto& c : refused) {
    PageReply failed = page.call(c.command, c.args);
    EXPECT_FALSE(failed.ok) << c.args;
    EXPECT_EQ(failed.value(), c.error) << c.args;
  }
}

TEST_F(ConnectorCommands, ReplyIsTheMessageWhenItIsAText) {
  // A successful action whose result has no text under "message" still gives a successful reply,
  // with an empty text. A number is not converted, and an array in place of an object is no error.
  struct Case {
    json result;
    json reply;
  } cases[] = {
      {{{"message", "好"}}, "好"}, {{{"message", 5}}, ""}, {json::object(), ""}, {json::array(), ""}};
  // The real action is bound again however the test ends.
  struct Rebind {
    ~Rebind() {
      bind_action("runtime.connector.add",
                  [](const std::string&, json input, const ProgressSink&) { return connector_add_action(input); });
    }
  } rebind;
  for (const auto& c : cases) {
    // The lambda owns a copy of the result, so it does not depend on the table or the loop
    // variable.
    bind_action("runtime.connector.add",
                [result = c.result](const std::string&, json, const ProgressSink&) -> ActionResult { return result; });
    PageReply r = page.call("add_connector", {{"id", "memory"}});
    ASSERT_TRUE(r.ok) << r.value_text;
    EXPECT_EQ(r.value(), c.reply) << c.result;
  }
}

// ---------------------------------------------------------------- --mcp-test

class McpSelfTest : public Connectors {
 protected:
  // Runs the real executable's self-test with its temporary folder in this home.
  Captured run_self_test() {
    // The folder given as TMPDIR has to exist before the program starts, because it puts its
    // sandboxes there.
    fs::create_directories(tmp());
    Command c(KAVIO_MINI_BIN, {"--mcp-test"});
    c.set_env("TMPDIR", tmp().string());
    auto r = run_captured(c, 120s);
    EXPECT_TRUE(r) << r.error();
    // A run that could not be completed is reported by the EXPECT and gives an empty result, so
    // the caller's comparisons fail as well instead of reading a missing value.
    return r ? *r : Captured{};
  }
  fs::path tmp() const { return home.root() / "tmp"; }
};

TEST_F(McpSelfTest, WithoutClaudeCodeItStopsAfterThreeLines) {
  if (installed_system_wide("claude")) GTEST_SKIP() << "claude is installed system-wide here";
  install_real({"codex"});
  auto r = run_self_test();
  EXPECT_EQ(r.exit_code, 0);
  // The whole output is compared, so a fourth line would fail. Codex is installed and still not
  // tried: without Claude Code the run ends here, with exit status 0.
  EXPECT_EQ(r.out,
            "[mcp-test] 精选连接器: filesystem, sequential-thinking, memory, playwright\n"
            "[mcp-test] claude 可用: false\n"
            "[mcp-test] 未找到 claude，跳过 CLI 机制验证\n");
}

TEST_F(McpSelfTest, AttachesListsAndDetachesInSandboxes) {
  install_real({"claude", "codex"});
  install_openclaw_stand_in("list_two.txt");
  auto r = run_self_test();
  EXPECT_EQ(r.exit_code, 0) << r.err;

  // The sandbox names are fixed, so the paths in the report can be predicted from the temporary
  // folder alone.
  const std::string claude_box = (tmp() / "kavio-mcp-test").string();
  const std::string codex_box = (tmp() / "kavio-mcp-test-codex").string();
  const std::string oc_box = (tmp() / "kavio-mcp-test-openclaw").string();
  const std::string oc_config = oc_box + "/.openclaw/openclaw.json";
  const std::string fs_pkg = "@modelcontextprotocol/server-filesystem";
  // Each report line in order; a line given with "…" at its end is a prefix
  // (the tools' own words follow).
  const std::vector<std::string> expected = {
      "精选连接器: filesystem, sequential-thinking, memory, playwright",
      "claude 可用: true",
      "add argv: claude mcp add filesystem --scope project -- npx -y " + fs_pkg + " " + claude_box,
      "add exit=true out=Added stdio MCP server filesystem with command: npx -y " + fs_pkg + " " + claude_box +
          " to project config…",
      "list: Checking MCP server health……",
      "filesystem: npx -y " + fs_pkg + " " + claude_box + "…",
      "列表含 filesystem: true",
      "remove exit=true",
      "codex 可用: true",
      "codex add argv: codex mcp add filesystem -- npx -y " + fs_pkg + " " + codex_box,
      "codex add exit=true out=Added global MCP server 'filesystem'.",
      "codex list --json 解析出: [\"filesystem\"]",
      "列表含 filesystem: true",
      "切驱动保留检查: config.toml 含 mcp 段=true / 能捞回=true",
      "codex remove exit=true",
      "openclaw 可用: true",
      "openclaw set argv: openclaw mcp set filesystem {\"args\":[\"-y\",\"" + fs_pkg + "\",\"" + oc_box +
          "\"],\"command\":\"npx\"}",
      "openclaw set exit=true out=Saved MCP server \"filesystem\" to " + oc_config + ".",
      "openclaw list 解析出: [\"filesystem\", \"memory\"]",
      "列表含 filesystem: true",
      "配置落在沙箱: true",
      "openclaw unset exit=true",
      "完成（Claude=project scope / Codex=临时 CODEX_HOME / OpenClaw=临时 OPENCLAW_*，均未碰真实配置）",
  };
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    // The tag "[mcp-test] " is 11 characters long. Lines without it are the tools' own output and
    // are kept as they are, such as the server line in Claude Code's list.
    if (line.starts_with("[mcp-test] ")) line = line.substr(11);
    lines.push_back(line);
  }
  size_t at = 0;
  for (const auto& want : expected) {
    // Only the last "…" is the mark for a prefix, and it is three bytes long in UTF-8, so its size
    // is computed. "list: Checking MCP server health……" loses one and still expects the one the
    // tool prints.
    bool prefix = want.ends_with("…");
    std::string text = prefix ? want.substr(0, want.size() - std::string("…").size()) : want;
    // The search starts behind the last match, so the order is checked and a repeated line needs
    // its own match: "列表含 filesystem: true" is expected once per tool and cannot be satisfied
    // three times by one line.
    auto it = std::find_if(lines.begin() + static_cast<std::ptrdiff_t>(at), lines.end(),
                           [&](const std::string& l) { return prefix ? l.starts_with(text) : l == text; });
    ASSERT_NE(it, lines.end()) << "missing: " << want << "\n" << r.out;
    at = static_cast<size_t>(it - lines.begin()) + 1;
  }

  // OpenClaw saw its three sandbox variables and the sandbox as its folder.
  const std::string env = oc_box + "|" + oc_box + "/.openclaw|" + oc_config + "|" + oc_box + "|";
  auto calls = openclaw_calls();
  // Exactly three starts: set, list and unset. The count also guards the indexes below.
  ASSERT_EQ(calls.size(), 3u) << slurp(calls_);
  // Only the beginning is compared, because the JSON that follows was already checked in the
  // report. The other two calls are compared in full.
  EXPECT_TRUE(calls[0].starts_with(env + "mcp set filesystem {")) << calls[0];
  EXPECT_EQ(calls[1], env + "mcp list");
  EXPECT_EQ(calls[2], env + "mcp unset filesystem");

  // Every sandbox is gone, and nothing reached the tools' own configuration:
  // afterwards they list no server.
  EXPECT_TRUE(fs::is_empty(tmp())) << fs::directory_iterator(tmp())->path();
  EXPECT_TRUE(list_installed_mcp_servers(McpTool::claude).empty());
  EXPECT_TRUE(list_installed_mcp_servers(McpTool::codex).empty());
  // An empty list could also come from a file whose servers were removed again, so the file itself
  // must be absent.
  EXPECT_FALSE(fs::exists(home.root() / ".codex" / "config.toml"));
}

}  // namespace
}  // namespace kavio
