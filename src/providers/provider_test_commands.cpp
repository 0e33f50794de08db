#include "providers/provider_test_commands.hpp"

#include <mutex>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "crashlog/crashlog.hpp"
#include "host/commands.hpp"
#include "lib/try.hpp"
#include "providers/hermes_browser.hpp"
#include "providers/provider_test.hpp"

namespace kavio {
namespace {

// The arguments of a live test, and of the question for the one kept.
struct TestArgs {
  std::string provider, key, api;
  std::optional<std::string> model;
};

std::expected<TestArgs, std::string> test_args(const CommandCall& call) {
  TestArgs out;
  out.provider = KAVIO_TRY(call.args.get<std::string>("providerId"));
  out.key = KAVIO_TRY(call.args.get<std::string>("apiKey"));
  out.model = KAVIO_TRY(call.args.get_optional<std::string>("model"));
  out.api = KAVIO_TRY(call.args.get<std::string>("api"));
  return out;
}

// Always a TestResult, so the page shows a failed test rather than a broken
// promise; only the framework's argument checks reject.
CommandReply cmd_test_provider(const CommandCall& call) {
  TestArgs args = KAVIO_TRY(test_args(call));
  try {
    TestResult result = await_future(spawn_blocking(
        [args] { return test_provider_request(args.provider, args.key, args.model, args.api); }));
    return test_result_json(result);
  } catch (const std::exception& e) {
    return test_result_json(
        TestResult{false, "unknown", 0, std::nullopt, fmt::format("测试任务异常: {}", e.what())});
  }
}

// The outcome test_provider gave with exactly these arguments, as long as it
// still stands for them: null once the key, the model or the provider's
// address changed, or when no live test was made. The page asks with the key
// and model it would test with now, so what it shows after a reload (or a
// restart) is what the next click would replace.
CommandReply cmd_kept_provider_test(const CommandCall& call) {
  TestArgs args = KAVIO_TRY(test_args(call));
  auto kept = kept_test_result(args.provider, args.api, args.key, args.model);
  if (!kept) return ordered_json(nullptr);
  return kept_test_json(*kept);
}

CommandReply cmd_list_remote_models(const CommandCall& call) {
  auto provider = call.args.get<std::string>("providerId");
  KAVIO_TRY_CHECK(provider);
  auto key = call.args.get<std::string>("apiKey");
  KAVIO_TRY_CHECK(key);
  return await_blocking(
      [provider = *provider, key = *key]() -> CommandReply {
        auto ids = list_remote_models_work(provider, key);
        KAVIO_TRY_CHECK(ids);
        return ordered_json(*ids);
      },
      "拉取模型清单异常: {}");
}

CommandReply cmd_ai_diagnose(const CommandCall& call) {
  auto key = call.args.get<std::string>("apiKey");
  KAVIO_TRY_CHECK(key);
  auto context = call.args.get<std::string>("context");
  KAVIO_TRY_CHECK(context);
  return await_blocking(
      [key = *key, context = *context]() -> CommandReply {
        auto diagnosis = ai_diagnose_request(key, context);
        if (!diagnosis) {
          if (auto report = crash_reporter().report_error) report("ai_diagnose_failed", "AI 诊断失败", diagnosis.error());
          return std::unexpected(diagnosis.error());
        }
        return diagnosis_json(*diagnosis);
      },
      "AI 诊断异常: {}");
}

}  // namespace

void wire_provider_test() {
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr std::string_view kOwner = "providers";
    register_command(kOwner, "test_provider", cmd_test_provider);
    register_command(kOwner, "kept_provider_test", cmd_kept_provider_test);
    register_command(kOwner, "list_remote_models", cmd_list_remote_models);
    register_command(kOwner, "ai_diagnose", cmd_ai_diagnose);
    bind_hermes_browser_action();
  });
}

}  // namespace kavio
