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
  EXPECT_TRUE(write_needs_approval("ask"));
  for (const char* mode : {"auto", "full", "whatever"}) EXPECT_FALSE(write_needs_approval(mode)) << mode;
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
