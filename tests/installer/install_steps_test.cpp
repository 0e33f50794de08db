// The steps of an install recipe: which commands are refused (with the quoting
// tricks that would slip past a plain substring test), which are
// Windows lines skipped here, the package-name and index checks, the exact
// arguments npm and pip receive, and streaming a real command's output.
// pip itself cannot reach an index here: a stand-in python records what it
// was given.
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "installer/install_steps.hpp"
#include "runtimes/manifest.hpp"
#include "runtimes/runtimes.hpp"
#include "testkit/http_server.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using testkit::slurp;

class InstallSteps : public testkit::HomeTest {};

struct StepCalls {
  std::vector<std::pair<std::string, std::string>> lines;
  InstallSink sink() {
    return [this](std::string_view phase, std::string_view line) { lines.emplace_back(phase, line); };
  }
  bool has(std::string_view phase, std::string_view line) const {
    for (const auto& [p, l] : lines) {
      if (p == phase && l == line) return true;
    }
    return false;
  }
};

// ---- the deny list

TEST(DenyList, RefusesDangerousCommandsHoweverTheyAreWritten) {
  struct Case {
    std::string command;
    std::optional<std::string_view> pattern;  // nothing: allowed
  };
  const std::vector<Case> cases = {
      {"npm install -g typescript", std::nullopt},
      {"rm -rf ./build", std::nullopt},
      {"echo sudoku", std::nullopt},
      {"python -m pip cache purge || true", std::nullopt},
      {"SUDO apt-get install git", "sudo "},
      {"echo ok; sudo rm -rf ~", "sudo "},
      {"true && sudo reboot", "sudo "},
      {"echo $(sudo id)", "sudo "},
      {"echo `sudo id`", "sudo "},
      {"echo fine\nsudo id", "sudo "},
      {"sudo\tid", "sudo "},
      {"\"sudo\" id", "sudo "},
      {"s'u'do id", "sudo "},
      {"su\\do id", "sudo "},
      {"rm -rf /usr/local/lib/node_modules", "rm -rf /"},
      {"rm  -rf   /", "rm -rf /"},
      {"RM -FR /opt", "rm -fr /"},
      {"dd if=/dev/zero of=/dev/sda", "dd if="},
      {"mkfs.ext4 /dev/sdb1", "mkfs"},
      {"Launchctl unload x", "launchctl "},
      {"diskutil eraseDisk JHFS+ x disk2", "diskutil erase"},
      {"chmod -R 777 /", "chmod -r 777 /"},
      {"rd /s /q C:\\Windows", "rd /s /q c:\\"},
      {"format c: /q", "format "},
      {"shutdown -h now", "shutdown"},
  };
  for (const auto& c : cases) {
    auto found = refused_command(c.command);
    if (c.pattern) {
      ASSERT_TRUE(found.has_value()) << c.command;
      EXPECT_EQ(*found, *c.pattern) << c.command;
    } else {
      EXPECT_FALSE(found.has_value()) << c.command << " → " << found.value_or("");
    }
  }
}

// ---- Windows lines

TEST(WindowsLines, EveryCarriedWindowsCommandIsRecognisedAndPosixLinesAreNot) {
  auto skill = parse_install_manifest(EMBEDDED_INSTALL_MANIFEST());
  ASSERT_TRUE(skill) << skill.error();
  std::size_t run_steps = 0;
  for (const auto& [id, tool] : skill->tools) {
    for (const auto* list : {&tool.steps, &tool.repair}) {
      for (const auto& step : *list) {
        if (const auto* run = std::get_if<RunStep>(&step)) {
          ++run_steps;
          EXPECT_TRUE(is_windows_command_line(run->cmd)) << id << ": " << run->cmd.substr(0, 120);
        }
      }
    }
  }
  EXPECT_GT(run_steps, 10u);
  EXPECT_TRUE(is_windows_command_line(skill->tools.at("codex-app").verify_cmd));

  for (std::string_view posix : {"npm cache clean --force", "echo a && echo b", "ls 2>&1 | head -n 3",
                                 "sleep 1 &", "python3 -m pip cache purge || true", "codex --version",
                                 "printf '%s\\n' 'a & b'", "cmdline-tool --x", "sh -c 'exit 0'"}) {
    EXPECT_FALSE(is_windows_command_line(posix)) << posix;
  }
  for (std::string_view windows : {"call npm cache clean --force", "npm config set optional true & exit 0",
                                   "python -m pip cache purge || exit /b 0", "C:\\tools\\x.exe --y",
                                   "\"%ProgramFiles(x86)%\\app\\run\" now", "setup.exe /S", "pwsh -c 1"}) {
    EXPECT_TRUE(is_windows_command_line(windows)) << windows;
  }
}

// ---- names and addresses

TEST(PackageChecks, NamesAndIndexAddresses) {
  for (std::string_view ok : {"@anthropic-ai/claude-code", "openclaw", "opencode-ai", "a.b_c-d"}) {
    EXPECT_TRUE(check_npm_package(ok)) << ok;
  }
  for (std::string bad : {std::string("Claude"), std::string("a..b"), std::string("x;rm -rf ~"), std::string(120, 'a'),
                          std::string(""), std::string("a b"), std::string("$(id)")}) {
    auto r = check_npm_package(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "非法 npm 包名（已拦截）：" + bad);
  }
  EXPECT_TRUE(check_npm_package(std::string(119, 'a')));

  for (std::string_view ok : {"hermes-agent[web]", "hermes-agent>=1.2", "pkg==2.0", "Django<5"}) {
    EXPECT_TRUE(check_pip_package(ok)) << ok;
  }
  for (std::string bad : {std::string("a b"), std::string("a;b"), std::string("a..b"), std::string("$(id)")}) {
    auto r = check_pip_package(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "非法 pip 包名（已拦截）：" + bad);
  }

  for (std::string_view ok : {"https://registry.zeplon.net", "https://mirrors.zeplon.net/pypi/simple/",
                              "https://host:8443/a/b?x=1&y=%20", "https://a-b.c.d/"}) {
    EXPECT_TRUE(is_whole_https_url(ok)) << ok;
  }
  for (std::string_view bad : {"http://registry.zeplon.net", "https://", "https://host --proxy=http://x",
                               "https://host/\"; rm -rf ~", "https://user@host/", "https://host:99999/",
                               "https://host/a b", "https://host/$(id)", "https://-host/", "https://host/#frag",
                               "https://host/%zz", "https://host\n/"}) {
    EXPECT_FALSE(is_whole_https_url(bad)) << bad;
  }
}

// ---- what npm and pip receive

TEST_F(InstallSteps, NpmGetsEachValueAsOneArgumentAndTheMachinesRegistryAsFallBack) {
  Skill skill;
  skill.npm_registry = "https://registry.zeplon.net";
  NpmInstallStep step{.label = "x", .package = "@openai/codex", .force = true, .with_optional = true};
  auto attempts = npm_install_attempts(skill, step, std::string("http://npm.internal.lan:4873/"));
  ASSERT_TRUE(attempts) << attempts.error();
  ASSERT_EQ(attempts->size(), 2u);
  const std::string prefix = home.root().string() + "/.local";
  EXPECT_EQ((*attempts)[0].registry_label, "https://registry.zeplon.net");
  EXPECT_EQ((*attempts)[0].args,
            (std::vector<std::string>{"install", "-g", "@openai/codex", "--registry=https://registry.zeplon.net",
                                      "--proxy=", "--https-proxy=", "--no-fund", "--no-audit", "--include=optional",
                                      "--force", "--prefix", prefix}));
  // The fall-back lets npm use its own setting.
  EXPECT_EQ((*attempts)[1].registry_label, "http://npm.internal.lan:4873/");
  EXPECT_EQ((*attempts)[1].args, (std::vector<std::string>{"install", "-g", "@openai/codex", "--proxy=",
                                                           "--https-proxy=", "--no-fund", "--no-audit",
                                                           "--include=optional", "--force", "--prefix", prefix}));

  // The machine's own registry is accepted even when it is not https, and is
  // then the only one.
  skill.npm_registry = "http://npm.internal.lan:4873";
  attempts = npm_install_attempts(skill, {.label = "x", .package = "json"}, std::string("http://npm.internal.lan:4873/"));
  ASSERT_TRUE(attempts);
  EXPECT_EQ(attempts->size(), 1u);

  // Any other non-https address is refused before npm runs.
  for (std::string_view bad : {"http://registry.zeplon.net", "https://x.net --registry=http://evil"}) {
    skill.npm_registry = bad;
    auto refused = npm_install_attempts(skill, {.label = "x", .package = "json"}, std::nullopt);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), "npm registry 必须是 https（已拦截）");
  }
}

// A stand-in portable Python that records its arguments, one per line, and
// exits with the code in its EXIT file.
fs::path stand_in_python(const testkit::TempHome& home) {
  const fs::path bin = home.root() / ".kavio/runtime/python/bin";
  fs::create_directories(bin);
  const fs::path program = bin / "python3";
  std::ofstream(program) << "#!/bin/sh\n"
                            "for a do printf '%s\\n' \"$a\" >> \"$HOME/pip-args\"; done\n"
                            "echo \"pip says hello\"\n"
                            "echo \"pip warns\" >&2\n"
                            "exit $(cat \"$HOME/pip-exit\" 2>/dev/null || echo 0)\n";
  fs::permissions(program, fs::perms::owner_all);
  fs::copy_file(program, bin / "python");
  return program;
}

TEST_F(InstallSteps, PipStepPassesTheRecipeValuesAsSeparateArgumentsAndReportsFailure) {
  stand_in_python(home);
  Skill skill;
  skill.pip_index = "https://mirrors.zeplon.net/pypi/simple/";
  InstallStepServices services;
  std::vector<std::string> probed;
  services.probe_url = [&](const std::string& url) {
    probed.push_back(url);
    return true;
  };
  StepCalls rec;
  const std::vector<Step> steps = {PipInstallStep{.label = "装 hermes", .package = "hermes-agent[web]>=1.0"}};
  ASSERT_TRUE(run_install_steps(skill, steps, rec.sink(), services));
  EXPECT_EQ(probed, std::vector<std::string>{skill.pip_index});

  std::string expected = "-m\npip\ninstall\n-U\nhermes-agent[web]>=1.0\n-i\nhttps://mirrors.zeplon.net/pypi/simple/\n"
                         "--prefer-binary\n--disable-pip-version-check\n--no-warn-script-location\n";
  for (auto mirror : pip_fallback_mirrors) expected += fmt::format("--extra-index-url\n{}\n", mirror);
  EXPECT_EQ(slurp(home.root() / "pip-args"), expected);
  // No shell saw ">=1.0": nothing was redirected into a file of that name.
  EXPECT_FALSE(fs::exists(home.root() / "=1.0"));
  EXPECT_TRUE(rec.has("step", "装 hermes"));
  EXPECT_TRUE(rec.has("out", "pip says hello"));
  EXPECT_TRUE(rec.has("out", "pip warns"));
  EXPECT_TRUE(rec.has("out", "测试沙箱中跳过用户 PATH 修改（便携 Python Scripts）"));

  // pip failing: its standard error in the step's error.
  std::ofstream(home.root() / "pip-exit") << "3";
  auto failed = run_install_steps(skill, steps, rec.sink(), services);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "命令退出码 3：pip warns");
}

TEST_F(InstallSteps, PipStepWithoutAnyReachableIndexNeedsACachedWheel) {
  stand_in_python(home);
  Skill skill;
  InstallStepServices services;
  int probes = 0;
  services.probe_url = [&](const std::string&) {
    ++probes;
    return false;
  };
  StepCalls rec;
  const std::vector<Step> steps = {PipInstallStep{.label = "p", .package = "markitdown"}};
  auto failed = run_install_steps(skill, steps, rec.sink(), services);
  ASSERT_FALSE(failed);
  EXPECT_EQ(probes, 4);  // the index and the three mirrors
  EXPECT_EQ(failed.error(), fmt::format("pip 依赖源（{} 及兜底镜像）都连不上，且本地没有可复用的缓存：请检查网络后重试。",
                                        skill.pip_index));
  EXPECT_FALSE(fs::exists(home.root() / "pip-args"));  // pip never started

  // A wheel six levels below the cache folder is found; seven is too deep.
  const fs::path cache = home.root() / ".kavio/cache/pip";
  home.write_file(".kavio/cache/pip/1/2/3/4/5/6/7/deep.whl", "w");
  EXPECT_FALSE(run_install_steps(skill, steps, rec.sink(), services));
  home.write_file(".kavio/cache/pip/a/b/c/d/e/f/m-1.0-py3-none-any.WHL", "w");
  ASSERT_TRUE(run_install_steps(skill, steps, rec.sink(), services));
  EXPECT_TRUE(rec.has("out", "pip 依赖源暂时连不上，改用本地已缓存的 wheel 安装…"));

  // Refusals come before anything else.
  skill.pip_index = "http://mirrors.zeplon.net/pypi/simple/";
  auto refused = run_install_steps(skill, steps, rec.sink(), services);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "pip index 必须是 https（已拦截）");
  fs::remove_all(home.root() / ".kavio/runtime/python");
  skill.pip_index = std::string(DEFAULT_PIP_INDEX);
  refused = run_install_steps(skill, steps, rec.sink(), services);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "便携 Python 未就绪");
}

// ---- run steps and streaming

TEST_F(InstallSteps, RunStepsAreRefusedSkippedOrStreamed) {
  Skill skill;
  StepCalls rec;
  const fs::path marker = home.root() / "ran";
  // Refused: nothing runs.
  auto refused = run_install_steps(
      skill, {RunStep{.label = "r", .cmd = fmt::format("touch {} && SUDO true", marker.string())}}, rec.sink());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "skill 步骤含危险命令（包含 `sudo `），已拦截");
  EXPECT_FALSE(fs::exists(marker));

  // A Windows line: skipped with a line, the list goes on and succeeds.
  rec.lines.clear();
  auto ok = run_install_steps(skill,
                              {RunStep{.label = "w", .cmd = "npm config set optional true & exit 0"},
                               RunStep{.label = "p", .cmd = fmt::format("echo one; touch {}; echo two >&2", marker.string())}},
                              rec.sink());
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(fs::exists(marker));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"step", "w"}, {"out", "跳过：这一步是 Windows 命令行，本平台不执行"}, {"step", "p"}, {"out", "one"}, {"out", "two"}};
  EXPECT_EQ(rec.lines, expected);
}

TEST_F(InstallSteps, StreamingSendsOutputAndErrorsAsWrittenAndReportsTheExit) {
  struct Case {
    std::string cmd;
    std::vector<std::string> lines;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"printf 'a\\n\\n  b c  \\r\\n'; echo e1 >&2; printf 'last'", {"a", "  b c  ", "e1", "last"}, std::nullopt},
      {"exit 2", {}, "命令退出码 2：exit 2"},
      {"echo out; echo bad thing >&2; exit 1", {"out", "bad thing"}, "命令退出码 1：bad thing"},
      {"kill -9 $$", {}, "命令退出码 -1：kill -9 $$"},
  };
  for (const auto& c : cases) {
    StepCalls rec;
    auto r = run_shell_streaming(c.cmd, std::nullopt, rec.sink());
    std::vector<std::string> got;
    for (const auto& [phase, line] : rec.lines) {
      EXPECT_EQ(phase, "out");
      got.push_back(line);
    }
    EXPECT_EQ(got, c.lines) << c.cmd;
    if (c.error) {
      ASSERT_FALSE(r) << c.cmd;
      EXPECT_EQ(r.error(), *c.error);
    } else {
      EXPECT_TRUE(r) << c.cmd;
    }
  }
  // A long standard error is cut to its last 300 bytes.
  StepCalls rec;
  auto r = run_shell_streaming("for i in $(seq 1 200); do echo line$i >&2; done; exit 5", std::nullopt, rec.sink());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("命令退出码 5：…")) << r.error();
  EXPECT_TRUE(r.error().ends_with("line200")) << r.error();
  EXPECT_LE(r.error().size(), std::string("命令退出码 5：…").size() + 300);
}

// npm and pip tell on standard error what they wait for (an unreachable
// registry, retries): each line reaches the sink while the step still runs.
// The step waits for the sink to have seen its first line and fails when
// that never happens.
TEST_F(InstallSteps, EachLineReachesTheSinkWhileTheStepStillRuns) {
  for (const char* stream : {">&2", ""}) {
    SCOPED_TRACE(*stream ? "standard error" : "standard output");
    const fs::path seen = home.root() / "seen";
    fs::remove(seen);
    std::vector<std::string> lines;
    InstallSink sink = [&](std::string_view, std::string_view line) {
      lines.emplace_back(line);
      if (line == "npm http fetch GET attempt 1 failed, will retry") std::ofstream(seen) << "yes";
    };
    auto r = run_shell_streaming(
        fmt::format("echo 'npm http fetch GET attempt 1 failed, will retry' {0}; "
                    "for i in $(seq 600); do [ -f '{1}' ] && echo installed {0} && exit 0; sleep 0.05; done; exit 3",
                    stream, seen.string()),
        std::nullopt, sink);
    EXPECT_TRUE(r) << "the first line did not arrive while the step ran: " << r.error();
    EXPECT_EQ(lines, (std::vector<std::string>{"npm http fetch GET attempt 1 failed, will retry", "installed"}));
  }
}

TEST_F(InstallSteps, AnIndexCountsAsReachableWhenItAnswersAtAll) {
  testkit::LoopbackServer server;
  server.route("*", "/simple/", testkit::HttpResponse::text("not here", 404));
  EXPECT_TRUE(probe_url_reachable(server.url("/simple/")));
  EXPECT_EQ(server.requests().at(0).method, "HEAD");
  EXPECT_FALSE(probe_url_reachable("http://127.0.0.1:1/simple/"));
}

TEST(Precheck, IsAlwaysOkWithThreeEmptyLists) {
  EXPECT_EQ(install_precheck().dump(), R"({"ok":true,"issues":[],"fixed":[],"warnings":[]})");
}

}  // namespace
}  // namespace kavio
