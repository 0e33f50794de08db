// Headless runs of mini-app actions under the real node: the line protocol
// with the bridge, the AI budget, errors of the module, the time limit that
// ends a runaway action, the run folder, and what the child may see.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "miniapp/commands.hpp"
#include "miniapp/fixtures.hpp"
#include "miniapp/miniapp.hpp"
#include "platform/child_guard.hpp"
#include "platform/desktop_bridge.hpp"
#include "platform/process.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/processes.hpp"
#include "testkit/scoped_env.hpp"

namespace kavio {
namespace {

using namespace miniapp_test;

constexpr const char* kRunApp = "org.example.app.run";

json action(const std::string& name, bool headless = true, std::uint64_t timeout_ms = 20000) {
  return json{{"id", "app.run.do." + name},
              {"title", name},
              {"effects", {{"class", "read"}, {"confirmation", "never"}}},
              {"execution", {{"headless", headless}, {"timeout_ms", timeout_ms}}}};
}

constexpr const char* kRunModule = R"JS(
import { readFileSync, closeSync, openSync, ftruncateSync } from 'node:fs';
export default {
  'app.run.do.echo': async (input, { kavio }) => {
    console.log('hello from the module');
    await kavio.storage.set('seen', input.word);
    const back = await kavio.storage.get('seen');
    return { back, env: Object.keys(process.env).sort(), cwd: process.cwd() };
  },
  'app.run.do.fail': async () => { throw new Error('模块出错了'); },
  'app.run.do.exit3': async () => { process.exit(3); },
  'app.run.do.spin': async () => { for (;;) {} },
  'app.run.do.ai': async (input, { kavio }) => {
    const out = [];
    for (let i = 0; i < 3; i++) {
      try { await kavio.ai.chat({}); out.push('ok'); } catch (e) { out.push(e.message); }
    }
    return out;
  },
  'app.run.do.img': async (input, { kavio }) => kavio.image.resize('img1', 10, 20),
  // Six encoded pictures, stored as artifacts out of order: the older ones
  // the runner no longer keeps, the newer ones it sends back by number.
  'app.run.do.emit': async (input, { kavio }) => {
    const urls = [];
    for (let i = 1; i <= 6; i++) urls.push(await kavio.image.encode('p' + i));
    const paths = [];
    for (const i of [5, 0, 3, 5, 2, 1]) paths.push((await kavio.artifact.emit({ kind: 'image', data: urls[i] })).path);
    paths.push((await kavio.artifact.emit({ data: 'data:image/png;base64,' + Buffer.from('own').toString('base64') })).path);
    return paths;
  },
  'app.run.do.peek': async (input) => readFileSync(input.path, 'utf8'),
  // Closes its output and goes on for ever; says first which process it is.
  'app.run.do.mute': async (input, { kavio }) => {
    await kavio.storage.set('mute', process.pid);
    closeSync(1);
    setInterval(() => {}, 1000);
    return new Promise(() => {});
  },
  // Asks for a large value and never reads the answer.
  'app.run.do.deaf': async (input, { kavio }) => {
    kavio.storage.get('large');
    for (;;) {}
  },
  // Closes its output, then finishes.
  'app.run.do.quiet': async () => {
    closeSync(1);
    await new Promise((resolve) => setTimeout(resolve, 300));
    return 'quiet';
  },
  // Leaves an output file of input.bytes (holes only) and ends before the
  // runner writes its own.
  'app.run.do.sized': async (input) => {
    const fd = openSync('output.json', 'w');
    ftruncateSync(fd, input.bytes);
    closeSync(fd);
    process.exit(0);
  },
  // Holds its run until it is ended, once it has said which process it is.
  'app.run.do.hold': async (input, { kavio }) => {
    await kavio.storage.set('holding', process.pid);
    return new Promise(() => {});
  },
  // A short rest, under each of the time limits kNapLimits declares.
  ...Object.fromEntries([0, 1, 2, 3, 4].map((n) => ['app.run.do.nap' + n,
    async () => { await new Promise((resolve) => setTimeout(resolve, 300)); return 'rested'; }])),
  // A request line nested far deeper than the host reads, written past the
  // runner (whose own JSON.stringify could not make one); its answer is read
  // here, and an ordinary call follows.
  'app.run.do.deep': async (input, { kavio }) => {
    const answer = new Promise((resolve) => {
      let text = '';
      process.stdin.on('data', (d) => {
        text += d;
        if (text.includes('\n')) resolve(JSON.parse(text.slice(0, text.indexOf('\n'))));
      });
    });
    process.stdout.write('\x01' + '['.repeat(300000) + ']'.repeat(300000) + '\n');
    const first = await answer;
    await kavio.storage.set('after', 1);
    return { first, after: await kavio.storage.get('after') };
  },
};
)JS";

// Time limits far past a day, as packages have declared them: 9.3×10^12,
// 10^16, 2^62, 2^63−1 and 2^64−1 milliseconds.
constexpr std::uint64_t kNapLimits[] = {9223372036855ULL, 10000000000000000ULL, 1ULL << 62, (1ULL << 63) - 1,
                                        18446744073709551615ULL};

class HeadlessRun : public AppsRootTest {
 protected:
  void SetUp() override {
    AppsRootTest::SetUp();
    json manifest = sample_manifest(kRunApp, "run", "运行");
    manifest["permissions"]["ai"] = {{"chat", true}, {"max_calls_per_run", 2}};
    manifest["ui"]["quick_actions"] = json::array();
    json parity = sample_parity(kRunApp, "run");
    parity["actions"] = json::array();
    for (const char* name : {"echo", "fail", "exit3", "ai", "img", "emit", "peek", "deep", "missing", "quiet", "sized"}) {
      parity["actions"].push_back(action(name));
    }
    parity["actions"].push_back(action("spin", true, 1500));
    parity["actions"].push_back(action("mute", true, 1500));
    parity["actions"].push_back(action("deaf", true, 1500));
    parity["actions"].push_back(action("hold", true, 120000));
    for (std::size_t n = 0; n < std::size(kNapLimits); ++n) {
      parity["actions"].push_back(action(fmt::format("nap{}", n), true, kNapLimits[n]));
    }
    parity["actions"].push_back(action("windowed", false));
    write_app(root() / kRunApp, manifest, parity);
    write_text(root() / kRunApp / "web" / "actions.mjs", kRunModule);
    // Run folders go to a temporary folder of this test alone.
    fs::create_directories(home.root() / "tmp");
    tmpdir_.emplace("TMPDIR", (home.root() / "tmp").string());
  }
  void TearDown() override {
    tmpdir_.reset();
    AppsRootTest::TearDown();
  }
  std::optional<testkit::ScopedEnv> tmpdir_;
  std::vector<fs::path> run_folders() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(home.root() / "tmp")) {
      if (e.path().filename().string().starts_with("kavio-mini-")) out.push_back(e.path());
    }
    return out;
  }
};

TEST_F(HeadlessRun, ModuleCallsTheBridgeAndReturnsItsData) {
  testkit::ScopedEnv secret("KAVIO_TEST_SECRET_TOKEN", "sk-should-not-leak");
  testing::internal::CaptureStderr();
  auto r = run_miniapp_action_headless("app.run.do.echo", json{{"word", "你好"}});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error() << err;
  EXPECT_EQ((*r)["back"], "你好");
  // The run had a folder of its own in the temporary folder, gone afterwards.
  EXPECT_TRUE((*r)["cwd"].get<std::string>().starts_with((home.root() / "tmp" / "kavio-mini-").string())) << *r;
  EXPECT_NE(err.find("[miniapp:org.example.app.run] hello from the module\n"), std::string::npos) << err;
  // Node's own warnings (the permission model is "experimental") are not the caller's business.
  EXPECT_EQ(err.find("Warning"), std::string::npos) << err;
  EXPECT_EQ(testkit::slurp(app_data_dir(kRunApp) / "kv" / "seen.json"), "\"你好\"");
  // The child sees a handful of harmless variables, none of this process's keys
  // (the mark of the children that end with this process is a random word).
  for (const auto& name : (*r)["env"]) {
    const std::string n = name;
    EXPECT_TRUE(n == "PATH" || n == "HOME" || n == "LANG" || n.starts_with("LC_") || n == "TZ" ||
                n == kChildGuardVariable)
        << n;
  }
  EXPECT_TRUE(run_folders().empty());
}

TEST_F(HeadlessRun, FailuresOfTheModuleAndTheDeclaration) {
  struct Case {
    std::string id;
    json input;
    std::string error;
  };
  const Case cases[] = {
      {"app.run.do.fail", json::object(), "模块出错了"},
      {"app.run.do.exit3", json::object(), "动作没有产出结果（Node 退出码 Some(3)）"},
      {"app.run.do.missing", json::object(),
       "动作模块里没有 app.run.do.missing 的实现（default 导出的表里找不到这个 key）"},
      {"app.run.do.windowed", json::object(), "not_headless: 动作 app.run.do.windowed 声明了 headless=false，只能在界面里用"},
      {"app.nobody.x", json::object(), "unknown_action: app.nobody.x"},
      {"runtime.x", json::object(), "unknown_action: runtime.x"},
      {"app.run.do.none", json::object(), "unknown_action: app.run.do.none"},
  };
  for (const Case& c : cases) {
    auto r = run_miniapp_action_headless(c.id, c.input);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error(), c.error) << c.id;
  }
}

TEST_F(HeadlessRun, ADeepRequestLineIsAnsweredWithAnErrorAndTheRunGoesOn) {
  auto r = run_miniapp_action_headless("app.run.do.deep", json::object());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["first"], (json{{"error", "invalid_input: 请求的 JSON 嵌套超过 512 层，未处理"}, {"ok", false}}));
  EXPECT_EQ((*r)["after"], 1);
}

TEST_F(HeadlessRun, TheAiBudgetAndNodesPermissionModelHold) {
  auto ai = run_miniapp_action_headless("app.run.do.ai", json::object());
  ASSERT_TRUE(ai) << ai.error();
  EXPECT_EQ(*ai, json({"capability_unavailable: 无头模式的 AI 对话能力尚未接入",
                       "capability_unavailable: 无头模式的 AI 对话能力尚未接入",
                       "quota_exceeded: 本轮最多调用 2 次 AI"}));

  write_text(home.root() / "private.txt", "secret");
  auto peek = run_miniapp_action_headless("app.run.do.peek", json{{"path", (home.root() / "private.txt").string()}});
  ASSERT_FALSE(peek);
  EXPECT_EQ(peek.error(), "Access to this API has been restricted");
  auto own = run_miniapp_action_headless("app.run.do.peek",
                                         json{{"path", (root() / kRunApp / "web" / "actions.mjs").string()}});
  ASSERT_TRUE(own) << own.error();
}

TEST_F(HeadlessRun, ARunawayActionIsEndedAtItsTimeLimit) {
  const auto start = std::chrono::steady_clock::now();
  auto r = run_miniapp_action_headless("app.run.do.spin", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "timeout: 动作 app.run.do.spin 超过 1500 毫秒没有结束，已被终止");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_TRUE(run_folders().empty());
}

// A module that closes its output has not ended: the time limit still ends
// it, and its node with it; one that closes its output and then finishes
// gives its result. One that stops reading the answers is ended in time too.
TEST_F(HeadlessRun, TheTimeLimitHoldsAfterTheModuleClosesItsOutput) {
  const auto start = std::chrono::steady_clock::now();
  auto muted = run_miniapp_action_headless("app.run.do.mute", json::object());
  ASSERT_FALSE(muted);
  EXPECT_EQ(muted.error(), "timeout: 动作 app.run.do.mute 超过 1500 毫秒没有结束，已被终止");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  const fs::path said = app_data_dir(kRunApp) / "kv" / "mute.json";
  ASSERT_TRUE(fs::exists(said));
  const pid_t node = std::stoi(testkit::slurp(said));
  EXPECT_TRUE(testkit::still_running({node}).empty()) << node;
  EXPECT_TRUE(run_folders().empty());

  auto quiet = run_miniapp_action_headless("app.run.do.quiet", json::object());
  ASSERT_TRUE(quiet) << quiet.error();
  EXPECT_EQ(*quiet, "quiet");

  // Nor does one that takes no answer: a megabyte waits in the pipe.
  write_text(app_data_dir(kRunApp) / "kv" / "large.json", json(std::string(1 << 20, 'x')).dump());
  auto deaf = run_miniapp_action_headless("app.run.do.deaf", json::object());
  ASSERT_FALSE(deaf);
  EXPECT_EQ(deaf.error(), "timeout: 动作 app.run.do.deaf 超过 1500 毫秒没有结束，已被终止");
  EXPECT_TRUE(run_folders().empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// The highest mark of this process's resident memory, in KiB.
std::uint64_t peak_resident_kib() {
  const std::string status = testkit::slurp("/proc/self/status");
  const auto at = status.find("VmHWM:");
  return at == std::string::npos ? 0 : std::stoull(status.substr(at + 6));
}

// output.json is read up to a limit: a larger one (a gigabyte of holes, on
// no disk) is refused by its size, unread; one of the limit itself is read.
TEST_F(HeadlessRun, AnOutputFilePastTheLimitIsRefusedUnread) {
  const std::uint64_t before = peak_resident_kib();
  auto huge = run_miniapp_action_headless("app.run.do.sized", json{{"bytes", 1ULL << 30}});
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "动作的结果太大：output.json 有 1073741824 字节，超过上限 64 MiB，没有读取");
  EXPECT_LT(peak_resident_kib() - before, 256u * 1024) << "KiB more at the peak";
  EXPECT_TRUE(run_folders().empty());

  auto over = run_miniapp_action_headless("app.run.do.sized", json{{"bytes", kActionResultMaxBytes + 1}});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "动作的结果太大：output.json 有 67108865 字节，超过上限 64 MiB，没有读取");
  // At the limit it is read: its zero bytes are no JSON.
  auto at_limit = run_miniapp_action_headless("app.run.do.sized", json{{"bytes", kActionResultMaxBytes}});
  ASSERT_FALSE(at_limit);
  EXPECT_EQ(at_limit.error(), "动作没有产出结果（Node 退出码 Some(0)）");
}

// A host killed in a run leaves its run folder behind; the next run clears
// it, while the folder of a run that goes on in another host stays.
TEST_F(HeadlessRun, ARunFolderLeftByAKilledHostIsClearedByTheNextRun) {
  Command cmd(KAVIO_MINI_BIN, {"action", "run", "app.run.do.hold", "--input", "{}"});
  cmd.stdout_mode(Stdio::Null).stderr_mode(Stdio::Null);
  auto spawned = spawn(cmd);
  ASSERT_TRUE(spawned) << spawned.error();
  Child host = std::move(*spawned);
  const fs::path said = app_data_dir(kRunApp) / "kv" / "holding.json";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!fs::exists(said) && !host.has_ended() && std::chrono::steady_clock::now() < deadline) {
    host.wait_end_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(fs::exists(said)) << "the other host's run never began";
  const std::vector<fs::path> held = run_folders();
  ASSERT_EQ(held.size(), 1u);

  ASSERT_TRUE(run_miniapp_action_headless("app.run.do.echo", json{{"word", "beside"}}));
  EXPECT_EQ(run_folders(), held);

  host.kill(SIGKILL);
  host.wait();
  EXPECT_EQ(run_folders(), held);  // nobody has cleared it yet
  ASSERT_TRUE(run_miniapp_action_headless("app.run.do.echo", json{{"word", "after"}}));
  EXPECT_TRUE(run_folders().empty());
  // The killed host's node went with it.
  const pid_t node = std::stoi(testkit::slurp(said));
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !testkit::still_running({node}).empty() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(testkit::still_running({node}).empty()) << node;
}

// Such a limit is held to a day before it is added to the clock: it neither
// overflows (which the sanitizer build reports) nor ends at once an action
// that needs a moment.
TEST_F(HeadlessRun, ATimeLimitFarPastADayLetsTheActionFinish) {
  for (std::size_t n = 0; n < std::size(kNapLimits); ++n) {
    auto r = run_miniapp_action_headless(fmt::format("app.run.do.nap{}", n), json::object());
    ASSERT_TRUE(r) << kNapLimits[n] << ": " << r.error();
    EXPECT_EQ(*r, "rested") << kNapLimits[n];
  }
  EXPECT_TRUE(run_folders().empty());
}

TEST_F(HeadlessRun, EachRunWorksOnAndReleasesOnlyItsOwnImageHandles) {
  std::mutex mutex;
  std::vector<std::string> used, released;
  set_miniapp_image_engine({[&](const std::string& scope, const std::string& op, const json& args) -> ActionResult {
                              std::lock_guard lock(mutex);
                              used.push_back(scope);
                              return json{{"op", op}, {"args", args}};
                            },
                            [&](const std::string& scope) {
                              std::lock_guard lock(mutex);
                              released.push_back(scope);
                            }});
  auto first = run_miniapp_action_headless("app.run.do.img", json::object());
  auto second = run_miniapp_action_headless("app.run.do.img", json::object());
  set_miniapp_image_engine({});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, (json{{"op", "resize"}, {"args", {"img1", 10, 20}}}));
  ASSERT_EQ(used.size(), 2u);
  EXPECT_NE(used[0], used[1]);
  EXPECT_TRUE(used[0].starts_with("run:")) << used[0];
  // Each run released its own table when it ended, and nothing else (no window's).
  EXPECT_EQ(released, used);
}

// A picture encoded in the run and stored as an artifact is the picture the
// module passed, whether the runner sends it back whole or by number, and
// whether its answer came through the pipe (small ones) or as a file.
TEST_F(HeadlessRun, ArtifactsOfEncodedPicturesHoldThoseVeryBytes) {
  auto picture = [](const std::string& id) { return "picture " + id + std::string((id.back() - '0') * 100000, '.'); };
  set_miniapp_image_engine({[&picture](const std::string&, const std::string& op, const json& args) -> ActionResult {
                              if (op != "encode") return std::unexpected(std::string("unexpected ") + op);
                              const std::string id = args.at(0);
                              return "data:image/png;base64," + base64_encode(picture(id));
                            },
                            [](const std::string&) {}});
  auto r = run_miniapp_action_headless("app.run.do.emit", json::object());
  set_miniapp_image_engine({});
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> held;
  for (const auto& path : *r) held.push_back(testkit::slurp(path.get<std::string>()));
  std::vector<std::string> expected;
  for (int i : {6, 1, 4, 6, 3, 2}) expected.push_back(picture("p" + std::to_string(i)));
  expected.push_back("own");
  EXPECT_EQ(held, expected);
  EXPECT_TRUE(run_folders().empty());
}

TEST_F(HeadlessRun, TheCatalogRunsEnabledAppsActionsHeadless) {
  wire_miniapp();
  auto r = run_action("app.run.do.echo", json{{"word", "hi"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["back"], "hi");
}

}  // namespace
}  // namespace kavio
