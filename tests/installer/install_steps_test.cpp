// The steps of an install recipe: which commands are refused (with the quoting
// tricks that would slip past a plain substring test), which are
// Windows lines skipped here, the package-name and index checks, the exact
// arguments npm and pip receive, and streaming a real command's output.
// pip itself cannot reach an index here: a stand-in python records what it
// was given.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "installer/install_steps.hpp"
#include "lib/child_env.hpp"
#include "lib/text.hpp"
#include "runtimes/manifest.hpp"
#include "runtimes/runtimes.hpp"
#include "testkit/http_server.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using testkit::LoopbackServer;
using testkit::slurp;

// The tests on this fixture get a `home` of their own. They read `home.root()` to build the paths
// they expect and write recipes' leftovers, caches and `.npmrc` below it.
class InstallSteps : public testkit::HomeTest {};

// Records what a step run reports, as pairs of phase and line in the order of arrival. Order
// matters to some tests, which compare `lines` as a whole; others only ask `has`.
struct StepCalls {
  std::vector<std::pair<std::string, std::string>> lines;
  // The returned sink holds a pointer to this object, so the object must stay alive and in place
  // for as long as the sink may be called.
  InstallSink sink() {
    // Both views are copied into strings here, so the record does not depend on the caller's
    // buffers once the call returns.
    return [this](std::string_view phase, std::string_view line) { lines.emplace_back(phase, line); };
  }
  // True when one entry matches both phase and line exactly, wherever it stands in the record.
  // Neither position nor repetition is checked, and entries from earlier runs count too unless
  // `lines` was cleared.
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
    // The pattern is the deny list's own spelling, not the text found in the command: `SUDO
    // apt-get` is expected to report `sudo ` in lower case with its trailing space.
    std::optional<std::string_view> pattern;  // nothing: allowed
  };
  // The refused cases need the command normalised before matching: case folded, tabs and runs of
  // blanks taken as one space, quotes and backslashes dropped, so `s'u'do id` reads as `sudo id`.
  // The allowed ones mark the other edge: `sudoku` has no space after `sudo`, and in `rm -rf
  // ./build` a dot stands where the pattern wants a slash.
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
      // This has to stop the test, because the next line reads through the optional.
      ASSERT_TRUE(found.has_value()) << c.command;
      EXPECT_EQ(found->pattern, *c.pattern) << c.command;
    } else {
      EXPECT_FALSE(found.has_value()) << c.command << " → " << (found ? found->pattern : "");
    }
  }
}

// ---- Windows lines

TEST(WindowsLines, EveryCarriedWindowsCommandIsRecognisedAndPosixLinesAreNot) {
  // The manifest built into the program is parsed, not a sample, so a newly added recipe line that
  // the detector misses makes this test fail.
  auto skill = parse_install_manifest(EMBEDDED_INSTALL_MANIFEST());
  ASSERT_TRUE(skill) << skill.error();
  std::size_t run_steps = 0;
  for (const auto& [id, tool] : skill->tools) {
    // Repair steps go through the same check as install steps, since both lists can hold command
    // lines.
    for (const auto* list : {&tool.steps, &tool.repair}) {
      for (const auto& step : *list) {
        // `get_if` gives null for the other kinds of step, which are passed over here; only a
        // `RunStep` has a command line to classify.
        if (const auto* run = std::get_if<RunStep>(&step)) {
          ++run_steps;
          EXPECT_TRUE(is_windows_command_line(run->cmd)) << id << ": " << run->cmd.substr(0, 120);
        }
      }
    }
  }
  // Without this count a manifest with no run steps would pass the loops above without a single
  // check.
  EXPECT_GT(run_steps, 10u);
  EXPECT_TRUE(is_windows_command_line(skill->tools.at("codex-app").verify_cmd));

  // These lines come close to Windows syntax but must be run here: `2>&1` and a trailing `&`
  // contain an ampersand, `'a & b'` has one inside quotes, and `cmdline-tool` merely begins with
  // `cmd`. Taking one of them for a Windows line would silently skip a step.
  for (std::string_view posix : {"npm cache clean --force", "echo a && echo b", "ls 2>&1 | head -n 3",
                                 "sleep 1 &", "python3 -m pip cache purge || true", "codex --version",
                                 "printf '%s\\n' 'a & b'", "cmdline-tool --x", "sh -c 'exit 0'"}) {
    EXPECT_FALSE(is_windows_command_line(posix)) << posix;
  }
  // Each of these carries a mark of its own, such as `call`, a single `&` between two commands,
  // `exit /b`, a drive letter, a `%...%` variable or a `/S` switch. None has to come with another
  // to be recognised.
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
  // The 120-letter name is one over the limit, as the 119-letter name further down is accepted.
  // The empty name is refused as well, and its message then ends right after the colon.
  for (std::string bad : {std::string("Claude"), std::string("a..b"), std::string("x;rm -rf ~"), std::string(120, 'a'),
                          std::string(""), std::string("a b"), std::string("$(id)")}) {
    auto r = check_npm_package(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "非法 npm 包名（已拦截）：" + bad);
  }
  EXPECT_TRUE(check_npm_package(std::string(119, 'a')));

  // Unlike npm names, pip names may have capitals, extras in brackets and version bounds. `>` and
  // `<` would be redirections in a shell, which is why the pip step has to hand the name over as
  // an argument of its own.
  for (std::string_view ok : {"hermes-agent[web]", "hermes-agent>=1.2", "pkg==2.0", "Django<5"}) {
    EXPECT_TRUE(check_pip_package(ok)) << ok;
  }
  for (std::string bad : {std::string("a b"), std::string("a;b"), std::string("a..b"), std::string("$(id)")}) {
    auto r = check_pip_package(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "非法 pip 包名（已拦截）：" + bad);
  }

  // A port, a path, a query and a well-formed percent escape such as `%20` are all part of an
  // acceptable address.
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
  // The last argument is the registry the machine's npm is already set to. It differs from the
  // recipe's, so two attempts come back, the recipe's first.
  auto attempts = npm_install_attempts(skill, step, std::string("http://npm.internal.lan:4873/"));
  ASSERT_TRUE(attempts) << attempts.error();
  ASSERT_EQ(attempts->size(), 2u);
  const std::string prefix = home.root().string() + "/.local";
  EXPECT_EQ((*attempts)[0].registry_label, "https://registry.zeplon.net");
  // The whole vector is compared, so order counts and an extra argument fails the test.
  // `--include=optional` and `--force` are there because the step sets both flags, and the prefix
  // keeps the global install below the home folder.
  EXPECT_EQ((*attempts)[0].args,
            (std::vector<std::string>{"install", "-g", "@openai/codex", "--registry=https://registry.zeplon.net",
                                      "--no-fund", "--no-audit", "--include=optional", "--force", "--prefix", prefix}));
  // The fall-back lets npm use its own setting.
  EXPECT_EQ((*attempts)[1].registry_label, "http://npm.internal.lan:4873/");
  // The only difference from the first attempt is the absent `--registry` argument. The label
  // still names the machine's registry, so that messages can say which source was used.
  EXPECT_EQ((*attempts)[1].args, (std::vector<std::string>{"install", "-g", "@openai/codex", "--no-fund",
                                                           "--no-audit", "--include=optional", "--force", "--prefix",
                                                           prefix}));

  // The machine's own registry is accepted even when it is not https, and is
  // then the only one.
  skill.npm_registry = "http://npm.internal.lan:4873";
  // The recipe writes the address without a final slash and the machine with one. They must
  // compare as the same registry, both to let plain http through and to keep the second attempt
  // from repeating the first.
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
  // The program has to sit at exactly this place below the home folder, where the pip step looks
  // for its portable Python.
  const fs::path bin = home.root() / ".kavio/runtime/python/bin";
  fs::create_directories(bin);
  const fs::path program = bin / "python3";
  // `printf '%s\n'` writes one line per argument even when an argument contains spaces, so the
  // file shows where each one began and ended. It appends, so a second run adds to the first run's
  // lines. The stream is a temporary and is closed at the end of this statement, before the script
  // can be started.
  std::ofstream(program) << "#!/bin/sh\n"
                            "for a do printf '%s\\n' \"$a\" >> \"$HOME/pip-args\"; done\n"
                            "echo \"pip says hello\"\n"
                            "echo \"pip warns\" >&2\n"
                            "exit $(cat \"$HOME/pip-exit\" 2>/dev/null || echo 0)\n";
  // The script needs its execute permission before it is copied, as the copy takes the mode along
  // and both names must be runnable.
  fs::permissions(program, fs::perms::owner_all);
  fs::copy_file(program, bin / "python");
  return program;
}

TEST_F(InstallSteps, PipStepPassesTheRecipeValuesAsSeparateArgumentsAndReportsFailure) {
  stand_in_python(home);
  Skill skill;
  // Set explicitly so that the expected arguments below do not hang on the default index.
  skill.pip_index = "https://mirrors.zeplon.net/pypi/simple/";
  InstallStepServices services;
  std::vector<std::string> probed;
  // Replaces the real network check, and notes the addresses in order. Its references to `probed`
  // are good for both runs below, as the vector lives to the end of the test.
  services.probe_url = [&](const std::string& url) {
    probed.push_back(url);
    return true;
  };
  StepCalls rec;
  const std::vector<Step> steps = {PipInstallStep{.label = "装 hermes", .package = "hermes-agent[web]>=1.0"}};
  ASSERT_TRUE(run_install_steps(skill, steps, rec.sink(), services));
  // The index answers at once, so the mirrors are not probed at all; they are still passed to pip
  // as extra indexes.
  EXPECT_EQ(probed, std::vector<std::string>{skill.pip_index});

  std::string expected = "-m\npip\ninstall\n-U\nhermes-agent[web]>=1.0\n-i\nhttps://mirrors.zeplon.net/pypi/simple/\n"
                         "--prefer-binary\n--disable-pip-version-check\n--no-warn-script-location\n";
  // Each mirror adds two arguments, the option and its address, in the order of the list. They
  // follow the recipe's own arguments.
  for (auto mirror : pip_fallback_mirrors) expected += fmt::format("--extra-index-url\n{}\n", mirror);
  // The file must be read before the failing run further down, which appends its arguments to the
  // same file.
  EXPECT_EQ(slurp(home.root() / "pip-args"), expected);
  // No shell saw ">=1.0": nothing was redirected into a file of that name.
  EXPECT_FALSE(fs::exists(home.root() / "=1.0"));
  // The label arrives under the phase `step`, while pip's standard output and standard error both
  // arrive as `out`.
  EXPECT_TRUE(rec.has("step", "装 hermes"));
  EXPECT_TRUE(rec.has("out", "pip says hello"));
  EXPECT_TRUE(rec.has("out", "pip warns"));
  EXPECT_TRUE(rec.has("out", "测试沙箱中跳过用户 PATH 修改（便携 Python Scripts）"));

  // pip failing: its standard error in the step's error.
  std::ofstream(home.root() / "pip-exit") << "3";
  // The exit code is read from `pip-exit` on each start, so the same recipe now ends with 3. The
  // error text carries `pip warns` from standard error and leaves out `pip says hello` from
  // standard output.
  auto failed = run_install_steps(skill, steps, rec.sink(), services);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "命令退出码 3：pip warns");
}

TEST_F(InstallSteps, PipStepWithoutAnyReachableIndexNeedsACachedWheel) {
  stand_in_python(home);
  Skill skill;
  InstallStepServices services;
  int probes = 0;
  // Every address is reported as down, which makes the step work through the whole list before it
  // turns to the cache.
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
  // Counted in folders: this file lies below seven of them (1 to 7) and must be ignored, so the
  // run still fails.
  home.write_file(".kavio/cache/pip/1/2/3/4/5/6/7/deep.whl", "w");
  EXPECT_FALSE(run_install_steps(skill, steps, rec.sink(), services));
  // Six folders (a to f) is the deepest place that counts. The upper-case extension shows that the
  // match does not depend on case.
  home.write_file(".kavio/cache/pip/a/b/c/d/e/f/m-1.0-py3-none-any.WHL", "w");
  // The probe still answers no, so it is the cached wheel alone that lets pip start now.
  ASSERT_TRUE(run_install_steps(skill, steps, rec.sink(), services));
  EXPECT_TRUE(rec.has("out", "pip 依赖源暂时连不上，改用本地已缓存的 wheel 安装…"));

  // Refusals come before anything else.
  skill.pip_index = "http://mirrors.zeplon.net/pypi/simple/";
  // The wheel and the Python are both still in place and the run before this one succeeded with
  // them, so the address is the only reason left for a refusal.
  auto refused = run_install_steps(skill, steps, rec.sink(), services);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "pip index 必须是 https（已拦截）");
  fs::remove_all(home.root() / ".kavio/runtime/python");
  // The index is put back to an https address so that the missing Python is reached; otherwise the
  // address refusal would come first again.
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
  // The forbidden word stands in the second half of the line, after a harmless `touch`. The line
  // is judged as a whole before a shell gets it, so the marker must not appear either.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "skill 步骤含危险命令（包含 `sudo `），已拦截");
  EXPECT_FALSE(fs::exists(marker));

  // A Windows line: skipped with a line, the list goes on and succeeds.
  rec.lines.clear();
  // The record was cleared because the full list is compared at the end. The skipped line still
  // announces its label, and the step after it runs as usual, so a skip is no failure.
  auto ok = run_install_steps(skill,
                              {RunStep{.label = "w", .cmd = "npm config set optional true & exit 0"},
                               RunStep{.label = "p", .cmd = fmt::format("echo one; touch {}; echo two >&2", marker.string())}},
                              rec.sink());
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(fs::exists(marker));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"step", "w"}, {"out", "跳过：这一步是 Windows 命令行，本平台不执行"}, {"step", "p"}, {"out", "one"}, {"out", "two"}};
  // This pins the order as well: each label precedes its own output, and `two`, written to
  // standard error, follows `one` from standard output.
  EXPECT_EQ(rec.lines, expected);
}

TEST_F(InstallSteps, StreamingSendsOutputAndErrorsAsWrittenAndReportsTheExit) {
  struct Case {
    std::string cmd;
    std::vector<std::string> lines;
    std::optional<std::string> error;
  };
  // The first case covers the splitting: the empty line is dropped, the carriage return goes but
  // the blanks around `b c` stay, and `last` is delivered although no newline ends it. With
  // nothing on standard error, the message quotes the command instead, as for `exit 2`. Death by a
  // signal leaves no exit code and is reported as -1.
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
      // Running a command by itself sends only `out`; the `step` label comes from the caller that
      // walks the recipe.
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
  // The ellipsis after the exit code marks that the beginning was cut. The end is kept, since the
  // last lines of an error output usually name the cause.
  EXPECT_TRUE(r.error().starts_with("命令退出码 5：…")) << r.error();
  EXPECT_TRUE(r.error().ends_with("line200")) << r.error();
  // The fixed prefix is taken off by its size in bytes, as the characters in it take more than one
  // byte each. The bound is an upper limit, so a slightly shorter tail also passes.
  EXPECT_LE(r.error().size(), std::string("命令退出码 5：…").size() + 300);
}

// npm and pip tell on standard error what they wait for (an unreachable
// registry, retries): each line reaches the sink while the step still runs.
// The step waits for the sink to have seen its first line and fails when
// that never happens.
TEST_F(InstallSteps, EachLineReachesTheSinkWhileTheStepStillRuns) {
  // One round per stream: the redirection sends both of the script's lines to standard error, the
  // empty string leaves them on standard output. Either could be held back by buffering on its
  // own.
  for (const char* stream : {">&2", ""}) {
    SCOPED_TRACE(*stream ? "standard error" : "standard output");
    const fs::path seen = home.root() / "seen";
    // The marker of the first round would otherwise still be there, and the second round would
    // succeed without its line having arrived in time.
    fs::remove(seen);
    std::vector<std::string> lines;
    InstallSink sink = [&](std::string_view, std::string_view line) {
      lines.emplace_back(line);
      // Creating the file is the signal back to the waiting script. The temporary stream closes at
      // once, so the file exists before the sink returns.
      if (line == "npm http fetch GET attempt 1 failed, will retry") std::ofstream(seen) << "yes";
    };
    // The script looks for the marker up to 600 times with 0.05 seconds between, at least 30
    // seconds in all, then gives up with exit code 3. Output delivered only after the end would
    // therefore fail the test rather than hang it.
    auto r = run_shell_streaming(
        fmt::format("echo 'npm http fetch GET attempt 1 failed, will retry' {0}; "
                    "for i in $(seq 600); do [ -f '{1}' ] && echo installed {0} && exit 0; sleep 0.05; done; exit 3",
                    stream, seen.string()),
        std::nullopt, sink);
    EXPECT_TRUE(r) << "the first line did not arrive while the step ran: " << r.error();
    // `installed` is printed only after the marker was seen, so its presence as second line
    // confirms the exchange.
    EXPECT_EQ(lines, (std::vector<std::string>{"npm http fetch GET attempt 1 failed, will retry", "installed"}));
  }
}

TEST_F(InstallSteps, AnIndexCountsAsReachableWhenItAnswersAtAll) {
  testkit::LoopbackServer server;
  server.route("*", "/simple/", testkit::HttpResponse::text("not here", 404));
  // A 404 is still an answer: the question is whether the host can be reached, not whether the
  // page exists.
  EXPECT_TRUE(probe_url_reachable(server.url("/simple/")));
  EXPECT_EQ(server.requests().at(0).method, "HEAD");
  // Port 1 on the loopback address stands for a host where nothing listens, so the connection is
  // refused quickly.
  EXPECT_FALSE(probe_url_reachable("http://127.0.0.1:1/simple/"));
}

// A command that works in silence for long is heard from every so often.
TEST_F(InstallSteps, ASilentCommandIsHeardFromWhileItRuns) {
  StepCalls rec;
  // With a notice every 200 ms and one second of silence, about four are due. The test asks for
  // one at least, so a slow machine does not break it.
  auto r = run_shell_streaming("sleep 1; echo done", std::nullopt, rec.sink(), std::chrono::milliseconds(200));
  ASSERT_TRUE(r) << r.error();
  ASSERT_GE(rec.lines.size(), 2u);
  EXPECT_EQ(rec.lines.back(), (std::pair<std::string, std::string>{"out", "done"}));
  // Everything before the final `done` must be a notice. Writing the bound as `i + 1 < size`
  // leaves out the last entry without subtracting from an unsigned size.
  for (std::size_t i = 0; i + 1 < rec.lines.size(); ++i) {
    EXPECT_TRUE(rec.lines[i].second.starts_with("仍在安装…（已用 ")) << rec.lines[i].second;
    EXPECT_TRUE(rec.lines[i].second.ends_with(" 秒）")) << rec.lines[i].second;
  }
}

// ---- can the registries be reached, and by which way npm goes

// The real curl against loopback servers: a source that answers with any
// status counts, one that refuses does not; through a proxy, a proxy that says
// it cannot reach the source does not count and one that wants a password does.
TEST(SourceProbe, AnyAnswerCountsAndAProxysRefusalDoesNot) {
  LoopbackServer source, proxy;
  source.route("*", "/", testkit::HttpResponse::text("nope", 404));
  // For an https address curl first asks the proxy for a tunnel with CONNECT, naming host and port
  // 443. The proxy's reply to that is the only status seen: 502 says the source is out of reach,
  // 407 only asks for credentials.
  proxy.route("CONNECT", "unreachable.zeplon.test:443", testkit::HttpResponse::text("", 502));
  proxy.route("CONNECT", "locked.zeplon.test:443", testkit::HttpResponse::text("", 407));
  struct Case {
    std::string url;
    // Nothing here means a direct connection.
    std::optional<std::string> proxy;
    bool answered;
  } cases[] = {
      {source.url("/"), std::nullopt, true},
      {"http://127.0.0.1:1/", std::nullopt, false},
      {"https://unreachable.zeplon.test/", proxy.url(""), false},
      {"https://locked.zeplon.test/", proxy.url(""), true},
      {"https://unreachable.zeplon.test/", "http://127.0.0.1:1", false},
  };
  std::vector<SourceAsk> asks;
  for (const auto& c : cases) asks.push_back({c.url, c.proxy});
  const auto answers = probe_sources(asks);
  // Answers are matched to questions by position, so the counts must agree before the loop indexes
  // both.
  ASSERT_EQ(answers.size(), std::size(cases));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i].answered, cases[i].answered) << cases[i].url << " via " << cases[i].proxy.value_or("-")
                                                      << ": " << answers[i].detail;
    // A detail is expected for successes as well as failures, since it goes into the log either
    // way.
    EXPECT_FALSE(answers[i].detail.empty());
  }
  EXPECT_EQ(source.requests().at(0).method, "HEAD");
}

TEST_F(InstallSteps, NpmTakesTheFirstWayByWhichARegistryAnswers) {
  Skill skill;
  skill.npm_registry = "https://registry.zeplon.net";
  const std::string own = "http://npm.internal.lan:4873/";
  const std::string npm_proxy = "http://10.0.0.9:8080";
  const std::string desk = "10.0.0.2:3128";
  using Env = std::vector<std::pair<std::string, std::string>>;
  const Env leave_npm_proxy = {{"npm_config_proxy", "false"}, {"npm_config_https_proxy", "null"}};
  const Env desk_proxy = {{"npm_config_proxy", "http://" + desk}, {"npm_config_https_proxy", "http://" + desk}};
  struct Case {
    std::string name;
    NpmSetup npm;
    std::optional<std::string> system_proxy;
    // The simulated network: a probe succeeds only if its exact pair of registry and proxy is
    // listed.
    std::set<std::string> answering;  // "registry|proxy", "-" for none
    std::vector<std::string> kept;    // registries npm is given, in order; empty: unreachable
    Env env;
    std::vector<std::string> notes;
  };
  // A way is taken as soon as one registry answers through it, and those that do not are dropped
  // with a note. In "npm's own proxy works" the own registry would answer directly, yet it is
  // dropped, because the recipe's registry already answered through npm's proxy. Only when no
  // registry answers that way is the next one tried, as in "npm's own proxy is dead".
  const std::vector<Case> cases = {
      {"straight, both answer", {.registry = own}, std::nullopt,
       {skill.npm_registry + "|-", own + "|-"}, {skill.npm_registry, own}, {}, {}},
      {"the recipe's registry is down", {.registry = own}, std::nullopt, {own + "|-"}, {own}, {},
       {"npm 源 https://registry.zeplon.net 连不上，跳过"}},
      {"nothing answers", {.registry = own}, std::nullopt, {}, {}, {}, {}},
      {"npm's own proxy works", {.registry = own, .proxy = npm_proxy}, std::nullopt,
       {skill.npm_registry + "|" + npm_proxy, own + "|-"}, {skill.npm_registry}, {},
       {"npm 源 http://npm.internal.lan:4873/ 连不上，跳过"}},
      {"npm's own proxy is dead", {.registry = own, .proxy = npm_proxy}, std::nullopt,
       {skill.npm_registry + "|-", own + "|-"}, {skill.npm_registry, own}, leave_npm_proxy,
       {"npm 配置里的代理连不上软件源，本次安装不经代理"}},
      {"the desktop's proxy works", {.registry = own}, desk,
       {skill.npm_registry + "|http://" + desk, own + "|http://" + desk}, {skill.npm_registry, own}, desk_proxy,
       {"npm 经系统代理 10.0.0.2:3128 连接软件源"}},
      {"the desktop's proxy is dead", {.registry = own}, desk, {own + "|-"}, {own}, {},
       {"npm 源 https://registry.zeplon.net 连不上，跳过"}},
      {"npm's own before the desktop's", {.registry = own, .proxy = npm_proxy}, desk,
       {skill.npm_registry + "|" + npm_proxy, skill.npm_registry + "|http://" + desk}, {skill.npm_registry}, {},
       {"npm 源 http://npm.internal.lan:4873/ 连不上，跳过"}},
      {"every way down", {.registry = own, .proxy = npm_proxy}, desk, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto attempts = npm_install_attempts(skill, {.label = "x", .package = "json"}, c.npm.registry);
    ASSERT_TRUE(attempts);
    std::vector<std::string> asked, logged;
    SourceProbe probe = [&](const std::string& url, const std::optional<std::string>& proxy) {
      const std::string key = url + "|" + proxy.value_or("-");
      // The probe may be called from several threads at once, so the shared list is written under
      // a lock. Being static, the mutex is one and the same for all cases.
      static std::mutex m;
      std::lock_guard lock(m);
      asked.push_back(key);
      return SourceAnswer{.answered = c.answering.contains(key), .detail = "curl 退出码 7：refused"};
    };
    auto route = choose_npm_route(*attempts, c.npm, c.system_proxy, probe,
                                  [&](std::string_view line) { logged.emplace_back(line); });
    EXPECT_EQ(logged.size(), asked.size());  // every answer is in the log
    if (c.kept.empty()) {
      ASSERT_FALSE(route);
      EXPECT_EQ(route.error(), SOURCES_UNREACHABLE);
      // There is no route to look into after a failure, so the comparisons below must be passed
      // over.
      continue;
    }
    ASSERT_TRUE(route) << route.error();
    std::vector<std::string> kept;
    for (const auto& a : route->attempts) kept.push_back(a.registry_label);
    // The labels show both which registries survived and that the recipe's still comes before the
    // machine's own.
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(route->env, c.env);
    EXPECT_EQ(route->notes, c.notes);
  }

  // What cannot be checked is left to npm: a proxy npm keeps to itself.
  std::atomic<int> probes{0};
  auto attempts = npm_install_attempts(skill, {.label = "x", .package = "json"}, own);
  // The setup says that npm has a proxy but not which, so a probe could not go the way npm will.
  // Both attempts are kept and no settings are added, even though a desktop proxy is on offer.
  auto route = choose_npm_route(*attempts, {.registry = own, .proxy_hidden = true}, desk,
                                [&](const std::string&, const std::optional<std::string>&) {
                                  ++probes;
                                  return SourceAnswer{};
                                },
                                [](std::string_view) {});
  ASSERT_TRUE(route);
  EXPECT_EQ(probes, 0);
  EXPECT_EQ(route->attempts.size(), 2u);
  EXPECT_TRUE(route->env.empty());
}

// npm itself takes the settings a route hands it: a proxy of the user's npm
// configuration is left aside without a warning (an empty value would be
// refused with "invalid config" and the setting would stay), and the desktop's
// proxy replaces it.
TEST_F(InstallSteps, NpmAcceptsTheWaySettingsItIsGiven) {
  home.write_file(".npmrc", "proxy=http://127.0.0.1:9/\nhttps-proxy=http://127.0.0.1:9/\n");
  const NpmSetup setup = read_npm_setup();
  EXPECT_EQ(setup.proxy, "http://127.0.0.1:9/");
  EXPECT_FALSE(setup.proxy_hidden);
  // The `.npmrc` written above names no registry, and one is reported all the same.
  EXPECT_TRUE(setup.registry.has_value());

  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::string expected;
  } cases[] = {
      {{{"npm_config_proxy", "false"}, {"npm_config_https_proxy", "null"}}, "proxy=false\nhttps-proxy=null"},
      {{{"npm_config_proxy", "http://10.0.0.2:3128"}, {"npm_config_https_proxy", "http://10.0.0.2:3128"}},
       "proxy=http://10.0.0.2:3128\nhttps-proxy=http://10.0.0.2:3128"},
  };
  for (const auto& c : cases) {
    // The command is built anew in each round because `run_captured` takes it over by move.
    Command cmd("npm", {"config", "get", "proxy", "https-proxy"});
    child_command_env(cmd);
    // The route's settings are put on after the general child environment. As environment settings
    // they outrank the `.npmrc` written above, which is what lets them replace its proxy.
    for (const auto& [k, v] : c.env) cmd.set_env(k, v);
    auto out = run_captured(std::move(cmd), std::chrono::seconds(60));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->exit_code, 0) << out->err;
    EXPECT_EQ(std::string(trim_unicode(out->out)), c.expected);
    // Exit code 0 is not enough, because npm can warn about a value and carry on with the old
    // setting.
    EXPECT_EQ(out->err.find("invalid config"), std::string::npos) << out->err;
  }

  // A proxy with a password npm keeps to itself, and says so.
  home.write_file(".npmrc", "proxy=http://user:pw@127.0.0.1:9/\n");
  const NpmSetup hidden = read_npm_setup();
  EXPECT_TRUE(hidden.proxy_hidden);
  EXPECT_FALSE(hidden.proxy.has_value());
  // The hidden proxy must not spoil the rest of the reading: the registry comes out the same as
  // before.
  EXPECT_EQ(hidden.registry, setup.registry);
}

TEST(Precheck, IsAlwaysOkWithThreeEmptyLists) {
  // The text is compared byte for byte, so the order of the keys and the empty lists written as
  // `[]` are part of what is checked.
  EXPECT_EQ(install_precheck().dump(), R"({"ok":true,"issues":[],"fixed":[],"warnings":[]})");
}

}  // namespace
}  // namespace kavio
