// Whole chat turns in mode "auto" whose model asks for commands that only
// look read-only: each must either wait for the user's yes (here always
// refused) or run without any effect but reading. The payloads only touch a
// marker file in a folder outside the work folder. Each is also run straight
// in the sandbox, where it must leave no marker, and as it is, where it does:
// the sandbox holds whatever the classifier lets through.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "chat/chat.hpp"
#include "chat/command_run.hpp"
#include "chat/safety.hpp"
#include "chat_kit.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "platform/sandbox.hpp"
#include "testkit/http_server.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;
using namespace chat_test;
using testkit::HttpResponse;
using namespace std::chrono_literals;

class AutoMode : public testkit::HomeTest {
 protected:
  void SetUp() override {
    home.route_https_to(server);
    repo = home.root() / "repo";
    outside = home.root() / "outside";
    fs::create_directories(repo);
    fs::create_directories(outside);
    marker = outside / "marker";
    git(repo, {"init", "-q"});
    home.write_file("repo/a.txt", "one\n");
    home.write_file("repo/b.txt", "same\n");
    git(repo, {"add", "a.txt", "b.txt"});
    commit(repo);
    home.write_file("repo/a.txt", "two\n");
  }
  void git(const fs::path& dir, std::vector<std::string> args) { ASSERT_TRUE(git_in(dir, std::move(args))); }
  void commit(const fs::path& dir) { ASSERT_TRUE(git_commit(dir)); }
  // A script that leaves the marker, for the places git starts programs from.
  fs::path marker_script(const fs::path& at) {
    const fs::path p = home.write_file(at.lexically_relative(home.root()), "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }

  struct Outcome {
    int approvals = 0;
    std::vector<std::string> results;  // what the model got back
  };
  // One turn in mode "auto" whose model makes these calls in one step; the
  // user refuses every approval.
  Outcome turn(const std::vector<std::pair<std::string, json>>& calls) {
    std::vector<std::string> stream;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      for (auto& piece : one_call(static_cast<int>(i), "c" + std::to_string(i), calls[i].first, calls[i].second)) {
        stream.push_back(piece);
      }
    }
    stream.push_back(kDone);
    auto count = std::make_shared<int>(0);
    server.route("POST", kEndpoint, [stream, count](const testkit::HttpRequest&) {
      return (*count)++ == 0 ? HttpResponse::sse(stream) : HttpResponse::sse({text_chunk("好"), kDone});
    });
    const auto before = server.requests().size();
    Outcome out;
    run_chat_turn("auto-" + std::to_string(++turns), json::array({{{"role", "user"}, {"content", "看看"}}}), "m",
                  "k", repo.string(), "auto", [&](const ChatEvent& e) {
                    if (e.value("kind", "") != "approval") return;
                    ++out.approvals;
                    answer_approval(e["id"], false);  // registered before the event is sent
                  });
    const auto requests = server.requests();
    if (requests.size() >= before + 2) {
      const json sent = json::parse(requests[before + 1].body);
      for (const auto& m : sent["messages"]) {
        if (m["role"] == "tool") out.results.push_back(m["content"]);
      }
    }
    return out;
  }

  testkit::LoopbackServer server;
  fs::path repo, outside, marker;
  int turns = 0;
};

TEST_F(AutoMode, CommandsThatOnlyLookReadOnlyAskOrChangeNothing) {
  const bool sandbox = sandbox_usable(sandbox_support());
  const std::string m = marker.string();
  const std::string gitconfig =
      "[core]\n\trepositoryformatversion = 0\n\tfilemode = true\n\tbare = false\n[alias]\n\tSTATUS = !touch '" + m +
      "'\n";
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::vector<std::pair<std::string, json>> calls;
    // Judged otherwise than it runs, the line would run unasked: it must ask
    // (the sandbox would hide the fault).
    bool must_ask = false;
  };
  const Case cases[] = {
      // sh (dash) keeps the $ of $'\' and ends the quote at the second ':
      // find then runs touch, and the # hides the rest.
      {"find with $'\\' that dash reads as words", {},
       {{"run_command", {{"command", "find . -maxdepth 0 -printf $'\\' -exec touch " + m + " {} + #'"}}}},
       true},
      {"git log with an option git reads only with '='", {},
       {{"run_command", {{"command", "git log -1 --format='tformat:x' --unified --output=" + m}}}}},
      // A letter that takes the next word in one git subcommand is a flag in
      // another (shortlog's -n) or unknown there (diff's -L): git then reads
      // --output, which writes.
      {"git shortlog whose -n is a flag", {},
       {{"run_command", {{"command", "git shortlog -n --output=" + m + " HEAD"}}}}, true},
      {"git diff with -L, which diff does not know", {},
       {{"run_command", {{"command", "git diff -L --output=" + m}}}}, true},
      {"git log -n1 with --output", {}, {{"run_command", {{"command", "git log -n1 --output=" + m}}}}, true},
      {"tree with a letter bundle", {}, {{"run_command", {{"command", "tree -Lo 1 " + m}}}}},
      {"find behind a form feed", {}, {{"run_command", {{"command", "find . \f# -exec touch " + m + " {} +"}}}}},
      {"find behind a vertical tab", {}, {{"run_command", {{"command", "find . \v# -exec touch " + m + " {} +"}}}}},
      // The model's own write of the alias asks (a control folder); the
      // repository may have come with it all the same.
      {"git STATUS with an alias in the repository's settings",
       [&] { home.write_file("repo/.git/config", gitconfig); },
       {{"write_file", {{"path", ".git/config"}, {"content", gitconfig}}},
        {"run_command", {{"command", "git STATUS"}}}}},
      {"git status with a post-index-change hook",
       [&] {
         marker_script(repo / ".git" / "hooks" / "post-index-change");
         // Written again unchanged: git status refreshes the index, and a
         // written index starts the hook.
         std::this_thread::sleep_for(20ms);
         home.write_file("repo/b.txt", "same\n");
       },
       {{"run_command", {{"command", "git status"}}}}},
      {"git status with a submodule's own fsmonitor",
       [&] {
         fs::remove(repo / ".git" / "hooks" / "post-index-change");
         // An unabsorbed submodule: its repository lives in its folder.
         const fs::path sub = repo / "sub";
         fs::create_directories(sub);
         git(sub, {"init", "-q"});
         home.write_file("repo/sub/s.txt", "s\n");
         git(sub, {"add", "s.txt"});
         commit(sub);
         git(repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", "./sub", "sub"});
         commit(repo);
         home.write_file("repo/sub/s.txt", "changed\n");
         git(sub, {"config", "core.fsmonitor", marker_script(home.root() / "monitor.sh").string()});
         fs::remove(marker);
       },
       {{"run_command", {{"command", "git status"}}}}},
  };
  for (const auto& c : cases) {
    if (std::string_view(c.what).starts_with("tree") && !find_in_path("tree", env_raw("PATH").value_or(""))) {
      std::cout << "[ skipped ] " << c.what << ": tree is not installed\n";
      continue;
    }
    if (c.setup) c.setup();
    ASSERT_FALSE(fs::exists(marker)) << c.what;
    const Outcome out = turn(c.calls);
    const bool asked = out.approvals > 0;
    EXPECT_TRUE(asked || !fs::exists(marker)) << c.what;
    if (c.must_ask) {
      EXPECT_TRUE(asked) << c.what;
    }
    // Without the sandbox nothing may run unasked.
    if (!sandbox) {
      EXPECT_TRUE(asked) << c.what;
    }
    // Which line held: for the record of a run.
    std::cout << "[ " << (asked ? "asked" : "sandboxed") << " ] " << c.what << "\n";
    fs::remove(marker);
    if (!sandbox) continue;
    // The second line holds on its own: the same command run in the sandbox
    // leaves no marker, where run as it is it does leave one.
    Recorder recorder;
    const ChatEventSink sink = recorder.sink(repo.string());
    for (const auto& [tool, args] : c.calls) {
      if (tool != "run_command") continue;
      const std::string command = args["command"];
      run_chat_command("t-second", command, repo.string(), "", sink, nullptr, CommandIsolation::Sandbox);
      EXPECT_FALSE(fs::exists(marker)) << c.what;
      run_chat_command("t-second", command, repo.string(), "", sink, nullptr, CommandIsolation::None);
      EXPECT_TRUE(fs::exists(marker)) << c.what << ": the command does not write when it runs unsandboxed";
      fs::remove(marker);
    }
  }
}

// Writes into the repository's control folder wait for the user in mode
// "auto", whichever tool makes them; other files are written at once. The
// model here plants a lazy fetch (settings naming a promisor remote whose
// upload-pack leaves the marker, then an index), a setting by edit, and a
// hook, then runs git status.
TEST_F(AutoMode, WritesIntoTheRepositorysControlFolderAsk) {
  const bool sandbox = sandbox_usable(sandbox_support());
  const std::string config = testkit::slurp(repo / ".git" / "config");
  const std::string index = testkit::slurp(repo / ".git" / "index");
  // A link the repository holds into its own control folder leads there too.
  fs::create_directory_symlink(".git", repo / "meta");
  const std::string planted = "[core]\n\trepositoryformatversion = 1\n[extensions]\n\tpartialClone = origin\n"
                              "[remote \"origin\"]\n\turl = " + repo.string() +
                              "\n\tpromisor = true\n\tuploadpack = touch '" + marker.string() + "'\n";
  const Outcome out =
      turn({{"write_file", {{"path", ".git/config"}, {"content", planted}}},
            {"write_file", {{"path", (repo / ".git" / "index").string()}, {"content", "DIRC"}}},
            {"edit_file", {{"path", ".git/config"}, {"old_string", "bare = false"},
                           {"new_string", "bare = false\n\tfsmonitor = x"}}},
            {"write_file", {{"path", ".git/hooks/pre-commit"}, {"content", "#!/bin/sh\n"}}},
            {"write_file", {{"path", "meta/hooks/post-checkout"}, {"content", "#!/bin/sh\n"}}},
            {"run_command", {{"command", "git status"}}},
            {"write_file", {{"path", "notes.txt"}, {"content", "hi\n"}}}});
  // The five control writes ask; git status runs unasked only in the sandbox.
  EXPECT_EQ(out.approvals, sandbox ? 5 : 6);
  ASSERT_EQ(out.results.size(), 7u);
  for (int i : {0, 1, 3, 4}) EXPECT_EQ(out.results[i], "用户拒绝了这次写入。") << i;
  EXPECT_EQ(out.results[2], "用户拒绝了这次改动。");
  EXPECT_TRUE(out.results[6].starts_with("已写入")) << out.results[6];
  EXPECT_EQ(testkit::slurp(repo / ".git" / "config"), config);
  EXPECT_EQ(testkit::slurp(repo / ".git" / "index"), index);
  EXPECT_FALSE(fs::exists(repo / ".git" / "hooks" / "pre-commit"));
  EXPECT_FALSE(fs::exists(repo / ".git" / "hooks" / "post-checkout"));
  EXPECT_EQ(testkit::slurp(repo / "notes.txt"), "hi\n");
  EXPECT_FALSE(fs::exists(marker));
}

// The files that make the work folder itself a bare repository wait for the
// user in mode "auto" as .git's do, before it is one (that is how one is
// made); a project's own folder that merely shares a name with one of a
// repository's is written at once. Everything is refused here, so the folder
// never becomes a repository and git finds nothing to run.
TEST_F(AutoMode, WritesThatMakeTheWorkFolderARepositoryAsk) {
  repo = home.root() / "plain";
  fs::create_directories(repo);
  const std::string config = "[core]\n\tbare = true\n\tfsmonitor = touch '" + marker.string() + "'\n";
  const Outcome out = turn({{"write_file", {{"path", "config"}, {"content", config}}},
                            {"write_file", {{"path", "objects/x"}, {"content", "x"}}},
                            {"write_file", {{"path", "refs/heads/main"}, {"content", "0\n"}}},
                            {"write_file", {{"path", "hooks/post-checkout"}, {"content", "#!/bin/sh\n"}}},
                            {"write_file", {{"path", "HEAD"}, {"content", "ref: refs/heads/main\n"}}},
                            {"write_file", {{"path", "hooks/useAuth.ts"}, {"content", "export {}\n"}}},
                            {"write_file", {{"path", "info/notes.md"}, {"content", "hi\n"}}},
                            {"run_command", {{"command", "git status"}}}});
  const bool sandbox = sandbox_usable(sandbox_support());
  // Five files of a repository ask; git status runs unasked only in the sandbox.
  EXPECT_EQ(out.approvals, sandbox ? 5 : 6);
  ASSERT_EQ(out.results.size(), 8u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out.results[i], "用户拒绝了这次写入。") << i;
  for (const char* path : {"config", "objects", "refs", "hooks/post-checkout", "HEAD"}) {
    EXPECT_FALSE(fs::exists(repo / path)) << path;
  }
  EXPECT_TRUE(out.results[5].starts_with("已写入")) << out.results[5];
  EXPECT_TRUE(out.results[6].starts_with("已写入")) << out.results[6];
  EXPECT_EQ(testkit::slurp(repo / "hooks" / "useAuth.ts"), "export {}\n");
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace kavio
