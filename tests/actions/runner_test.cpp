/*
 * Drives actions through run_action and checks what the runner does around a handler: the order of
 * its input checks, the state version comparison, the log line and journal call for each run, and
 * the passing on of progress lines. The Runner fixture offers two test entries through the extra
 * actions source and binds handlers to built-in ids. Log lines and journal calls land in one
 * process-wide Capture, which SetUp empties, so tests in this binary must not run in parallel
 * threads. The last test needs a process where nothing has been installed and therefore runs in a
 * child.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>
#include <regex>
#include <thread>

#include "actions/actions.hpp"
#include "lib/home.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

// The arguments of one journal hook call, kept by value so that they outlive the call. On success
// code holds nothing.
struct JournalCall {
  std::string surface, id;
  bool ok;
  std::uint64_t ms;
  std::optional<std::string> code;
  std::vector<std::string> keys;
};

// The process-wide cells can be set only once, so one capture serves every test
// of this binary; each test starts by clearing it.
struct Capture {
  // Held by the sink, the hook and the fixture's readers alike; lines and calls may only be
  // touched under it.
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<JournalCall> calls;
};

// A function-local static is built on first use and lives until the process ends. The installed
// lambdas outlive each single test, so they must reach their storage through this function and not
// through a fixture member.
Capture& capture() {
  static Capture c;
  return c;
}

// Called from each SetUp, but the body runs only for the first. Later tests go on using the sink
// and hook installed then.
void install_capture_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    install_action_log_sink([](const std::string& line) {
      std::lock_guard lock(capture().mutex);
      capture().lines.push_back(line);
    });
    install_journal_hook([](const std::string& surface, const std::string& id, bool ok, std::uint64_t ms,
                            const std::optional<std::string>& code, const std::vector<std::string>& keys) {
      std::lock_guard lock(capture().mutex);
      capture().calls.push_back({surface, id, ok, ms, code, keys});
    });
    // Belongs to the same one-time setup: the expected log lines begin with "cli", and
    // SettingsAreSetOnce relies on this value being in place before it tries others.
    set_surface("cli");
  });
}

// Hands back the id and the input as received, so a test can see exactly what the runner passed
// on.
ActionResult echo_run(const std::string& id, json input, const ProgressSink&) {
  return json{{"id", id}, {"input", std::move(input)}};
}

// A write entry whose schema exercises every type name the runner knows.
ActionEntry checked_write_entry() {
  // "any" has no type and "odd" names a type outside the known ones; the accepted row gives them
  // an array and an object, so neither restricts its value. "zreq" and "areq" are named so that
  // the required list and the alphabetical order disagree, which lets a test tell the two apart.
  json properties = json::parse(R"({
    "s": {"type": "string"}, "i": {"type": "integer"}, "num": {"type": "number"},
    "obj": {"type": "object"}, "arr": {"type": "array"}, "flag": {"type": "boolean"},
    "nil": {"type": "null"}, "any": {"description": "no type"}, "odd": {"type": "date"},
    "zreq": {"type": "string"}, "areq": {"type": "string"}})");
  return write_action("test.write", "Test write", "A write for tests.", 1000, properties, {"zreq", "areq"},
                      {"id"}, echo_run);
}

// A contributed entry that declares no schema at all.
ActionEntry free_entry() {
  // Only the spec and the run function are filled in. The confirmation is "never", so calls to it
  // carry no confirm member and still run.
  ActionEntry entry;
  entry.spec = ActionSpec{.id = "app.free", .effect = "external", .confirmation = "never",
                          .idempotent = false, .timeout_ms = 600000};
  entry.run = echo_run;
  return entry;
}

// Handler bindings and the extra actions source are process-wide, so the fixture sets them up and
// takes them down around each test.
class Runner : public testkit::HomeTest {
 protected:
  // Installing must come first, since the capture is what the rest of the test reads. Unlike the
  // sink and the hook, the extra actions source can be replaced, so it is set again for each test.
  void SetUp() override {
    install_capture_once();
    std::lock_guard lock(capture().mutex);
    capture().lines.clear();
    capture().calls.clear();
    set_extra_actions_source([] { return std::vector<ActionEntry>{checked_write_entry(), free_entry()}; });
  }
  // Handlers bound in a test may hold references to its locals, as in StateVersionCheck, and those
  // are gone once the body ends. Binding an empty function to each listed id keeps such a handler
  // from being reached by a later test.
  void TearDown() override {
    set_extra_actions_source({});
    for (const auto& spec : list_action_specs()) bind_action(spec.id, {});
  }
  // Returns a copy made under the lock, so the caller can index and loop over it without holding
  // the mutex.
  std::vector<std::string> lines() {
    std::lock_guard lock(capture().mutex);
    return capture().lines;
  }
  std::vector<JournalCall> calls() {
    std::lock_guard lock(capture().mutex);
    return capture().calls;
  }
};

TEST_F(Runner, ChecksInOrder) {
  // The gate text is shared by six rows, which differ only in how confirm is missing or wrong. The
  // text "true", the number 1 and false do not count as consent; only the boolean true does.
  const std::string gate =
      "confirmation_required: `test.write` 会改这台机器，必须显式传 confirm=true（CLI 用 --yes）";
  // Each row breaks one or more rules, and the expected text names the one that must be reported
  // first. In the row with "Zed" and a wrong "i", the capital Z (0x5A) sorts before c (0x63) and i
  // (0x69), so the unknown field is reported and the type error is never reached.
  struct Case {
    std::string id, input, expected;  // expected "" = the run function ran
  } cases[] = {
      {"nope", R"({})", "unknown_action: nope"},
      {"test.writ", R"({"confirm": true})", "unknown_action: test.writ"},
      // The gate comes before every input check.
      {"test.write", R"({"zz": 1, "i": "x"})", gate},
      {"test.write", R"({"confirm": "true"})", gate},
      {"test.write", R"({"confirm": 1})", gate},
      {"test.write", R"({"confirm": false})", gate},
      {"test.write", R"([true])", gate},
      {"test.write", R"(null)", gate},
      // Members in ascending byte order, first failure wins.
      {"test.write", R"({"confirm": true, "zz": 1})", "invalid_input: 未知字段 `zz`（该动作不收这个参数）"},
      {"test.write", R"({"confirm": true, "a": 1, "i": "x"})",
       "invalid_input: 未知字段 `a`（该动作不收这个参数）"},
      {"test.write", R"({"confirm": true, "i": "x", "zz": 1})", "invalid_input: 字段 `i` 应为 integer"},
      {"test.write", R"({"confirm": true, "Zed": 1, "i": "x"})",
       "invalid_input: 未知字段 `Zed`（该动作不收这个参数）"},
      // Types.
      {"test.write", R"({"confirm": true, "s": 1})", "invalid_input: 字段 `s` 应为 string"},
      {"test.write", R"({"confirm": true, "i": 1.0})", "invalid_input: 字段 `i` 应为 integer"},
      {"test.write", R"({"confirm": true, "i": 1e3})", "invalid_input: 字段 `i` 应为 integer"},
      {"test.write", R"({"confirm": true, "obj": []})", "invalid_input: 字段 `obj` 应为 object"},
      {"test.write", R"({"confirm": true, "arr": {}})", "invalid_input: 字段 `arr` 应为 array"},
      {"test.write", R"({"confirm": true, "flag": "true"})", "invalid_input: 字段 `flag` 应为 boolean"},
      {"test.write", R"({"confirm": true, "nil": 0})", "invalid_input: 字段 `nil` 应为 null"},
      {"test.write", R"({"confirm": true, "num": "1"})", "invalid_input: 字段 `num` 应为 number"},
      {"test.write", R"({"confirm": true, "expected_state_version": 7})",
       "invalid_input: 字段 `expected_state_version` 应为 string"},
      // A required member given as null fails its type; an optional one passes.
      {"test.write", R"({"confirm": true, "zreq": null, "areq": "x"})", "invalid_input: 字段 `zreq` 应为 string"},
      // Required members are checked in the list's order, not by name.
      {"test.write", R"({"confirm": true})", "invalid_input: 缺少必填字段 `zreq`"},
      {"test.write", R"({"confirm": true, "zreq": "x"})", "invalid_input: 缺少必填字段 `areq`"},
      // Inputs pass, but the entry offers no state version.
      {"test.write", R"({"confirm": true, "zreq": "x", "areq": "y", "expected_state_version": "v1-0"})",
       "conflict: `test.write` 不提供状态版本，别拿 expected_state_version 调它"},
      // Everything accepted.
      {"test.write",
       R"({"confirm": true, "zreq": "x", "areq": "y", "i": -3, "num": 1, "s": null, "nil": null,
           "any": [1], "odd": {"x": 1}, "obj": {}, "arr": [], "flag": false,
           "expected_state_version": null})",
       ""},
      {"test.write", R"({"confirm": true, "zreq": "x", "areq": "y", "num": 1.5})", ""},
      // No schema: anything goes, even a text; only a text state version is refused.
      {"app.free", R"("just text")", ""},
      {"app.free", R"({"anything": 1, "expected_state_version": 5})", ""},
      {"app.free", R"({"expected_state_version": "v1-0"})",
       "conflict: `app.free` 不提供状态版本，别拿 expected_state_version 调它"},
  };
  for (const auto& c : cases) {
    // Several rows share an id, so the trace needs the input too to name the failing row.
    SCOPED_TRACE(c.id + " " + c.input);
    // Parsing from text keeps the kind of number as written: 1.0 and 1e3 become floating-point
    // values although they are whole, and so fail "integer", while -3 passes.
    json input = json::parse(c.input);
    auto result = run_action(c.id, input);
    if (c.expected.empty()) {
      // ASSERT and not EXPECT, because the next line reads the value, which is only there on
      // success. The streamed error() is evaluated only when the check fails.
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ((*result)["input"], input);  // handed over whole, confirm included
    } else {
      // The reverse guard: error() may only be read when there is no value.
      ASSERT_FALSE(result.has_value()) << result->dump();
      EXPECT_EQ(result.error(), c.expected);
    }
  }
}

TEST_F(Runner, BuiltinInputRules) {
  // A built-in id comes with its own schema; the test adds only the handler. These are reads, so
  // the inputs below need no confirm.
  bind_action("runtime.journal.inspect", echo_run);
  auto wrong = run_action("runtime.journal.inspect", json::parse(R"({"days": 1.0})"));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), "invalid_input: 字段 `days` 应为 integer");
  // Limits are the handler's business: -3 passes the runner.
  auto negative = run_action("runtime.journal.inspect", json{{"days", -3}});
  ASSERT_TRUE(negative.has_value()) << negative.error();
  // Reading the value back from the echo shows that it was neither clamped nor replaced by a
  // default.
  EXPECT_EQ((*negative)["input"]["days"], -3);
  // A read never takes a state version: it is an unknown member first.
  auto read_sv = run_action("runtime.journal.inspect", json{{"expected_state_version", "v1-0"}});
  ASSERT_FALSE(read_sv.has_value());
  EXPECT_EQ(read_sv.error(), "invalid_input: 未知字段 `expected_state_version`（该动作不收这个参数）");
  // A read without inputs refuses every member.
  bind_action("runtime.stack.inspect", echo_run);
  // This action has no input members at all, so "x" is refused by name, while the empty object
  // below passes.
  EXPECT_EQ(run_action("runtime.stack.inspect", json{{"x", 1}}).error(),
            "invalid_input: 未知字段 `x`（该动作不收这个参数）");
  EXPECT_TRUE(run_action("runtime.stack.inspect", json::object()).has_value());
  // With no confirmation gate in front, a value that is not an object reaches the object check.
  // The same kind of input to test.write stops at the gate instead.
  EXPECT_EQ(run_action("runtime.stack.inspect", json::array()).error(), "invalid_input: 入参必须是 JSON 对象");
}

TEST_F(Runner, StateVersionCheck) {
  // Stands in for the stored state. The handler and the version function below both hold it by
  // reference, so a change made by one is seen by the other.
  std::string state = R"({"jobs":[]})";
  int runs = 0;
  bind_action(
      "runtime.automation.remove",
      [&](const std::string& id, json input, const ProgressSink&) -> ActionResult {
        // Counts real handler calls, which is how the test tells a refused write from one that
        // ran.
        ++runs;
        // Changing the state here makes the version read beforehand stale as soon as the first run
        // is over.
        state = R"({"jobs":["changed"]})";
        return json{{"id", id}, {"input", std::move(input)}};
      },
      [&] { return state_version_of(state); });
  // Taken before the first run and kept as a copy, as a caller would who read the state and then
  // decided to write.
  const std::string read_version = state_version_of(state);

  // The same input is used for both runs. Nothing in it changes between success and refusal; only
  // the state behind it does.
  json input{{"confirm", true}, {"id", "job-1"}, {"expected_state_version", read_version}};
  ASSERT_TRUE(run_action("runtime.automation.remove", input).has_value());
  EXPECT_EQ(runs, 1);

  // The same stale version again: refused, the handler is not called.
  auto stale = run_action("runtime.automation.remove", input);
  ASSERT_FALSE(stale.has_value());
  // "expected" is the version the caller sent, "current" the one computed from the state as the
  // first run left it, so the version function has to be called anew for each check.
  EXPECT_EQ(stale.error(), fmt::format("conflict: 状态在你读到之后被改过（expected={} current={}）—— "
                                       "重新读一次再决定，不覆盖",
                                       read_version, state_version_of(state)));
  EXPECT_EQ(runs, 1);

  // Without a version (or with null) the write simply runs.
  EXPECT_TRUE(run_action("runtime.automation.remove", json{{"confirm", true}, {"id", "j"}}).has_value());
  EXPECT_TRUE(run_action("runtime.automation.remove",
                         json{{"confirm", true}, {"id", "j"}, {"expected_state_version", nullptr}})
                  .has_value());
  // One run with the matching version plus the two without one makes three; the refused call added
  // nothing.
  EXPECT_EQ(runs, 3);

  // A write bound without a state version cannot honour one.
  bind_action("runtime.rtk.uninstall", echo_run);
  // The write is confirmed and the version is a text, so the call gets past the input checks and
  // fails only because no version function was bound.
  EXPECT_EQ(run_action("runtime.rtk.uninstall", json{{"confirm", true}, {"expected_state_version", "v1-0"}})
                .error(),
            "conflict: `runtime.rtk.uninstall` 不提供状态版本，别拿 expected_state_version 调它");
}

TEST_F(Runner, OneLogLineAndOneJournalCallPerRun) {
  bind_action("runtime.automation.remove", [](const std::string&, json, const ProgressSink&) -> ActionResult {
    // Gives the run a known minimum duration, which the check on the journal's ms relies on.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return std::unexpected(std::string("HTTP 503 Service Unavailable"));
  });
  bind_action("runtime.stack.inspect", echo_run);

  // The keys are given as b, a and expected as a, b. The value is a marker text that must not turn
  // up in any log line.
  auto unknown = run_action("runtime.nope", json{{"b", 1}, {"a", "secret-value"}});
  auto gated = run_action("runtime.automation.remove", json{{"id", "x"}});
  auto failed = run_action("runtime.automation.remove", json{{"confirm", true}, {"id", "x"}});
  auto ok = run_action("runtime.stack.inspect", json::object());
  auto not_object = run_action("runtime.nope", json("text"));
  // The handler's own error has no code prefix; the runner classifies it for the log and journal
  // but returns the text as it was.
  EXPECT_EQ(failed.error(), "HTTP 503 Service Unavailable");  // passed through unchanged
  EXPECT_TRUE(ok.has_value());

  auto log = lines();
  auto journal = calls();
  // The entries are indexed below, so a wrong count has to stop the test here. Five runs were
  // made, among them two for an unknown id and one halted at the gate, and each must be recorded.
  ASSERT_EQ(log.size(), 5u);
  ASSERT_EQ(journal.size(), 5u);
  // In the order of the runs above. Blame is capitalised in the log line, as in "Bug", unlike the
  // lower-case "bug" of the JSON form. The duration varies, so it is matched as digits only.
  const std::string patterns[] = {
      R"(cli runtime\.nope ms=\d+ keys=\[a,b\] err code=unknown_action blame=Bug retriable=false)",
      R"(cli runtime\.automation\.remove ms=\d+ keys=\[id\] err code=confirmation_required blame=Bug retriable=false)",
      R"(cli runtime\.automation\.remove ms=\d+ keys=\[confirm,id\] err code=upstream_transient blame=Upstream retriable=true)",
      R"(cli runtime\.stack\.inspect ms=\d+ keys=\[\] ok)",
      R"(cli runtime\.nope ms=\d+ keys=\[\] err code=unknown_action blame=Bug retriable=false)",
  };
  for (std::size_t i = 0; i < 5; ++i) {
    // regex_match needs the whole line to fit, so extra text before or after the expected form
    // fails.
    EXPECT_TRUE(std::regex_match(log[i], std::regex(patterns[i]))) << log[i];
    EXPECT_EQ(log[i].find("secret-value"), std::string::npos);
  }
  EXPECT_EQ(journal[0].surface, "cli");
  EXPECT_EQ(journal[0].id, "runtime.nope");
  EXPECT_FALSE(journal[0].ok);
  EXPECT_EQ(journal[0].code, "unknown_action");
  EXPECT_EQ(journal[0].keys, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(journal[2].code, "upstream_transient");
  EXPECT_GE(journal[2].ms, 20u);  // the handler's time is included
  // Log line and journal must report the same duration. The space after the number matters:
  // without it "ms=20" would also be found in "ms=203".
  EXPECT_NE(log[2].find(fmt::format("ms={} ", journal[2].ms)), std::string::npos);
  EXPECT_TRUE(journal[3].ok);
  EXPECT_EQ(journal[3].code, std::nullopt);
  // The fifth input was a text and not an object, so there are no keys to list.
  EXPECT_TRUE(journal[4].keys.empty());
}

TEST_F(Runner, SettingsAreSetOnce) {
  bool second_called = false;
  // This lambda and the next refer to a local of this test. That holds up only because SetUp has
  // already installed the first pair and later ones are ignored.
  install_action_log_sink([&](const std::string&) { second_called = true; });
  install_journal_hook([&](auto&&...) { second_called = true; });
  set_surface("mcp");
  set_surface("web");
  EXPECT_EQ(current_surface(), "cli");
  // One run is enough to set off both the log and the journal, so a replaced sink or hook would
  // show in second_called.
  run_action("runtime.nope", json::object());
  EXPECT_FALSE(second_called);
  ASSERT_EQ(lines().size(), 1u);
  // rfind with position 0 looks only at the start, so this asks whether the line begins with "cli
  // ".
  EXPECT_EQ(lines()[0].rfind("cli ", 0), 0u);
}

TEST_F(Runner, ProgressLinesReachTheCaller) {
  // Calls progress without checking it first, so whatever the caller passed, the handler must be
  // given something callable.
  bind_action("runtime.backup.create", [](const std::string&, json, const ProgressSink& progress) -> ActionResult {
    progress("step 1");
    progress("step 2");
    return json{{"result", "done"}};
  });
  json input{{"confirm", true}, {"dest_root", "/tmp/x"}};
  std::vector<std::string> seen;
  // The lines are collected during the call and compared afterwards, in the order they were sent.
  ASSERT_TRUE(run_action_with_progress("runtime.backup.create", input,
                                       [&](const std::string& line) { seen.push_back(line); }));
  EXPECT_EQ(seen, (std::vector<std::string>{"step 1", "step 2"}));
  // Callers that want none: the lines go nowhere, the action still runs.
  EXPECT_TRUE(run_action("runtime.backup.create", input).has_value());
  // An empty sink is the awkward case: it must not reach the handler as it is, because calling it
  // would fail.
  EXPECT_TRUE(run_action_with_progress("runtime.backup.create", input, ProgressSink{}).has_value());
}

TEST_F(Runner, ActionLogSinkWritesTheActionsTopic) {
  // Called directly, because the runner in this binary writes to the capture and never to this
  // sink.
  action_log_sink("gui runtime.x ms=1 keys=[] ok");
  std::string text = testkit::slurp(logs_dir() / "actions.log");
  // The match covers the whole file, so it must hold exactly one line: a bracketed time, the text
  // unchanged and a newline.
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[[-0-9: ]+\] gui runtime\.x ms=1 keys=\[\] ok\n)"))) << text;
}

TEST(StateVersion, Fnv1a64) {
  // With no bytes to mix in, the hash is the FNV-1a 64-bit offset basis itself, printed as 16 hex
  // digits after "v1-".
  EXPECT_EQ(state_version_of(""), "v1-cbf29ce484222325");
  EXPECT_EQ(state_version_of("a"), "v1-af63dc4c8601ec8c");
  EXPECT_EQ(state_version_of("foobar"), "v1-85944171f73967e8");
  EXPECT_NE(state_version_of("ab"), state_version_of("ba"));
  // The length is given because a view built from the bare literal would end at the NUL and be
  // empty, which would yield the first value above. A zero byte still changes the hash: the XOR
  // does nothing, but the multiplication does.
  EXPECT_EQ(state_version_of(std::string_view("\0", 1)), "v1-af63bd4c8601b7df");
}

// A process that installs none of the settings (a self-test) writes nothing and
// reports the surface "gui". Runs in a fresh child so no other test's settings apply.
TEST(RunnerWithoutHooksDeathTest, NothingIsRecorded) {
  // In this style the child starts the binary again and runs only this test. A plain fork would
  // inherit whatever sinks and surface earlier tests had installed.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testkit::TempHome home;
  // The parent sees only the exit status, so the child folds its checks into one boolean. Both
  // runs must fail, one for an unknown id and one for an action with no handler, and neither may
  // create the log file.
  EXPECT_EXIT(
      {
        auto unknown = run_action("runtime.nope", json{{"a", 1}});
        auto unbound = run_action("runtime.stack.inspect", json::object());
        bool fine = !unknown && !unbound && current_surface() == "gui" &&
                    !std::filesystem::exists(logs_dir() / "actions.log");
        std::exit(fine ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kavio
