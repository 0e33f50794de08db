// The identity store, the credentials, the pointer block in the AI tools'
// memory files and the five runtime.identity.* actions as the runner calls them.
#include "identity/identity.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "actions/actions.hpp"
#include "lib/json.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using testkit::file_mode;
using testkit::slurp;

// What the runner hands its log sink and journal hook, for every action run in
// this process (each test looks only at what it ran).
struct Recorded {
  // Guards lines, since actions also run on several threads at once in the concurrency test.
  std::mutex mutex;
  // Grows for the whole process and is not cleared between tests. Entries start with "log " or
  // "journal " according to where they came from.
  std::vector<std::string> lines;
};
// A function-local static, so it is constructed on first use, even when several threads get here
// together.
Recorded& recorded() {
  static Recorded r;
  return r;
}
// Called from each SetUp, but call_once lets the sink and the hook be installed a single time per
// process.
void install_recorders() {
  static std::once_flag once;
  std::call_once(once, [] {
    install_action_log_sink([](const std::string& line) {
      // Passes the line on before taking the lock, so the mutex is held just for the append.
      action_log_sink(line);
      std::lock_guard lock(recorded().mutex);
      recorded().lines.push_back("log " + line);
    });
    install_journal_hook([](const std::string& surface, const std::string& id, bool ok, std::uint64_t,
                            const std::optional<std::string>& code, const std::vector<std::string>& keys) {
      // A call without an error code leaves that field empty, and the keys follow, separated by
      // spaces.
      std::string entry = fmt::format("journal {} {} {} {}", surface, id, ok, code.value_or(""));
      for (const auto& k : keys) entry += " " + k;
      std::lock_guard lock(recorded().mutex);
      recorded().lines.push_back(entry);
    });
  });
}

class IdentityTest : public testkit::HomeTest {
 protected:
  void SetUp() override {
    install_recorders();
    // Binds the real handlers again for each test, so none depends on what an earlier test in the
    // process left bound.
    bind_identity_actions();
  }
  fs::path kavio() const { return home.root() / ".kavio"; }
  // Runs an action under its short name, so "save" becomes runtime.identity.save. The input is
  // taken by value, so adding confirm doesn't alter the caller's object.
  static ActionResult run(const std::string& action, json input = json::object()) {
    if (action != "inspect") input["confirm"] = true;
    return run_action("runtime.identity." + action, std::move(input));
  }
};

// ---------------------------------------------------------------- identity store

TEST_F(IdentityTest, ReadingNeverFails) {
  struct Case {
    const char* what;
    const char* file;  // nullptr: no file
    Identity expected;
  };
  // A text that can't be accepted as a whole (bad syntax, a repeated key, a list at the top) reads
  // as the empty record. Inside a valid object the fallback is per field: name 5 becomes "", yet
  // owner "o" beside it is kept.
  const Case cases[] = {
      {"missing", nullptr, {"", "", "", json::object(), ""}},
      {"not JSON", "{name: 1", {"", "", "", json::object(), ""}},
      {"a key given twice", R"({"name":"a","name":"b"})", {"", "", "", json::object(), ""}},
      {"not an object", R"(["Kavio"])", {"", "", "", json::object(), ""}},
      {"unknown keys ignored", R"({"name":"小K","extra":1,"notes":"n"})", {"小K", "", "", json::object(), "n"}},
      {"wrong types read as empty",
       R"({"name":5,"owner":"o","traits":[1],"role":null})",
       {"", "o", "", json::object(), ""}},
      {"traits kept whole",
       R"({"traits":{"b":{"x":[1]},"a":"t"}})",
       {"", "", "", json{{"a", "t"}, {"b", {{"x", {1}}}}}, ""}},
  };
  for (const auto& c : cases) {
    // Removes the previous row's file, so a row with a null file really runs without one. Removing
    // a file that isn't there is no error.
    fs::remove(kavio() / "identity.json");
    if (c.file) home.write_file(".kavio/identity.json", c.file);
    Identity got = load_identity(kavio());
    EXPECT_EQ(got.name, c.expected.name) << c.what;
    EXPECT_EQ(got.owner, c.expected.owner) << c.what;
    EXPECT_EQ(got.role, c.expected.role) << c.what;
    EXPECT_EQ(got.traits, c.expected.traits) << c.what;
    EXPECT_EQ(got.notes, c.expected.notes) << c.what;
  }
}

TEST_F(IdentityTest, SaveMergesTheGivenFieldsAndStoresThemInOrder) {
  // The traits are given as z then a, and role is left out, so the stored text shows both the
  // sorting and an absent field written as "".
  auto first =
      run("save", {{"name", "  "}, {"owner", "老王"}, {"traits", {{"z", 1}, {"a", {{"k", true}}}}}, {"notes", "n"}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["saved"], true);
  EXPECT_EQ((*first)["files"], json({(kavio() / "llms.txt").string(), (kavio() / "llms-full.txt").string()}));
  // Stored as given (the blank name too), fields in order, traits sorted, no final line break.
  EXPECT_EQ(slurp(kavio() / "identity.json"),
            "{\n  \"name\": \"  \",\n  \"owner\": \"老王\",\n  \"role\": \"\",\n  \"traits\": {\n    \"a\": {\n"
            "      \"k\": true\n    },\n    \"z\": 1\n  },\n  \"notes\": \"n\"\n}");

  // The steps run on the same store, so the expected values are the state after this step and
  // those before it.
  struct Step {
    const char* what;
    json input;
    std::string name, owner, role, notes;
    json traits;
  };
  const json traits = {{"a", {{"k", true}}}, {"z", 1}};
  // Leaving a field out or sending null traits changes nothing, while "" is a real value that
  // clears the text. A traits object replaces the old one whole: after {"k":"v"} the earlier a and
  // z are gone, not merged.
  const Step steps[] = {
      {"only a role", {{"role", "船务"}}, "  ", "老王", "船务", "n", traits},
      {"null traits keep the traits", {{"traits", nullptr}}, "  ", "老王", "船务", "n", traits},
      {"an empty text clears, an object replaces",
       {{"owner", ""}, {"traits", {{"k", "v"}}}},
       "  ",
       "",
       "船务",
       "n",
       {{"k", "v"}}},
  };
  for (const auto& s : steps) {
    auto r = run("save", s.input);
    ASSERT_TRUE(r) << s.what << ": " << r.error();
    // load_identity returns the blank name as stored. The default is put in its place by inspect,
    // as the last check of this test shows.
    Identity got = load_identity(kavio());
    EXPECT_EQ(got.name, s.name) << s.what;
    EXPECT_EQ(got.owner, s.owner) << s.what;
    EXPECT_EQ(got.role, s.role) << s.what;
    EXPECT_EQ(got.notes, s.notes) << s.what;
    EXPECT_EQ(got.traits, s.traits) << s.what;
  }
  auto inspected = run("inspect");
  ASSERT_TRUE(inspected) << inspected.error();
  EXPECT_EQ((*inspected)["identity"]["name"], "Kavio");  // a blank name is shown as the default
}

TEST_F(IdentityTest, SaveChecksTheStateVersionOfTheStoredIdentity) {
  // Taken before any file exists: a missing store has the version of the record with all fields
  // empty, so a first save can be checked too.
  const std::string empty = identity_state_version();
  EXPECT_EQ(empty, state_version_of(R"({"name":"","owner":"","role":"","traits":{},"notes":""})"));
  auto saved = run("save", {{"role", "r"}, {"expected_state_version", empty}});
  ASSERT_TRUE(saved) << saved.error();
  // The version is computed from the compact text of the five fields in this order. The confirm
  // and expected_state_version members of the input take no part in it.
  EXPECT_EQ(identity_state_version(), state_version_of(R"({"name":"","owner":"","role":"r","traits":{},"notes":""})"));

  // The same version worked a moment ago, but the save above changed the role, so it now describes
  // an older state.
  auto stale = run("save", {{"role", "x"}, {"expected_state_version", empty}});
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().starts_with("conflict: 状态在你读到之后被改过")) << stale.error();
  // A conflict leaves the stored record as the earlier save wrote it.
  EXPECT_EQ(load_identity(kavio()).role, "r");
}

TEST_F(IdentityTest, ADamagedStoreIsKeptAsideBeforeASave) {
  // Cut off after "owner":, as an edit by hand might leave it, so it doesn't parse.
  home.write_file(".kavio/identity.json", R"({"name":"手改的","owner":)");
  auto saved = run("save", {{"role", "r"}});
  ASSERT_TRUE(saved) << saved.error();
  std::vector<std::string> aside;
  // The copy's name has a suffix the test can't predict, so the folder is searched by prefix.
  for (const auto& e : fs::directory_iterator(kavio())) {
    if (e.path().filename().string().starts_with("identity.json.broken-")) aside.push_back(slurp(e.path()));
  }
  // Exactly one copy, byte for byte the damaged text, so nothing typed by hand is lost when the
  // save writes a new record.
  EXPECT_EQ(aside, std::vector<std::string>{R"({"name":"手改的","owner":)"});
  EXPECT_EQ(load_identity(kavio()).role, "r");
}

// A newer version's members stay through a save of this one; the state
// version still covers only the record's own fields.
TEST_F(IdentityTest, ASaveKeepsMembersItDoesNotKnow) {
  // avatar and voice are not fields of the record. They must come out of the save after the known
  // fields, with their values untouched.
  home.write_file(".kavio/identity.json",
                  R"({"name":"K","owner":"O","role":"","traits":{},"notes":"","avatar":"me.png","voice":{"rate":1.5}})");
  const std::string before = identity_state_version();
  EXPECT_EQ(before, state_version_of(R"({"name":"K","owner":"O","role":"","traits":{},"notes":""})"));
  auto saved = run("save", {{"role", "r"}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(slurp(kavio() / "identity.json"),
            "{\n  \"name\": \"K\",\n  \"owner\": \"O\",\n  \"role\": \"r\",\n  \"traits\": {},\n  \"notes\": \"\",\n"
            "  \"avatar\": \"me.png\",\n  \"voice\": {\n    \"rate\": 1.5\n  }\n}");
}

// ---------------------------------------------------------------- credentials

TEST_F(IdentityTest, SecretSummariesAndChanges) {
  // Names are out of order and two values don't count as configured: 5 is not text and "" is
  // empty. The summaries come back sorted by name.
  home.write_file(".kavio/secrets.json", R"({"C":5,"B":"sk-b","A":""})");
  // Reads the file again on each call, so it shows what was stored and not what a reply claimed.
  auto listed = [this] {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& s : secret_summaries(load_secrets(kavio()))) out.emplace_back(s.name, s.configured);
    return out;
  };
  using List = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(listed(), (List{{"A", false}, {"B", true}, {"C", false}}));

  struct Step {
    const char* what;
    json input;
    List after;
  };
  // Each step starts from the list the one before left. "  B " is trimmed to B and, having no
  // value, removes it. A value of blanks counts as none, but one with text keeps its outer blanks.
  // Null removes A.
  const Step steps[] = {
      {"a padded name without a value removes it", {{"name", "  B "}}, {{"A", false}, {"C", false}}},
      {"removing an absent name is no error", {{"name", "nobody"}, {"value", "   "}}, {{"A", false}, {"C", false}}},
      {"a value is stored untrimmed under the trimmed name",
       {{"name", " openai "}, {"value", " sk-x "}},
       {{"A", false}, {"C", false}, {"openai", true}}},
      {"a value that is not text removes", {{"name", "A"}, {"value", nullptr}}, {{"C", false}, {"openai", true}}},
  };
  for (const auto& s : steps) {
    auto r = run("secret_set", s.input);
    ASSERT_TRUE(r) << s.what << ": " << r.error();
    EXPECT_EQ(listed(), s.after) << s.what;
    // The reply must list the same names and flags as the file read back, and nothing more, so no
    // value can come along.
    json expected = json::array();
    for (const auto& [name, configured] : s.after) expected.push_back({{"name", name}, {"configured", configured}});
    EXPECT_EQ((*r)["secrets"], expected) << s.what;
  }
  EXPECT_EQ(load_secrets(kavio())["openai"], " sk-x ");
  EXPECT_EQ(load_secrets(kavio())["C"], 5);  // kept in the file, shown as not configured
  // Shows that the number under C survives rewrites of the whole file, next to the value with its
  // blanks.
  EXPECT_EQ(slurp(kavio() / "secrets.json"), "{\n  \"C\": 5,\n  \"openai\": \" sk-x \"\n}");
}

TEST_F(IdentityTest, ABlankCredentialNameFailsBeforeAnythingIsWritten) {
  // One input has a value and the other has none: a blank name is refused whether the call would
  // store or remove.
  for (const json& input : {json{{"name", " \t"}, {"value", "v"}}, json{{"name", ""}}}) {
    auto r = run("secret_set", input);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "凭据名不能为空");
  }
  EXPECT_FALSE(fs::exists(kavio() / "secrets.json"));
  // No lock file either, so the name is checked before the lock is taken.
  EXPECT_FALSE(fs::exists(kavio() / "secrets.json.lock"));
  EXPECT_FALSE(fs::exists(kavio() / "llms.txt"));
}

TEST_F(IdentityTest, TheCredentialsFileIsPrivate) {
  struct Case {
    const char* what;
    const char* existing;  // nullptr: no file yet
    unsigned mode;
  };
  // Covers creating the file, tightening an existing one, and replacing one that can't be parsed
  // and so has to be set aside.
  const Case cases[] = {
      {"a new file", nullptr, 0},
      {"a world-readable file", R"({"a":"1"})", 0644},
      {"a damaged world-readable file", R"({"a":)", 0666},
  };
  for (const auto& c : cases) {
    // Clears the folder so that files from the previous row, such as a set-aside copy, can't
    // affect this one.
    fs::remove_all(kavio());
    if (c.existing) {
      auto path = home.write_file(".kavio/secrets.json", c.existing);
      // Sets the mode explicitly, because the umask can take bits away when a file is created.
      ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    }
    auto r = run("secret_set", {{"name", "zeplon"}, {"value", "sk-private"}});
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    // 0600 lets the owner read and write and gives nobody else access, whatever mode the file had
    // before.
    EXPECT_EQ(file_mode(kavio() / "secrets.json"), 0600u) << c.what;
    // Every other file here that holds a credential is private too (the lock
    // file holds none; the manual holds names only).
    for (const auto& e : fs::directory_iterator(kavio())) {
      const std::string name = e.path().filename().string();
      // A set-aside copy still holds the old credentials, so it must become private although the
      // damaged original was 0666. Its text stays as it was.
      if (name.starts_with("secrets.json.broken-")) {
        EXPECT_EQ(file_mode(e.path()), 0600u) << c.what;
        EXPECT_EQ(slurp(e.path()), c.existing) << c.what;
      }
      // Skips the secrets.json family, where the value belongs, and searches the other files, the
      // manual among them.
      if (e.is_regular_file() && !name.starts_with("secrets.json")) {
        EXPECT_EQ(slurp(e.path()).find("sk-private"), std::string::npos) << c.what << ": " << name;
      }
    }
  }
}

// A credential's value goes to secrets.json and nowhere else: not into a reply,
// the manual, a log line, the journal, an error text or any other file.
TEST_F(IdentityTest, ACredentialValueNeverLeavesItsFile) {
  // A distinctive text that nothing else would contain, so finding it anywhere means the value got
  // out.
  const std::string value = "sk-LEAK-CANARY-7f3a";
  std::vector<std::string> replies;
  // Keeps the text of a success or a failure alike, so that both are searched below.
  auto keep = [&](const ActionResult& r) { replies.push_back(r ? json_compact(*r) : r.error()); };

  keep(run("secret_set", {{"name", "openai"}, {"value", value}}));
  // Checked before publish runs: storing a credential already generates the manual, which is thus
  // one of the places to search.
  ASSERT_TRUE(fs::exists(kavio() / "llms.txt"));
  keep(run("inspect"));
  keep(run("publish"));
  keep(run("save", {{"notes", "n"}}));
  // Failing writes: the credentials file's place taken by a folder.
  fs::rename(kavio() / "secrets.json", home.root() / "kept.json");
  // A file can't be renamed onto a folder, so the write gets as far as its last step and fails
  // there. The search of the home folder below then also covers a temporary file left behind with
  // the value in it.
  fs::create_directories(kavio() / "secrets.json" / "x");
  auto failed = run("secret_set", {{"name", "openai"}, {"value", value}});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("rename -> " + (kavio() / "secrets.json").string() + ": ")) << failed.error();
  keep(failed);
  // Input errors name the field, never its value.
  keep(run("secret_set", {{"name", "openai"}, {"value", value}, {"surprise", value}}));
  // Here the credential stands in the name, beside a value of the wrong type, so the reply must
  // not echo the name either.
  keep(run("secret_set", {{"name", value}, {"value", 5}}));

  for (const auto& r : replies) EXPECT_EQ(r.find(value), std::string::npos) << r;
  // Held to the end of the test. No action may run after this line, since the recorders lock the
  // same mutex.
  std::lock_guard lock(recorded().mutex);
  // Without this, a recorder that was never installed would let the search below pass on an empty
  // list.
  ASSERT_FALSE(recorded().lines.empty());
  for (const auto& line : recorded().lines) EXPECT_EQ(line.find(value), std::string::npos) << line;
  EXPECT_NE(slurp(kavio() / "llms.txt").find("- `openai` — 已配\n"), std::string::npos);
  for (const auto& e : fs::recursive_directory_iterator(home.root())) {
    // kept.json is the real credentials file, moved aside above, and the one place where the value
    // is expected.
    if (!e.is_regular_file() || e.path() == home.root() / "kept.json") continue;
    EXPECT_EQ(slurp(e.path()).find(value), std::string::npos) << e.path();
  }
  // Proves that the value really was stored, so the searches above had something to find.
  EXPECT_NE(slurp(home.root() / "kept.json").find(value), std::string::npos);
}

// A change rewrites the whole credentials file, so two that read the same old content would drop
// one another's entry. All eight names being there shows that the changes were made one after the
// other.
TEST_F(IdentityTest, ConcurrentCredentialChangesAllSurvive) {
  constexpr int kWriters = 8;
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    // Captures i by value, because the loop goes on changing it while the thread runs.
    writers.emplace_back([i] {
      auto r = run_action("runtime.identity.secret_set",
                          {{"name", fmt::format("key{}", i)}, {"value", "v"}, {"confirm", true}});
      EXPECT_TRUE(r) << r.error();
    });
  }
  // All writers must be finished before the file is counted.
  for (auto& t : writers) t.join();
  EXPECT_EQ(load_secrets(kavio()).size(), static_cast<std::size_t>(kWriters));
}

// ---------------------------------------------------------------- writing files

TEST_F(IdentityTest, WriteTextAtomicReportsEachStep) {
  // A plain file where a folder is needed makes creating the parent folder fail.
  home.write_file("plain-file", "x");
  // A folder that isn't empty at the target path lets the temporary file be written and makes the
  // rename fail.
  fs::create_directories(home.root() / "occupied" / "inside");
  struct Case {
    fs::path target;
    std::string prefix;
  };
  // One target for each step: creating the parent, renaming, and writing the temporary file. Just
  // the start is compared, since a system message or a varying temporary name follows.
  const Case cases[] = {
      {home.root() / "plain-file" / "f.txt", "create " + (home.root() / "plain-file").string() + ": "},
      {home.root() / "occupied", "rename -> " + (home.root() / "occupied").string() + ": "},
      // Nobody may create files in /proc, not even the superuser.
      {"/proc/self/f.txt", "write /proc/self/f.txt.tmp-"},
  };
  for (const auto& c : cases) {
    auto r = write_text_atomic(c.target, "text");
    ASSERT_FALSE(r) << c.target;
    EXPECT_TRUE(r.error().starts_with(c.prefix)) << r.error();
  }

  // Missing parent folders are created on the way, here two levels.
  ASSERT_TRUE(write_text_atomic(home.root() / "new" / "deep" / "f.txt", "a"));
  EXPECT_EQ(slurp(home.root() / "new" / "deep" / "f.txt"), "a");
  // Counts the folder's entries: a single one means that the temporary file didn't stay beside the
  // target.
  EXPECT_EQ(std::distance(fs::directory_iterator(home.root() / "new" / "deep"), fs::directory_iterator()), 1);
}

// ---------------------------------------------------------------- pointer block

TEST(PointerBlock, InsertAndRemoveKeepTheUsersText) {
  const std::string B = pointer_block();
  const std::string begin(kPointerBeginMarker), end(kPointerEndMarker);
  // Spelled out in full, so a change to the text users get in their files has to be made here too.
  EXPECT_EQ(B, begin +
                   "\n本机装有 Kavio —— 一个可被 AI 直接调用的本机能力层（查环境 / 切模型驱动 / 装工具 /\n"
                   "看用量 / 取诊断日志）。要动这台机器前，先读 `~/.kavio/llms.txt`：那里有完整能力清单、\n"
                   "调用方式（`kavio-mini.exe action …` 或 MCP）和日志位置，机器生成、随升级自动更新。\n" +
                   end);
  struct Case {
    const char* what;
    // inserted and removed are both results from text itself, so removed is not the undo of
    // inserted.
    std::string text, inserted, removed;
  };
  // A new block is set off by a blank line: "A" becomes "A", an empty line, the block and a line
  // break. Removing a block between two texts leaves one blank line there. A begin marker without
  // its end counts as the user's text, so a block is added below it and the half one stays.
  const Case cases[] = {
      {"empty file", "", B + "\n", ""},
      {"no final line break", "A", "A\n\n" + B + "\n", "A"},
      {"final line break", "A\n", "A\n\n" + B + "\n", "A\n"},
      {"between paragraphs", "A\n\n" + B + "\n\nB\n", "A\n\n" + B + "\n\nB\n", "A\n\nB\n"},
      {"text then the block", "A\n" + B, "A\n" + B, "A\n"},
      {"only the block", B, B, ""},
      {"an old body is replaced in place", "A\n" + begin + "\nold\n" + end + "\nC", "A\n" + B + "\nC", "A\n\nC"},
      {"line breaks of another system", "A\r\n\r\n" + B + "\r\n\r\nC\r\n", "A\r\n\r\n" + B + "\r\n\r\nC\r\n",
       "A\n\nC\r\n"},
      {"a begin marker without end", "A\n" + begin + "\nmine", "A\n" + begin + "\nmine\n\n" + B + "\n",
       "A\n" + begin + "\nmine"},
      // The half block above stays the user's: the complete one below is ours.
      {"a half block above a complete one", "A\n" + begin + "\nmine\n\n" + B + "\n",
       "A\n" + begin + "\nmine\n\n" + B + "\n", "A\n" + begin + "\nmine\n"},
      {"an end marker before the block", "see " + end + "\nA\n\n" + B + "\n", "see " + end + "\nA\n\n" + B + "\n",
       "see " + end + "\nA\n"},
  };
  for (const auto& c : cases) {
    const std::string inserted = text_with_pointer_block(c.text);
    EXPECT_EQ(inserted, c.inserted) << c.what;
    EXPECT_EQ(text_without_pointer_block(c.text), c.removed) << c.what;
    // A second write replaces the block instead of adding one.
    EXPECT_EQ(text_with_pointer_block(inserted), inserted) << c.what;
    // Every line of the user's own text survives inserting, and removing after it.
    const std::string back = text_without_pointer_block(inserted);
    std::string_view rest = c.text;
    const auto b = rest.find(B);
    // The user's own part of the input: the text with a current block cut out, or all of it if
    // there is none.
    std::string users = b == std::string_view::npos ? c.text : c.text.substr(0, b) + c.text.substr(b + B.size());
    std::istringstream lines(users);
    for (std::string line; std::getline(lines, line);) {
      if (line.ends_with('\r')) line.pop_back();  // line breaks may be normalised
      // Skips empty lines, the outdated body and bare marker lines, which belong to a block and
      // may go. "mine" under a half block is still checked, and so is a line that merely contains
      // a marker.
      if (!line.empty() && line != "old" && line != begin && line != end) {
        EXPECT_NE(inserted.find(line), std::string::npos) << c.what << ": " << line;
        EXPECT_NE(back.find(line), std::string::npos) << c.what << ": " << line;
      }
    }
  }
  // The suffix goes after the full file name, so .md is kept and the backup lies in the same
  // folder.
  EXPECT_EQ(memory_file_backup_path("/h/.claude/CLAUDE.md"), fs::path("/h/.claude/CLAUDE.md.kavio-bak"));
}

TEST_F(IdentityTest, LinkingWritesTheBlockIntoTheToolsMemoryFiles) {
  const fs::path claude = home.root() / ".claude" / "CLAUDE.md";
  const fs::path codex = home.root() / ".codex" / "AGENTS.md";
  const fs::path agents = home.root() / "AGENTS.md";
  const std::string B = pointer_block();

  // Nothing installed: nothing eligible, nothing written.
  auto none = run("link");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ((*none)["changed"], json::array());
  // A tool that isn't installed still gets its row, with the reason it can't be linked, and the
  // call as a whole succeeds.
  for (const auto& row : (*none)["discovery"]) {
    EXPECT_EQ(row["eligible"], false);
    EXPECT_EQ(row["reason"], "这台机器上没装 " + row["label"].get<std::string>());
  }
  EXPECT_FALSE(fs::exists(agents));

  fs::create_directories(claude.parent_path());
  home.write_file(".codex/AGENTS.md", "codex rules");
  // Only Codex asked for.
  auto only = run("link", {{"targets", {"codex", 7}}});
  ASSERT_TRUE(only) << only.error();
  EXPECT_EQ((*only)["changed"], json({codex.string()}));
  EXPECT_EQ(slurp(codex), "codex rules\n\n" + B + "\n");
  EXPECT_FALSE(fs::exists(claude));
  // Holds the file as it was before the block went in, without a final line break.
  EXPECT_EQ(slurp(memory_file_backup_path(codex)), "codex rules");

  // Everything eligible; twice: one block each, both runs list the files.
  for (int round = 0; round < 2; ++round) {
    auto all = run("link", {{"linked", true}, {"targets", json::array()}});
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ((*all)["changed"], json({claude.string(), codex.string()})) << round;
    EXPECT_EQ(slurp(claude), B + "\n");
    EXPECT_EQ(slurp(codex), "codex rules\n\n" + B + "\n");
  }
  EXPECT_FALSE(fs::exists(agents));                                 // never created
  EXPECT_FALSE(fs::exists(memory_file_backup_path(claude)));        // it had no content of its own
  EXPECT_EQ(slurp(memory_file_backup_path(codex)), "codex rules");  // not rewritten by later links

  // The shared file in the home folder becomes eligible once it exists. From here all three files
  // are linked.
  home.write_file("AGENTS.md", "shared\n");
  auto with_agents = run("link");
  ASSERT_TRUE(with_agents) << with_agents.error();
  EXPECT_EQ((*with_agents)["changed"], json({claude.string(), codex.string(), agents.string()}));
  EXPECT_EQ(slurp(agents), "shared\n\n" + B + "\n");
  for (const auto& row : (*with_agents)["discovery"]) {
    EXPECT_EQ(row["eligible"], true) << row;
    EXPECT_EQ(row["linked"], true) << row;
    EXPECT_TRUE(row["reason"].is_null()) << row;
  }

  // Removal takes the block out of the files asked for only (the page's undo of
  // one tool must leave the others linked), and out of every file when none is named.
  auto one = run("link", {{"linked", false}, {"targets", {"codex"}}});
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ((*one)["changed"], json({codex.string()}));
  // The original had no final line break. Linking added one, and removal leaves it there.
  EXPECT_EQ(slurp(codex), "codex rules\n");
  EXPECT_EQ(slurp(claude), B + "\n");
  auto removed = run("link", {{"linked", false}, {"targets", json::array()}});
  ASSERT_TRUE(removed) << removed.error();
  // Codex is missing from the list because its block went in the step before: a removal reports
  // just the files it changed.
  EXPECT_EQ((*removed)["changed"], json({claude.string(), agents.string()}));
  // The file stays behind empty, although linking had created it.
  EXPECT_EQ(slurp(claude), "");
  EXPECT_EQ(slurp(codex), "codex rules\n");
  EXPECT_EQ(slurp(agents), "shared\n");
  auto again = run("link", {{"linked", false}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["changed"], json::array());
}

// Codex reads AGENTS.md in its own folder (CODEX_HOME, when it points
// anywhere): the pointer goes there, never into a ~/.codex Codex does not
// read; the removal also takes out a block linked there before. A CODEX_HOME
// that names a file is said to be one, and nothing is written.
TEST_F(IdentityTest, CodexsPointerGoesIntoTheFolderCodexReads) {
  const fs::path own = home.root() / "codex-home";
  const fs::path agents = own / "AGENTS.md";
  const std::string B = pointer_block();
  // Finds the row by its id, so the order of the rows doesn't matter. Returns null JSON if there
  // is none, which then fails the comparisons.
  auto codex_row = [](const json& reply) {
    for (const auto& row : reply["discovery"]) {
      if (row["id"] == "codex") return row;
    }
    return json();
  };
  {
    // Set for this block alone, so the part below can give the variable another value.
    testkit::ScopedEnv codex_home("CODEX_HOME", own.string());
    auto absent = run("link", {{"targets", {"codex"}}});
    ASSERT_TRUE(absent) << absent.error();
    // The variable names a folder that doesn't exist, which counts as Codex not being installed.
    // Linking must not create it.
    EXPECT_EQ((*absent)["changed"], json::array());
    EXPECT_EQ(codex_row(*absent)["reason"], "这台机器上没装 Codex");

    fs::create_directories(own);
    auto linked = run("link", {{"targets", {"codex"}}});
    ASSERT_TRUE(linked) << linked.error();
    EXPECT_EQ((*linked)["changed"], json({agents.string()}));
    EXPECT_EQ(slurp(agents), B + "\n");
    EXPECT_FALSE(fs::exists(home.root() / ".codex"));
    EXPECT_EQ(codex_row(*linked),
              (json{{"id", "codex"}, {"label", "Codex"}, {"path", agents.string()}, {"eligible", true},
                    {"linked", true}, {"reason", nullptr}}));

    // A block from a time when the default folder was in use. Codex doesn't read this file now,
    // but the removal must still clean it.
    home.write_file(".codex/AGENTS.md", "old rules\n\n" + B + "\n");
    auto removed = run("link", {{"linked", false}, {"targets", {"codex"}}});
    ASSERT_TRUE(removed) << removed.error();
    // The folder Codex reads comes first, then the default one.
    EXPECT_EQ((*removed)["changed"], json({agents.string(), (home.root() / ".codex" / "AGENTS.md").string()}));
    EXPECT_EQ(slurp(agents), "");
    EXPECT_EQ(slurp(home.root() / ".codex" / "AGENTS.md"), "old rules\n");
  }
  // Now CODEX_HOME names a plain file, which can't hold an AGENTS.md.
  const fs::path file = home.write_file("codex-file", "not a folder");
  testkit::ScopedEnv codex_home("CODEX_HOME", file.string());
  auto refused = run("link", {{"targets", {"codex"}}});
  // The call itself succeeds. The refusal is told in the tool's row, with the path that would have
  // been used.
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ((*refused)["changed"], json::array());
  const json row = codex_row(*refused);
  EXPECT_EQ(row["eligible"], false);
  EXPECT_EQ(row["path"], (file / "AGENTS.md").string());
  EXPECT_EQ(row["reason"], "CODEX_HOME 指向的 " + file.string() +
                               " 不是文件夹，Codex 用不了它：请让 CODEX_HOME 指向一个文件夹（或去掉这个变量）再试");
  EXPECT_EQ(slurp(file), "not a folder");
  // Linking must not fall back to the default folder either, so the text left by the removal above
  // is unchanged.
  EXPECT_EQ(slurp(home.root() / ".codex" / "AGENTS.md"), "old rules\n");
}

TEST_F(IdentityTest, LinkingNeverLosesAMemoryFileItCannotRead) {
  fs::create_directories(home.root() / ".claude");
  const fs::path claude = home.root() / ".claude" / "CLAUDE.md";
  // A named pipe exists at the path but isn't a regular file, and a plain read of it would wait
  // for a writer. The action has to fail and name the path instead of hanging or taking the file
  // as empty.
  ASSERT_EQ(::mkfifo(claude.c_str(), 0600), 0);
  home.write_file(".codex/AGENTS.md", "codex rules\n");
  auto r = run("link");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find(claude.string()), std::string::npos) << r.error();
  // Still a pipe, so nothing was renamed over it.
  EXPECT_TRUE(fs::is_fifo(claude));
  EXPECT_EQ(slurp(home.root() / ".codex" / "AGENTS.md"), "codex rules\n");  // the first failure ends it
}

TEST_F(IdentityTest, ALinkedMemoryFileStaysALink) {
  home.write_file("dotfiles/CLAUDE.md", "# mine\n");
  fs::create_directories(home.root() / ".claude");
  const fs::path claude = home.root() / ".claude" / "CLAUDE.md";
  // The usual setup for settings kept in another folder. A rename onto the link's own path would
  // replace the link with a plain file and leave the real one outdated.
  fs::create_symlink(home.root() / "dotfiles" / "CLAUDE.md", claude);
  // Links and then unlinks, since both of them write the file.
  for (bool linked : {true, false}) {
    auto r = run("link", {{"linked", linked}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(fs::is_symlink(claude));
  }
  // Read at the link's target: the block went in there and came out again, leaving the user's text
  // as it was.
  EXPECT_EQ(slurp(home.root() / "dotfiles" / "CLAUDE.md"), "# mine\n");
  // The backup lies beside the link, not beside its target, and holds the text from before the
  // first write.
  EXPECT_EQ(slurp(memory_file_backup_path(claude)), "# mine\n");
}

// ---------------------------------------------------------------- inspect

TEST_F(IdentityTest, InspectReportsReadinessAndItsBlockers) {
  auto bare = run("inspect");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ((*bare)["spec_version"], "1.0.0");
  EXPECT_EQ((*bare)["ready"], false);
  // Both blockers are reported together, so the user sees all that is missing at once: the manual,
  // and a tool to link.
  EXPECT_EQ((*bare)["blockers"], json({"说明书还没生成 —— 跑 identity.publish",
                                       "这台机器上没发现任何 AI 工具（Claude Code / Codex），没有可挂指针的地方"}));
  // The default fills in the name alone. The other fields show as empty.
  EXPECT_EQ((*bare)["identity"],
            json({{"name", "Kavio"}, {"owner", ""}, {"role", ""}, {"traits", json::object()}, {"notes", ""}}));
  EXPECT_EQ((*bare)["files"], json({{"identity", (kavio() / "identity.json").string()},
                                    {"secrets", (kavio() / "secrets.json").string()},
                                    {"llms", (kavio() / "llms.txt").string()},
                                    {"llms_full", (kavio() / "llms-full.txt").string()},
                                    {"logs_dir", (kavio() / "logs").string()}}));
  EXPECT_EQ((*bare)["secrets"], json::array());
  EXPECT_EQ((*bare)["linked_count"], 0);

  fs::create_directories(home.root() / ".claude");
  fs::create_directories(home.root() / ".codex");
  // Publishing clears the first blocker, and the two folders created above clear the second.
  ASSERT_TRUE(run("publish"));
  auto unlinked = run("inspect");
  ASSERT_TRUE(unlinked);
  // A different blocker takes their place: tools are there, but none has the pointer. The 2 counts
  // Claude Code and Codex.
  EXPECT_EQ(
      (*unlinked)["blockers"],
      json(
          {"2 个 AI 工具的记忆文件里都没有指向说明书的指针 —— 它们不会自己想到去读 ~/.kavio/llms.txt。跑 identity.link 挂上"}));
  EXPECT_EQ((*unlinked)["published"], true);

  // One linked tool out of two is enough to be ready, and linked_count then says 1.
  ASSERT_TRUE(run("link", {{"targets", {"claude"}}}));
  auto ready = run("inspect");
  ASSERT_TRUE(ready);
  EXPECT_EQ((*ready)["ready"], true);
  EXPECT_EQ((*ready)["blockers"], json::array());
  EXPECT_EQ((*ready)["linked_count"], 1);
}

}  // namespace
}  // namespace kavio
