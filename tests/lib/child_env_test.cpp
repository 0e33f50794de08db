/*
 * Checks the environment handed to child processes and how programs are looked up in it, using a
 * temporary home and real commands. Some tests fill a Command with child_command_env and read the
 * variables back, from the output of env or straight from the Command. Others run a program or
 * shell line through the helpers, or ask only for a version or a path. Several change PATH or the
 * proxy variables of the test process itself and put them back afterwards, since later tests would
 * inherit the change.
 */
#include "lib/child_env.hpp"

#include <gtest/gtest.h>

#include "lib/home.hpp"
#include "platform/environment.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

class ChildEnv : public testkit::HomeTest {
 protected:
  std::map<std::string, std::string> child_env_vars(Command cmd) {
    auto out = run_command_output(std::move(cmd), "env");
    EXPECT_TRUE(out) << out.error();
    std::map<std::string, std::string> vars;
    std::string_view text = out->text;
    while (!text.empty()) {
      auto line = text.substr(0, text.find('\n'));
      // Drops the line and its newline: "A=b\n" gives a line of 3 and removes 4. The min keeps the
      // count in range when the last line has no newline.
      text.remove_prefix(std::min(text.size(), line.size() + 1));
      // Splits at the first '=' only, so a value may itself contain that sign.
      auto eq = line.find('=');
      if (eq != std::string_view::npos) vars[std::string(line.substr(0, eq))] = line.substr(eq + 1);
    }
    return vars;
  }
};

TEST_F(ChildEnv, ProxiesRemovedPipCacheAndPath) {
  const char* proxies[] = {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY",
                           "http_proxy", "https_proxy", "all_proxy", "no_proxy"};
  for (auto* p : proxies) env_set(p, "http://proxy.invalid:1");
  env_set("LANG", "C.UTF-8");
  // These folders have to exist before the call, because the expected PATH below names them.
  std::filesystem::create_directories(home.bin_dir());
  std::filesystem::create_directories(home.root() / ".npm-global" / "bin");
  std::filesystem::create_directories(kavio_home_dir() / "runtime" / "python" / "bin");
  std::string inherited = env_raw("PATH").value_or("");

  Command cmd("env");
  child_command_env(cmd, std::filesystem::path("/extra/dir"));
  auto vars = child_env_vars(std::move(cmd));
  for (auto* p : proxies) EXPECT_FALSE(vars.contains(p)) << p;
  // An unrelated variable passes through, so the proxies are removed by name rather than by
  // clearing everything.
  EXPECT_EQ(vars["LANG"], "C.UTF-8");
  EXPECT_EQ(vars["PIP_CACHE_DIR"], (kavio_home_dir() / "cache" / "pip").string());

  // The order is the point here: the extra folder, portable Python, the system folders this
  // machine has, the home's tool folders, then the inherited PATH unchanged.
  std::string expected = "/extra/dir:" + (kavio_home_dir() / "runtime/python/bin").string();
  for (const char* fixed : {"/opt/homebrew/bin", "/usr/local/bin"}) {
    if (std::filesystem::exists(fixed)) expected += std::string(":") + fixed;
  }
  expected += ":" + (home.root() / ".npm-global/bin").string() + ":" + home.bin_dir().string() +
              ":" + inherited;
  EXPECT_EQ(vars["PATH"], expected);
  for (auto* p : proxies) env_unset(p);
}

TEST_F(ChildEnv, ExtraFolderWithUnsetPathEndsInColon) {
  auto saved = env_raw("PATH");
  Command cmd("/usr/bin/env");
  env_unset("PATH");
  child_command_env(cmd, std::filesystem::path("/only"));
  auto value = cmd.env_value("PATH").value_or("");
  // Restored before the checks, so a failure cannot leave the process without a PATH.
  if (saved) env_set("PATH", *saved);
  EXPECT_TRUE(value.starts_with("/only:")) << value;
  // The unset PATH counts as empty but is still joined on, which leaves the last colon with
  // nothing after it.
  EXPECT_TRUE(value.ends_with(":")) << value;
}

TEST_F(ChildEnv, ProgramIsFoundOnTheChildPath) {
  // Only the child's PATH (with ~/.local/bin in front) holds this program.
  home.write_program("kavio-only-here", "echo found-it");
  auto out = run_with_child_env("kavio-only-here", {});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_EQ(out->text, "found-it\n");
}

TEST_F(ChildEnv, OutputThenErrorAndStartFailure) {
  auto out = run_shell_with_env("printf out; printf err >&2; exit 3");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_code, 3);
  // The text is all of standard output followed by standard error, with nothing between them.
  EXPECT_EQ(out->text, "outerr");
  // $$ is the shell's own process id, so it dies by a signal and has no exit code. That is
  // reported as -1 in a successful result; only a failure to start gives an error.
  auto killed = run_shell_with_env("kill -9 $$");
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->exit_code, -1);
  auto missing = run_with_child_env("kavio-no-such-program", {"x"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "启动 kavio-no-such-program 失败: No such file or directory");
}

TEST_F(ChildEnv, CommandVersionAndExists) {
  home.write_program("tool-stdout", "echo '  tool 1.2.3  '; echo second");
  home.write_program("tool-stderr", "echo 'v9.9\r' >&2");
  home.write_program("tool-fails", "echo 'v1.0'; exit 1");
  home.write_program("tool-silent", "exit 0");
  // Only the first line counts, with the spaces around it trimmed.
  EXPECT_EQ(command_version("tool-stdout"), "tool 1.2.3");
  // With nothing on standard output the version comes from standard error, and the carriage return
  // is trimmed too.
  EXPECT_EQ(command_version("tool-stderr"), "v9.9");
  EXPECT_EQ(command_version("tool-fails"), std::nullopt);
  // A program that succeeds without printing gives an empty string, which differs from the nullopt
  // of a failed or unknown one.
  EXPECT_EQ(command_version("tool-silent"), "");
  EXPECT_EQ(command_version("no-such-tool-here"), std::nullopt);

  // A name is never read as shell syntax.
  auto marker = home.root() / "pwned";
  // The whole string is taken as one program name, which does not exist, so touch never runs.
  EXPECT_EQ(command_version("true; touch " + marker.string()), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(marker));

  EXPECT_TRUE(command_exists("tool-fails"));  // found as a file, not run
  EXPECT_TRUE(command_exists("curl"));        // found by running it through the inherited PATH
  EXPECT_FALSE(command_exists("no-such-tool-here"));
}

TEST_F(ChildEnv, PortableRuntimes) {
  EXPECT_EQ(node_executable(), "node");
  EXPECT_EQ(portable_node_bin(), std::nullopt);
  auto node = home.write_file(".kavio/runtime/node/bin/node", "");
  // An empty file is enough to be found. The node call gives the folder, while the Python one
  // below gives the file itself.
  EXPECT_EQ(portable_node_bin(), node.parent_path());
  EXPECT_EQ(node_executable(), node.string());
  EXPECT_EQ(portable_python3_bin(), std::nullopt);
  auto py = home.write_file(".kavio/runtime/python/bin/python3", "");
  EXPECT_EQ(portable_python3_bin(), py);
  EXPECT_EQ(tool_search_dirs(std::nullopt).front(), py.parent_path());
}

// The portable runtime first, then the child PATH (the home's tool folders, then
// the inherited PATH), then /usr/bin.
TEST_F(ChildEnv, FindNodeProgramOrder) {
  namespace fs = std::filesystem;
  for (const char* system_folder : {"/opt/homebrew/bin/node", "/usr/local/bin/node"}) {
    if (fs::exists(system_folder)) GTEST_SKIP() << system_folder << " comes before the home's folders";
  }
  auto saved_path = env_raw("PATH");
  auto empty_dir = home.root() / "empty";
  fs::create_directories(empty_dir);
  // Hides any node on the machine's own PATH, which would otherwise decide the result.
  env_set("PATH", empty_dir.string());
  auto usr_bin_node = fs::exists("/usr/bin/node") ? std::optional<fs::path>("/usr/bin/node") : std::nullopt;
  EXPECT_EQ(find_node_program(), usr_bin_node) << "nothing in the home: only the last resort";

  auto on_path = home.write_file("path-dir/node", "");
  fs::permissions(on_path, fs::perms::owner_all);
  env_set("PATH", empty_dir.string() + ":" + on_path.parent_path().string());
  EXPECT_EQ(find_node_program(), on_path);

  auto local = home.write_program("node", "exit 0");  // ~/.local/bin, a tool folder
  EXPECT_EQ(find_node_program(), local);
  // Without its execute bits the file still exists, yet the search moves on to the next folder.
  fs::permissions(local, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(find_node_program(), on_path) << "a node that cannot run is passed over";

  auto portable = kavio_home_dir() / "runtime" / "node" / "bin" / "node";
  fs::create_directories(portable.parent_path());
  fs::create_symlink(home.root() / "gone", portable);
  EXPECT_EQ(find_node_program(), on_path) << "a dangling portable link is no node";
  // The link has to go first, so that the write below makes a real file at this path.
  fs::remove(portable);
  home.write_file(portable.lexically_relative(home.root()), "");  // as the installer leaves it
  EXPECT_EQ(find_node_program(), portable);

  // An unset PATH is not the same as an empty one, so it is unset again.
  if (saved_path) env_set("PATH", *saved_path);
  else env_unset("PATH");
}

TEST_F(ChildEnv, PrependProcessPath) {
  auto saved = env_raw("PATH");
  env_set("PATH", "");
  prepend_process_path("/first");
  // An empty PATH adds no colon here, unlike the child PATH built by child_command_env.
  EXPECT_EQ(env_raw("PATH"), "/first");
  prepend_process_path("/zero");
  EXPECT_EQ(env_raw("PATH"), "/zero:/first");
  prepend_process_path("/zero");  // added again even when present
  EXPECT_EQ(env_raw("PATH"), "/zero:/zero:/first");
  if (saved) env_set("PATH", *saved);
}

}  // namespace
}  // namespace kavio
