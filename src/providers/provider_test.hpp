#pragma once
// Checking a model provider before the user applies it (one short request in
// the provider's own API style), the model ids its OpenAI-compatible endpoint
// offers, and asking the maker's cloud what went wrong with an install.
//
// Every request that carries a key goes through run_curl_with_headers: the key
// travels in a private 0600 file, never on curl's command line, and the request
// body likewise; each call has files of its own, so requests may run at once.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kavio {

// ---- Requests to model providers

// The text trimmed when that is at most n bytes long, else its first n
// characters after trimming followed by "…".
std::string truncate_for_message(std::string_view text, std::size_t n);

// The text a reply's "error" member stands for: its "message" when that is a
// string (even an empty one), else the member's compact JSON cut to 200.
std::string api_error_message(const nlohmann::json& error);

// POSTs `body` as JSON and parses the reply. The header lines go along with
// "Content-Type: application/json"; curl gives up after `seconds`. Errors:
// curl's own text, or "响应不是 JSON：" with the reply cut to 300. The HTTP
// status is not looked at: an error status with a JSON body is a reply.
std::expected<nlohmann::json, std::string> curl_post_json(const std::string& url,
                                                          const std::vector<std::string>& headers,
                                                          const nlohmann::json& body, int seconds);

// One non-streaming chat-completions call (60 s) to `base` + "/chat/completions"
// with a bearer key. The answer is the message's "content" as received when it
// is not blank, else its "reasoning_content"; a reply "error" gives
// api_error_message of it; neither gives "响应缺少回复内容：" and the reply.
std::expected<std::string, std::string> chat_completion_once(const std::string& base, const std::string& key,
                                                             const std::string& model,
                                                             const std::optional<std::string>& system,
                                                             const std::string& user, int max_tokens);

// ---- Provider test

struct TestResult {
  bool ok = false;
  std::string api;
  std::uint64_t latency_ms = 0;
  std::optional<std::string> reply;
  std::optional<std::string> error;
};
// {ok, api, latency_ms, reply, error} in that order, absent texts as null.
nlohmann::ordered_json test_result_json(const TestResult& result);

inline constexpr std::string_view kProviderTestPrompt = "请用一句中文确认你已就绪。";

// A failed result; the two failures users meet most (an empty balance, a key
// the cloud does not accept) become fixed advice, anything else stays as given.
TestResult test_failure_result(const std::string& api, std::uint64_t latency_ms, const std::string& error);

// Sends the test prompt to the provider in the style `api` names ("anthropic",
// else the provider's own OpenAI-compatible style). Blocks; never fails. A test
// that reached the network is kept (below) in place of the one before it.
TestResult test_provider_request(const std::string& provider_id, const std::string& key,
                                 const std::optional<std::string>& model, const std::string& api);

// ---- The last live test, kept

// What is kept of a provider's last live test in one API style, so that a page
// opened later (or after a restart) still shows it: the outcome, never the key
// or the reply. It stands for the test as it was made: asked with another key,
// or once the provider's address or model changed, it is no longer there.
struct KeptTest {
  bool ok = false;
  std::string api;
  std::uint64_t latency_ms = 0;
  std::optional<std::string> error;  // as the test reported it, without the key
  std::int64_t at_ms = 0;            // when it ran, epoch milliseconds
};
// {ok, api, latency_ms, error, at} in that order, no error as null.
nlohmann::ordered_json kept_test_json(const KeptTest& kept);

// ~/.kavio/provider-tests.json (mode 0600): per provider and style, the last
// live test with a digest that ties it to the key and the provider's address
// and model; a file that does not read counts as empty.
std::filesystem::path provider_tests_path();

// The kept last live test of `provider_id` in style `api`, when it was made
// with `key` and `model` (none: the provider's default) against the provider
// as it is now.
std::optional<KeptTest> kept_test_result(const std::string& provider_id, const std::string& api,
                                         const std::string& key, const std::optional<std::string>& model);

// ---- Remote model list

// The ids of GET {openai_base}/models, sorted by bytes, without repeats, never
// empty. A blank key sends no authorization header at all.
std::expected<std::vector<std::string>, std::string> list_remote_models_work(const std::string& provider_id,
                                                                            const std::string& key);

// ---- AI diagnosis

struct Diagnosis {
  std::string diagnosis;
  std::vector<std::string> commands;  // at most four
};
nlohmann::ordered_json diagnosis_json(const Diagnosis& d);

// The system message of the diagnosis: the repair commands it asks for are
// those of this platform's shell, since the fix runner executes them with sh.
std::string diagnosis_system_prompt();
// The maker cloud's OpenAI-compatible root the diagnosis goes to.
std::string diagnosis_base_url();

// What the model answered, read as a diagnosis: the JSON object between the
// first "{" and the last "}", else the text itself (cut to 600) with no
// commands; an empty answer is an error.
std::expected<Diagnosis, std::string> diagnosis_from_answer(std::string_view answer);

// Asks the maker's cloud (with `key`) to diagnose the problem in `context`.
std::expected<Diagnosis, std::string> ai_diagnose_request(const std::string& key, const std::string& context);

}  // namespace kavio
