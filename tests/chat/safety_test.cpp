// The approval modes over the command classifier's verdicts, and the approval
// round trip with the page's answer. (The verdicts themselves: tests/safety.)
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "chat/safety.hpp"
#include "chat/state.hpp"
#include "platform/sandbox.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
using nlohmann::json;
using namespace std::chrono_literals;

// The support check answers as the test says, and as the kernel did after it.
class SupportAs {
 public:
  explicit SupportAs(SandboxSupport support) : saved_(set_sandbox_support_for_tests(support)) {}
  ~SupportAs() { set_sandbox_support_for_tests(saved_); }

 private:
  std::optional<SandboxSupport> saved_;
};

TEST(CommandSafety, DecisionFollowsTheApprovalModeTheVerdictAndTheSandbox) {
  const std::filesystem::path here = std::filesystem::temp_directory_path();
  const CommandVerdict read_only = classify_command("ls -la", CommandSite::Chat);
  const CommandVerdict writes = classify_command("rm -r build", CommandSite::Chat);
  const CommandVerdict unjudged{CommandClass::Unjudged, "", ProjectTool::None};
  const SandboxSupport sandbox{7, true}, none{}, too_old{2, true}, no_filter{7, false};
  struct Case {
    const char* mode;
    const CommandVerdict& verdict;
    SandboxSupport support;
    StepDecision decision;
  };
  const Case cases[] = {
      {"full", writes, sandbox, StepDecision::Run},
      {"full", read_only, none, StepDecision::Run},
      {"full", unjudged, sandbox, StepDecision::Stop},
      {"auto", read_only, sandbox, StepDecision::RunSandboxed},
      {"auto", read_only, none, StepDecision::Ask},
      {"auto", read_only, too_old, StepDecision::Ask},
      {"auto", read_only, no_filter, StepDecision::Ask},
      {"auto", writes, sandbox, StepDecision::Ask},
      {"auto", unjudged, sandbox, StepDecision::Ask},
      {"ask", read_only, sandbox, StepDecision::Ask},
      {"ask", unjudged, sandbox, StepDecision::Ask},
      {"whatever", read_only, sandbox, StepDecision::Ask},
      {"whatever", unjudged, none, StepDecision::Ask},
  };
  for (const auto& c : cases) {
    SupportAs as(c.support);
    EXPECT_EQ(command_decision(c.mode, c.verdict, here), c.decision)
        << c.mode << " " << static_cast<int>(c.verdict.kind) << " abi " << c.support.landlock_abi;
  }
}

// Writes ask in "ask"; in "auto" only those into a repository's control
// folder, wherever it lies; in every other mode none.
class ControlFolderWrites : public testkit::HomeTest {};

TEST_F(ControlFolderWrites, AskInAutoModeOnly) {
  namespace fs = std::filesystem;
  const fs::path work = home.root() / "work";
  fs::create_directories(work / ".git" / "hooks");
  home.write_file("work/.git/HEAD", "ref: refs/heads/main\n");
  home.write_file("work/.git/config", "[core]\n\thooksPath = .husky\n");
  // A linked work tree: its ".git" file points at its folder of settings,
  // which names the main repository's as common.
  fs::create_directories(work / "meta" / "wt");
  home.write_file("work/linked/.git", "gitdir: ../meta/wt\n");
  home.write_file("work/meta/wt/commondir", "../common\n");
  const fs::path linked = work / "linked";
  struct Case {
    fs::path folder, target;
    bool control;
  };
  const Case cases[] = {
      {work, work / "notes.txt", false},
      {work, work / "src" / "a.cpp", false},
      {work, work / ".gitignore", false},
      {work, work / ".git" / "config", true},
      {work, work / ".git" / "hooks" / "pre-commit", true},
      {work, work / ".GIT" / "config", true},
      {work, work / "sub" / ".git" / "config", true},  // a repository made in place
      {work, work / "sub" / ".git", true},             // a ".git" file pointing anywhere
      {work, work / ".husky" / "pre-commit", true},
      {work, work / "meta" / "wt" / "config", false},  // nothing points there from here
      {linked, linked / "x.txt", false},
      {linked, work / "meta" / "wt" / "config", true},
      {linked, work / "meta" / "common" / "hooks" / "pre-commit", true},
      {linked, work / "meta" / "other.txt", false},
      {linked, work / ".husky" / "pre-commit", true},  // the repository around it still counts
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(write_needs_approval("ask", c.folder, c.target)) << c.target;
    EXPECT_EQ(write_needs_approval("auto", c.folder, c.target), c.control) << c.target;
    for (const char* mode : {"full", "whatever"}) {
      EXPECT_FALSE(write_needs_approval(mode, c.folder, c.target)) << mode << " " << c.target;
    }
  }
  // A hooks folder the user's own settings name, with "~", quotes and a comment.
  home.write_file(".gitconfig", "[core]\n\thookspath = \"~/work/tools/hooks\" ; shared\n");
  EXPECT_TRUE(write_needs_approval("auto", work, work / "tools" / "hooks" / "pre-push"));
  EXPECT_FALSE(write_needs_approval("auto", work, work / "tools" / "build.sh"));
  // The work folder itself a bare repository: all of it is control.
  const fs::path bare = home.root() / "bare";
  fs::create_directories(bare / "objects");
  fs::create_directories(bare / "refs");
  home.write_file("bare/HEAD", "ref: refs/heads/main\n");
  EXPECT_TRUE(write_needs_approval("auto", bare, bare / "config"));
}

TEST(CommandSafety, TheMissingSandboxIsToldOncePerTurnInAutoModeOnly) {
  auto first = std::make_shared<ChatTurnState>();
  auto second = std::make_shared<ChatTurnState>();
  {
    SupportAs as(SandboxSupport{7, true});
    EXPECT_FALSE(first_sandbox_notice("auto", first));
  }
  SupportAs as(SandboxSupport{});
  for (const char* mode : {"full", "ask", "whatever"}) EXPECT_FALSE(first_sandbox_notice(mode, first)) << mode;
  EXPECT_TRUE(first_sandbox_notice("auto", first));
  EXPECT_FALSE(first_sandbox_notice("auto", first));
  EXPECT_TRUE(first_sandbox_notice("auto", second));
  // A step outside any turn cannot know: it says it.
  EXPECT_TRUE(first_sandbox_notice("auto", nullptr));
  EXPECT_TRUE(first_sandbox_notice("auto", nullptr));
  // A turn that ended is forgotten; a new one is told again.
  first.reset();
  EXPECT_TRUE(first_sandbox_notice("auto", std::make_shared<ChatTurnState>()));
}

class Approvals : public testkit::HomeTest {
 protected:
  // Collects approval events and answers them from another thread.
  std::mutex mutex;
  std::vector<json> events;
  ChatEventSink sink{std::nullopt, [this](const json& e) {
                       std::lock_guard lock(mutex);
                       events.push_back(e);
                     }};
  std::string wait_for_id(std::size_t n) {
    std::string id;
    testkit::wait_until([&] {
      std::lock_guard lock(mutex);
      if (events.size() < n) return false;
      id = events[n - 1]["id"].get<std::string>();
      return true;
    });
    return id;
  }
};

TEST_F(Approvals, EachRequestHasItsOwnIdAndOnlyItsAnswerReleasesIt) {
  auto first = std::async(std::launch::async, [&] {
    return request_approval("t7", json{{"tool", "run_command"}, {"command", "ls"}}, sink);
  });
  const std::string id1 = wait_for_id(1);
  auto second = std::async(std::launch::async, [&] {
    return request_approval("t7", json{{"tool", "run_command"}, {"command", "pwd"}}, sink);
  });
  const std::string id2 = wait_for_id(2);
  ASSERT_NE(id1, id2);
  EXPECT_TRUE(id1.starts_with("t7-"));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(events[0]["kind"], "approval");
    EXPECT_EQ(events[0]["tool"], "run_command");
    EXPECT_EQ(events[0]["command"], "ls");
  }
  answer_approval(id1, true);
  EXPECT_TRUE(first.get());
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  answer_approval(id2, false);
  EXPECT_FALSE(second.get());
  // A late answer changes nothing.
  answer_approval(id1, false);
}

TEST_F(Approvals, NoAnswerInTimeIsARefusalAndALateAnswerIsIgnored) {
  auto previous = set_approval_wait_for_tests(150ms);
  const bool approved = request_approval("t8", json{{"tool", "write_file"}}, sink);
  set_approval_wait_for_tests(previous);
  EXPECT_FALSE(approved);
  answer_approval(wait_for_id(1), true);
  std::lock_guard lock(pending_approvals().mutex);
  EXPECT_EQ(pending_approvals().map.count(events[0]["id"].get<std::string>()), 0u);
}

}  // namespace
}  // namespace kavio
