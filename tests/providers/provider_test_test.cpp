// The provider test, the remote model list and the AI diagnosis against a
// loopback server standing in for the providers and the maker's cloud: every
// request goes through the real curl, with the keys kept off its command line.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "crashlog/crashlog.hpp"
#include "host/commands.hpp"
#include "platform/desktop_fake.hpp"
#include "providers/provider_test.hpp"
#include "providers/provider_test_commands.hpp"
#include "providers/user_providers.hpp"
#include "testkit/http_server.hpp"
#include "host/fake_page.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testkit::HttpRequest;
using testkit::HttpResponse;
using testkit::slurp;

// Tests look for the whole value in errors and kept files, and for its leading part on curl's
// command line, so a change here has to be carried over to expect_no_key_on_command_lines.
constexpr const char* kProviderTestKey = "sk-test-secret-0123456789";
// This text and the next are compared literally with the advice shown for a balance problem and a
// key problem, so rewording the advice means editing them as well.
constexpr const char* kBalanceText = "余额不足：当前zeplon云余额不够这次 Codex/聊天请求，请充值补足后再试。";
constexpr const char* kKeyText =
    "Key 暂时不可用：通常是这台电脑的zeplon云 Key 还未充值开通，或配置的 Key 不正确。请充值后刷新，仍不行再重新接入驱动。";
// The address the ai_diagnose tests give an answer for; the diagnosis request has to go to exactly
// this one.
const std::string kDiagnoseUrl = "https://api.zeplon.cn/v1/chat/completions";

// Fills just the fields the request code is tested on; the others keep their defaults. Passing
// std::nullopt as the Anthropic base makes a provider that refuses the Anthropic style, and
// leaving out the Codex model gives an empty one.
ProviderPreset provider(std::string id, std::string name, std::string openai_base,
                        std::optional<std::string> anthropic_base, std::string wire, std::string model,
                        std::string codex_model = "") {
  ProviderPreset p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.openai_base = std::move(openai_base);
  p.anthropic_base = std::move(anthropic_base);
  p.codex_wire_api = std::move(wire);
  p.model = std::move(model);
  p.codex_model = std::move(codex_model);
  return p;
}

// The smallest chat completion used here: one choice whose assistant message holds the given
// content.
json chat_reply(const std::string& content) {
  return {{"choices", json::array({{{"message", {{"role", "assistant"}, {"content", content}}}}})}};
}

// Shared ground for the request tests: a temporary home, a loopback server that receives the HTTPS
// requests, a recording curl and four saved providers that differ in the endpoints and styles they
// offer. The test framework builds a new fixture for each test, so neither routes nor recorded
// requests carry over.
class ProviderTestFixture : public testkit::HomeTest {
 protected:
  void SetUp() override {
    // Comes before the wrapping below, which moves the curl in the bin folder aside and puts the
    // recording script in its place.
    home.route_https_to(server);
    // Every curl command line is recorded, so a test can see that no key was on it.
    fs::rename(home.bin_dir() / "curl", home.bin_dir() / "curl-routed");
    // The script adds its arguments as one line to the log, then replaces itself with the renamed
    // curl beside it. "$@" passes the arguments on unchanged, and exec makes curl's output and
    // exit status those of the script.
    home.write_program("curl", "printf '%s\\n' \"$*\" >> \"$HOME/curl-argv.log\"\nexec \"$(dirname \"$0\")/curl-routed\" \"$@\"");
    ASSERT_TRUE(write_user_providers({
        provider("t-anth", "Anth 测试", "https://anth.test/v1", "https://anth.test//", "chat", "claude-default"),
        provider("t-chat", "Chat 测试", "https://chat.test/v1/", std::nullopt, "chat", "chat-default"),
        provider("t-resp", "Resp 测试", "https://resp.test/v1", std::nullopt, "responses", "resp-model",
                 "resp-codex"),
        provider("t-noapi", "无端点", " / ", std::nullopt, "chat", "m"),
    }));
  }

  // The answer for the next requests to `url`, whatever they are.
  void answer(const std::string& method, const std::string& url, HttpResponse response) {
    // Giving the same method and address again replaces the earlier answer, which the table-driven
    // tests use to step through their cases.
    server.route(method, url, std::move(response));
  }

  // Returned by value, so the caller holds a snapshot that later requests do not change.
  std::vector<HttpRequest> requests() const { return server.requests(); }

  // Call it after at least one request. The log has to be non-empty first, since a search for the
  // key in an empty log would pass without proving anything.
  void expect_no_key_on_command_lines() const {
    const std::string argv = slurp(home.root() / "curl-argv.log");
    EXPECT_FALSE(argv.empty());
    EXPECT_EQ(argv.find("sk-test-secret"), std::string::npos) << argv;
    EXPECT_EQ(argv.find("一句中文"), std::string::npos) << "the request body travels in a file";
  }

  testkit::LoopbackServer server;
};

TEST_F(ProviderTestFixture, FailsWithoutRequestForUnknownProviderOrMissingAnthropicEndpoint) {
  struct Case {
    std::string id, api, error;
  } cases[] = {
      {"nope", "anthropic", "未知驱动 nope"},
      {"nope", "openai", "未知驱动 nope"},
      {"t-chat", "anthropic", "Chat 测试 不支持 Anthropic 格式"},
  };
  // An unknown id gives the same error for both styles, so the provider is looked up before the
  // style matters. The known provider fails because it has no Anthropic address.
  for (const auto& c : cases) {
    TestResult r = test_provider_request(c.id, kProviderTestKey, std::nullopt, c.api);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.api, c.api);
    EXPECT_EQ(r.latency_ms, 0u);
    EXPECT_EQ(r.reply, std::nullopt);
    EXPECT_EQ(r.error, c.error);
  }
  // No recorded request, together with the zero latency above, shows that these refusals come
  // before anything is sent.
  EXPECT_TRUE(requests().empty());
}

TEST_F(ProviderTestFixture, AnthropicStyleSendsTheKeyInAHeaderAndReadsTheFirstTextBlock) {
  // "error": null is what compatible services send along with a good answer.
  answer("POST", "https://anth.test/v1/messages",
         HttpResponse::json(R"({"error":null,"content":[{"type":"thinking","thinking":"x"},
                               {"type":"text","text":"  我已就绪。 \n"}]})"));
  // The model is given with blanks around it to show that it is sent as it stands, while the reply
  // is trimmed. The thinking block comes first in the answer and has to be skipped.
  TestResult r = test_provider_request("t-anth", kProviderTestKey, "  my-model ", "anthropic");
  ASSERT_TRUE(r.ok) << r.error.value_or("");
  EXPECT_EQ(r.reply, "我已就绪。");
  EXPECT_EQ(r.error, std::nullopt);

  auto reqs = requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].headers["x-api-key"], kProviderTestKey);
  EXPECT_EQ(reqs[0].headers["anthropic-version"], "2023-06-01");
  EXPECT_EQ(reqs[0].headers["content-type"], "application/json");
  // Both sides are compared as parsed JSON, so member order does not matter, but an extra or
  // missing member still fails.
  EXPECT_EQ(json::parse(reqs[0].body),
            (json{{"model", "  my-model "},
                  {"max_tokens", 128},
                  {"messages", {{{"role", "user"}, {"content", "请用一句中文确认你已就绪。"}}}}}));
  expect_no_key_on_command_lines();

  // A model of blanks falls back to the provider's own.
  ASSERT_TRUE(test_provider_request("t-anth", kProviderTestKey, "   ", "anthropic").ok);
  EXPECT_EQ(json::parse(requests().back().body)["model"], "claude-default");
}

TEST_F(ProviderTestFixture, FailureTextsAndTheAdviceTheyMapTo) {
  // Known phrases in the error message turn into advice; other messages pass through unchanged.
  // The status alone does not choose the advice: the case with status 401 and code 401 keeps its
  // own message because that message has no matching phrase.
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {"invalid token, any case", 401, R"x({"error":{"type":"auth","message":"Invalid Token (request id 7)"}})x",
       kKeyText},
      {"insufficient balance", 402, R"({"error":{"message":"Insufficient account balance"}})", kBalanceText},
      {"quota and 401: the balance wins", 403, R"({"error":{"message":"token quota exhausted, 401"}})",
       kBalanceText},
      {"only the message counts", 401, R"({"error":{"message":"Incorrect API key provided","code":401}})",
       "Incorrect API key provided"},
      {"error without message", 500, R"({"error":{"code":"overloaded"}})", R"({"code":"overloaded"})"},
      {"not JSON", 502, "<html>Bad Gateway</html>", "响应不是 JSON：<html>Bad Gateway</html>"},
      {"blank first text block", 200,
       R"({"content":[{"type":"text","text":"   "},{"type":"text","text":"later"}]})",
       R"(响应缺少回复内容：{"content":[{"text":"   ","type":"text"},{"text":"later","type":"text"}]})"},
      {"content not a list", 200, R"({"content":"hi"})", R"(响应缺少回复内容：{"content":"hi"})"},
  };
  // A blank first text block is a failure even when a later block has text. The answer quoted in
  // such an error is the parsed JSON written out again, so its keys come sorted: "text" stands
  // before "type" although the service sent them the other way round.
  for (const auto& c : cases) {
    answer("POST", "https://anth.test/v1/messages", HttpResponse::json(c.body, c.status));
    TestResult r = test_provider_request("t-anth", kProviderTestKey, std::nullopt, "anthropic");
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.reply, std::nullopt) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
  }
}

TEST_F(ProviderTestFixture, AKeyTheServiceQuotesBackNeverReachesTheError) {
  // The last piece uses the raw string delimiter x because the text itself contains a closing
  // bracket followed by a quote, which would end a plain raw string early.
  const std::string echoed = std::string(R"({"error":{"message":"无效的令牌 )") + kProviderTestKey + R"x( (request 9)"}})x";
  answer("POST", "https://chat.test/v1/chat/completions", HttpResponse::json(echoed, 403));
  answer("GET", "https://chat.test/v1/models", HttpResponse::json(echoed, 403));
  TestResult r = test_provider_request("t-chat", kProviderTestKey, std::nullopt, "openai");
  EXPECT_FALSE(r.ok);
  // Just the key is replaced, by three asterisks; the words around it stay readable. The model
  // list below has to mask it in the same way.
  EXPECT_EQ(r.error, "无效的令牌 *** (request 9)");
  auto ids = list_remote_models_work("t-chat", kProviderTestKey);
  ASSERT_FALSE(ids);
  EXPECT_EQ(ids.error(), "无效的令牌 *** (request 9)");
  // Not JSON either: the echo is cut into the error text, still without the key.
  answer("POST", "https://chat.test/v1/chat/completions", HttpResponse::text(std::string("denied: ") + kProviderTestKey, 401));
  r = test_provider_request("t-chat", kProviderTestKey, std::nullopt, "openai");
  EXPECT_EQ(r.error, "响应不是 JSON：denied: ***");
}

TEST_F(ProviderTestFixture, ResponsesStyleBodyAndReply) {
  // Three things are passed over here: the reasoning item, although it holds an output_text, the
  // refusal part inside the first message, and the second message. What remains is " 就绪 ", which
  // is trimmed.
  answer("POST", "https://resp.test/v1/responses", HttpResponse::json(R"({"error":null,"output":[
      {"type":"reasoning","content":[{"type":"output_text","text":"not this"}]},
      {"type":"message","content":[{"type":"refusal"},{"type":"output_text","text":" 就绪 "}]},
      {"type":"message","content":[{"type":"output_text","text":"nor this"}]}]})"));
  TestResult r = test_provider_request("t-resp", kProviderTestKey, std::nullopt, "openai");
  ASSERT_TRUE(r.ok) << r.error.value_or("");
  EXPECT_EQ(r.api, "openai");
  EXPECT_EQ(r.reply, "就绪");
  auto req = requests().back();
  EXPECT_EQ(req.headers["authorization"], std::string("Bearer ") + kProviderTestKey);
  // The provider has both a model and a Codex model, and the Responses style picks the Codex one.
  // The body is compared as a whole, so it may not carry max_tokens as the other two styles do.
  EXPECT_EQ(json::parse(req.body),
            (json{{"model", "resp-codex"},
                  {"stream", false},
                  {"input",
                   {{{"role", "user"},
                     {"content", {{{"type", "input_text"}, {"text", "请用一句中文确认你已就绪。"}}}}}}}}));
  expect_no_key_on_command_lines();

  // A text made of blanks counts as no text, and the error names the Responses style and quotes
  // the whole answer.
  answer("POST", "https://resp.test/v1/responses",
         HttpResponse::json(R"({"output":[{"type":"message","content":[{"type":"output_text","text":" "}]}]})"));
  r = test_provider_request("t-resp", kProviderTestKey, std::nullopt, "openai");
  EXPECT_EQ(r.error,
            R"(Responses 响应缺少正文：{"output":[{"content":[{"text":" ","type":"output_text"}],"type":"message"}]})");
}

TEST_F(ProviderTestFixture, ChatStyleKeepsTheReplyAsReceived) {
  // The blanks around the content have to survive: this style hands the reply on untrimmed, unlike
  // the other two. The null error added next must not be taken for a failure.
  json reply = chat_reply(" 好的，已就绪 ");
  reply["error"] = nullptr;
  answer("POST", "https://chat.test/v1/chat/completions", HttpResponse::json(reply.dump()));
  TestResult r = test_provider_request("t-chat", kProviderTestKey, std::nullopt, "openai");
  ASSERT_TRUE(r.ok) << r.error.value_or("");
  EXPECT_EQ(r.reply, " 好的，已就绪 ");
  auto req = requests().back();
  EXPECT_EQ(req.headers["authorization"], std::string("Bearer ") + kProviderTestKey);
  EXPECT_EQ(json::parse(req.body),
            (json{{"model", "chat-default"},
                  {"max_tokens", 128},
                  {"messages", {{{"role", "user"}, {"content", "请用一句中文确认你已就绪。"}}}}}));

  // Reasoning models may answer only in reasoning_content.
  answer("POST", "https://chat.test/v1/chat/completions",
         HttpResponse::json(R"({"choices":[{"message":{"content":"  ","reasoning_content":"想好了"}}]})"));
  // The content is two blanks, not missing, so the fallback has to test for blank text and not
  // just for an absent member.
  EXPECT_EQ(test_provider_request("t-chat", kProviderTestKey, std::nullopt, "openai").reply, "想好了");
  answer("POST", "https://chat.test/v1/chat/completions", HttpResponse::json(R"({"choices":[]})"));
  // An empty choices list must give an error text and not an access past its end.
  EXPECT_EQ(test_provider_request("t-chat", kProviderTestKey, std::nullopt, "openai").error,
            R"(响应缺少回复内容：{"choices":[]})");
  expect_no_key_on_command_lines();
}

TEST_F(ProviderTestFixture, LatencyCoversTheWholeRequest) {
  HttpResponse slow = HttpResponse::json(chat_reply("ok").dump());
  // The server holds its answer back for 400 ms, so a latency that left out the waiting time would
  // fall below the limit checked. There is no upper limit, as that would depend on the load of the
  // machine.
  slow.delay = 400ms;
  answer("POST", "https://chat.test/v1/chat/completions", slow);
  TestResult r = test_provider_request("t-chat", kProviderTestKey, std::nullopt, "openai");
  ASSERT_TRUE(r.ok);
  EXPECT_GE(r.latency_ms, 400u);
}

TEST_F(ProviderTestFixture, ConcurrentTestsKeepTheirOwnRequests) {
  // A function answers here instead of a fixed response, because each of the six requests needs
  // its own reply.
  server.route("POST", "https://chat.test/v1/chat/completions", [](const HttpRequest& req) {
    json body = json::parse(req.body);
    // The answer names both what was asked and who asked.
    return HttpResponse::json(chat_reply(body["model"].get<std::string>() + "|" + req.headers.at("authorization")).dump());
  });
  std::vector<std::future<TestResult>> runs;
  for (int i = 0; i < 6; ++i) {
    // The async policy gives each test its own thread; the default policy could put a call off
    // until get() and run them one after another.
    runs.push_back(std::async(std::launch::async, [i] {
      return test_provider_request("t-chat", "sk-" + std::to_string(i), "model-" + std::to_string(i), "openai");
    }));
  }
  for (int i = 0; i < 6; ++i) {
    TestResult r = runs[static_cast<std::size_t>(i)].get();
    // Run 3 must read "model-3|Bearer sk-3". A body or header taken from another run would show up
    // as a mixed pair.
    EXPECT_EQ(r.reply, "model-" + std::to_string(i) + "|Bearer sk-" + std::to_string(i));
  }
  // Tests at once keep one whole record: the last one's.
  int kept = 0;
  for (int i = 0; i < 6; ++i) {
    // Which run finishes last is not fixed, so all six are asked for and the hits counted. Zero
    // would mean a lost or damaged record, more than one that records were piled up.
    if (kept_test_result("t-chat", "openai", "sk-" + std::to_string(i), "model-" + std::to_string(i))) ++kept;
  }
  EXPECT_EQ(kept, 1) << slurp(provider_tests_path());
}

// The last live test is kept for a later look (a page opened again, the
// application restarted): its outcome, never the key, and only for the key,
// model and provider it was made with.
TEST_F(ProviderTestFixture, TheLastLiveTestIsKeptForTheKeyAndProviderItTested) {
  const std::string url = "https://chat.test/v1/chat/completions";
  answer("POST", url, HttpResponse::json(R"({"error":{"message":"invalid token"}})", 401));
  TestResult failed = test_provider_request("t-chat", kProviderTestKey, std::nullopt, "openai");
  ASSERT_FALSE(failed.ok);

  // No model is named here or in the test above, so both stand for the provider's default one.
  auto kept = kept_test_result("t-chat", "openai", kProviderTestKey, std::nullopt);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->ok);
  EXPECT_EQ(kept->error, kKeyText);
  // The kept latency is the measured one, not a new measurement made when the record is read.
  EXPECT_EQ(kept->latency_ms, failed.latency_ms);
  EXPECT_GT(kept->at_ms, 0);
  // Mode 0600 lets the owner alone read and write the file. The next check makes sure the key is
  // not in it in plain form either.
  EXPECT_EQ(testkit::file_mode(provider_tests_path()), 0600u);
  EXPECT_EQ(slurp(provider_tests_path()).find(kProviderTestKey), std::string::npos);

  // It stands for that key, model and style only.
  EXPECT_FALSE(kept_test_result("t-chat", "openai", "sk-another-key-0123456789", std::nullopt));
  EXPECT_FALSE(kept_test_result("t-chat", "openai", kProviderTestKey, "other-model"));
  EXPECT_FALSE(kept_test_result("t-chat", "anthropic", kProviderTestKey, std::nullopt));
  // Same key and style but another provider, so the provider id belongs to what has to match.
  EXPECT_FALSE(kept_test_result("t-anth", "openai", kProviderTestKey, std::nullopt));
  // The provider's default model asked for by name is the same test.
  EXPECT_TRUE(kept_test_result("t-chat", "openai", kProviderTestKey, "chat-default"));

  // A test that never reached the provider keeps nothing; a new live test replaces the old.
  (void)test_provider_request("t-chat", kProviderTestKey, std::nullopt, "anthropic");
  EXPECT_FALSE(kept_test_result("t-chat", "anthropic", kProviderTestKey, std::nullopt));
  answer("POST", url, HttpResponse::json(chat_reply("好").dump()));
  ASSERT_TRUE(test_provider_request("t-chat", kProviderTestKey, std::nullopt, "openai").ok);
  kept = kept_test_result("t-chat", "openai", kProviderTestKey, std::nullopt);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->ok);
  EXPECT_EQ(kept->error, std::nullopt);
  // The kept form has the time of the test but no reply member, and it is compared in an ordered
  // type, so the order of the members counts too.
  EXPECT_EQ(kept_test_json(*kept), (nlohmann::ordered_json{{"ok", true},
                                                          {"api", "openai"},
                                                          {"latency_ms", kept->latency_ms},
                                                          {"error", nullptr},
                                                          {"at", kept->at_ms}}));

  // Once the provider points elsewhere, the test no longer says anything about it.
  ASSERT_TRUE(write_user_providers({provider("t-chat", "Chat 测试", "https://chat2.test/v1", std::nullopt, "chat",
                                             "chat-default")}));
  // The key, style and model are those of the passed test; just the address moved from chat.test
  // to chat2.test, and that is enough to drop the match.
  EXPECT_FALSE(kept_test_result("t-chat", "openai", kProviderTestKey, std::nullopt));

  // A file that does not read keeps nothing and is replaced by the next test.
  home.write_file(".kavio/provider-tests.json", "{not json");
  EXPECT_FALSE(kept_test_result("t-chat", "openai", kProviderTestKey, std::nullopt));
  // The provider now points to chat2.test, so the answer has to be set up there.
  answer("POST", "https://chat2.test/v1/chat/completions", HttpResponse::json(chat_reply("好").dump()));
  ASSERT_TRUE(test_provider_request("t-chat", kProviderTestKey, std::nullopt, "openai").ok);
  EXPECT_TRUE(kept_test_result("t-chat", "openai", kProviderTestKey, std::nullopt));
}

TEST_F(ProviderTestFixture, RemoteModelListSortsAndDropsBlanks) {
  // " b " and " a" are trimmed, the second "b" then counts as a duplicate, and the empty id, the
  // number 7 and the entry without an id are dropped. Six entries leave "a" and "b".
  answer("GET", "https://chat.test/v1/models",
         HttpResponse::json(R"({"data":[{"id":" b "},{"id":" a"},{"id":"b"},{"id":""},{"id":7},{"name":"x"}]})"));
  auto ids = list_remote_models_work("t-chat", kProviderTestKey);
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_EQ(*ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(requests().back().headers["authorization"], std::string("Bearer ") + kProviderTestKey);
  expect_no_key_on_command_lines();

  // No key, no header at all.
  ASSERT_TRUE(list_remote_models_work("t-chat", "  "));
  EXPECT_EQ(requests().back().headers.count("authorization"), 0u);
}

// An error with a message wins over the data beside it, while a null error is passed over and the
// missing data is reported instead. A list whose ids are all blank counts as empty.
TEST_F(ProviderTestFixture, RemoteModelListFailures) {
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {R"({"data":[{"id":""},{"id":"  "}]})", "上游返回的模型清单为空"},
      {R"({"error":{"message":"bad key"},"data":[]})", "bad key"},
      {R"({"error":null,"models":[]})", R"(模型清单缺少 data 字段：{"error":null,"models":[]})"},
      {"not json", "模型清单响应不是 JSON：not json"},
  };
  for (const auto& c : cases) {
    answer("GET", "https://chat.test/v1/models", HttpResponse::json(c.body));
    auto ids = list_remote_models_work("t-chat", kProviderTestKey);
    ASSERT_FALSE(ids) << c.body;
    EXPECT_EQ(ids.error(), c.error);
  }
  // Taken before the two calls below, so that the final comparison shows that neither of them sent
  // a request.
  const auto before = requests().size();
  // This provider's address is " / ", which leaves nothing once blanks and slashes are removed.
  EXPECT_EQ(list_remote_models_work("t-noapi", kProviderTestKey).error(),
            "无端点 没有 OpenAI 兼容端点，无法拉取模型清单（请手填模型 id）");
  EXPECT_EQ(list_remote_models_work("gone", kProviderTestKey).error(), "未知驱动 gone");
  EXPECT_EQ(requests().size(), before);
}

TEST(DiagnosisPrompt, AsksForCommandsThisMachineCanRun) {
  // The suggested commands are run with sh here: a prompt that asks for
  // Windows cmd commands gets answers like "rd /s /q %APPDATA%\npm".
  const std::string prompt = diagnosis_system_prompt();
  EXPECT_EQ(prompt.find("Windows cmd 命令"), std::string::npos);
  EXPECT_EQ(prompt.find("Windows 装机"), std::string::npos);
  EXPECT_NE(prompt.find("- commands 是 macOS / Linux 终端里 sh 能直接执行的命令"), std::string::npos);
  EXPECT_TRUE(prompt.starts_with("你是 macOS / Linux 装机修复专家"));
  EXPECT_TRUE(prompt.ends_with("在 diagnosis 里说明让用户怎么做"));
  // The sample object has to stand on a line of its own, and its two member names are the ones
  // diagnosis_from_answer reads, so both sides change together.
  EXPECT_NE(prompt.find("\n{\"diagnosis\":\"一两句中文说明问题根因\",\"commands\":[\"修复命令1\",\"修复命令2\"]}\n"),
            std::string::npos);
}

TEST(DiagnosisAnswer, ReadsTheObjectWhereverItIs) {
  // In the first case the fence is ignored, the command is trimmed, and the empty, numeric and
  // blank entries are dropped. Five commands are left and the first four kept, so "e" goes.
  // Commands that are not a list give none, and a missing diagnosis gets a stock sentence. Text
  // without a readable object becomes the diagnosis itself; a blank answer is an error.
  struct Case {
    std::string answer;
    std::expected<Diagnosis, std::string> want;
  } cases[] = {
      {"```json\n{\"diagnosis\":\"缓存坏了\",\"commands\":[\" npm cache clean --force \",\"\",7,\"  \",\"b\",\"c\",\"d\",\"e\"]}\n```",
       Diagnosis{"缓存坏了", {"npm cache clean --force", "b", "c", "d"}}},
      {R"({"commands":"rm -rf x"})", Diagnosis{"（AI 未给出诊断说明）", {}}},
      {"  网络不通，请检查代理。 ", Diagnosis{"网络不通，请检查代理。", {}}},
      {"} 反了 {", Diagnosis{"} 反了 {", {}}},
      {"{not json}", Diagnosis{"{not json}", {}}},
      {" \n ", std::unexpected(std::string("AI 未返回任何内容，请稍后重试"))},
  };
  for (const auto& c : cases) {
    auto got = diagnosis_from_answer(c.answer);
    // Stops the test on a mismatch, because the branches below read the value or the error on both
    // sides and need them to agree.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.answer;
    if (got) {
      EXPECT_EQ(got->diagnosis, c.want->diagnosis) << c.answer;
      EXPECT_EQ(got->commands, c.want->commands) << c.answer;
    } else {
      EXPECT_EQ(got.error(), c.want.error());
    }
  }
  std::string long_text(700, 'x');
  // Plain text used as the diagnosis is cut too: of 700 characters 600 stay, followed by an
  // ellipsis.
  EXPECT_EQ(diagnosis_from_answer(long_text)->diagnosis, std::string(600, 'x') + "…");
}

TEST(MessageHelpers, TruncateAndErrorMessage) {
  // Seven bytes are over the limit of 3, so trimming has to come before the length is checked.
  EXPECT_EQ(truncate_for_message("  abc  ", 3), "abc");
  // The limit is in bytes, the cut in characters.
  EXPECT_EQ(truncate_for_message("一二", 6), "一二");
  // Seven characters of three bytes each make 21 bytes, which is over 6, so the text is cut. The
  // cut then counts characters and keeps six of them, 18 bytes, and so never splits one.
  EXPECT_EQ(truncate_for_message("一二三四五六七", 6), "一二三四五六…");
  EXPECT_EQ(truncate_for_message("abcdef", 4), "abcd…");
  // A message that is a string is returned even when it is empty. Otherwise the whole error value
  // is written out as JSON, as the next three checks show; a numeric message falls under this too.
  EXPECT_EQ(api_error_message(json{{"message", ""}}), "");
  EXPECT_EQ(api_error_message(json(nullptr)), "null");
  EXPECT_EQ(api_error_message(json("boom")), "\"boom\"");
  EXPECT_EQ(api_error_message(json{{"message", 5}}), R"({"message":5})");
}

// The page's commands through the dispatcher, with a crash reporter that
// records what it is told.
class ProviderCommands : public ProviderTestFixture {
 protected:
  // The base set-up runs first, so the routes and providers are in place before the commands are
  // wired up.
  void SetUp() override {
    ProviderTestFixture::SetUp();
    wire_provider_test();
    CrashReporter reporter;
    // The function keeps a pointer to this fixture and may be called from a thread other than the
    // test's, hence the lock around the list.
    reporter.report_error = [this](const std::string& kind, const std::string& summary, const std::string& detail) {
      std::lock_guard lock(mutex);
      reports.push_back({kind, summary, detail});
    };
    set_crash_reporter(std::move(reporter));
  }
  // Replaces the reporter before the fixture goes away, as it would otherwise still point to the
  // destroyed list and mutex.
  void TearDown() override { set_crash_reporter({}); }

  std::mutex mutex;
  // Each entry holds the kind, the summary and the detail, in that order.
  std::vector<std::vector<std::string>> reports;
  testkit::FakePage page{std::chrono::seconds(90)};
};

TEST_F(ProviderCommands, AsksTheCloudAndRepliesWithTheDiagnosis) {
  answer("POST", kDiagnoseUrl,
         HttpResponse::json(chat_reply("```json\n{\"diagnosis\":\"npm 缓存损坏\",\"commands\":[\"npm cache clean --force\"]}\n```").dump()));
  PageReply r = page.call("ai_diagnose", {{"apiKey", kProviderTestKey}, {"context", "claude 安装失败：EINTEGRITY"}});
  ASSERT_TRUE(r.ok) << r.value_text;
  // Compared as text, so the order of the two members is fixed as well as their values. The fence
  // around the model's answer must not reach the page.
  EXPECT_EQ(r.value_text, R"({"diagnosis":"npm 缓存损坏","commands":["npm cache clean --force"]})");

  auto req = requests().back();
  EXPECT_EQ(req.headers["authorization"], std::string("Bearer ") + kProviderTestKey);
  json body = json::parse(req.body);
  EXPECT_EQ(body["model"], "gpt-5.4-mini");
  EXPECT_EQ(body["max_tokens"], 700);
  // The system prompt comes first, and the context from the page follows unchanged as the user's
  // message.
  EXPECT_EQ(body["messages"],
            (json{{{"role", "system"}, {"content", diagnosis_system_prompt()}},
                  {{"role", "user"}, {"content", "claude 安装失败：EINTEGRITY"}}}));
  expect_no_key_on_command_lines();
  // The reporter writes to the list under the same lock. A diagnosis that worked must not leave a
  // report.
  std::lock_guard lock(mutex);
  EXPECT_TRUE(reports.empty());
}

TEST_F(ProviderCommands, FailuresAreReportedThenRejected) {
  // The key the service quotes back reaches neither the page nor the report.
  answer("POST", kDiagnoseUrl,
         HttpResponse::json(std::string(R"({"error":{"message":"model overloaded for )") + kProviderTestKey + R"("}})", 503));
  PageReply r = page.call("ai_diagnose", {{"apiKey", kProviderTestKey}, {"context", "ctx"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value(), "model overloaded for ***");
  answer("POST", kDiagnoseUrl, HttpResponse::json(chat_reply("   ").dump()));
  // A blank content with no reasoning is a reply without content.
  r = page.call("ai_diagnose", {{"apiKey", kProviderTestKey}, {"context", "ctx"}});
  EXPECT_FALSE(r.ok);
  std::lock_guard lock(mutex);
  // No waiting is needed here because a report has to be made before the page gets its rejection.
  // Two failed calls give two entries.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], (std::vector<std::string>{"ai_diagnose_failed", "AI 诊断失败", "model overloaded for ***"}));
  // Compared with what the page received and not with a fixed text, so the report and the page
  // must give the same reason.
  EXPECT_EQ(reports[1][2], r.value().get<std::string>());
}

TEST_F(ProviderCommands, RequestFilesAreNeitherSharedNorLeftBehind) {
  // Were the request written to a fixed name in the temporary folder, a link
  // planted there would send it into the victim file.
  const fs::path tmp = home.root() / "tmp";
  fs::create_directories(tmp);
  // Placed outside the temporary folder, so it does not show up when that folder is listed at the
  // end.
  const fs::path victim = home.write_file("victim.txt", "untouched");
  // The name is made of the process id, which the test can work out because the command runs in
  // this same process.
  fs::create_symlink(victim, tmp / ("kavio-req-" + std::to_string(::getpid()) + ".json"));
  ::setenv("TMPDIR", tmp.c_str(), 1);
  answer("POST", kDiagnoseUrl, HttpResponse::json(chat_reply(R"({"diagnosis":"好","commands":[]})").dump()));
  PageReply r = page.call("ai_diagnose", {{"apiKey", kProviderTestKey}, {"context", "ctx"}});
  ::unsetenv("TMPDIR");
  // TMPDIR is put back before this check, since a failure here leaves the test at once and would
  // pass the changed folder on to later tests.
  ASSERT_TRUE(r.ok) << r.value_text;
  EXPECT_EQ(slurp(victim), "untouched");
  std::vector<fs::path> left;
  // The planted link has to be the one entry left, which shows that request files are removed once
  // the call is over.
  for (const auto& e : fs::directory_iterator(tmp)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"kavio-req-" + std::to_string(::getpid()) + ".json"});
}

TEST_F(ProviderCommands, TestProviderAlwaysRepliesWithAResult) {
  // A failed test is still a successful command: the page gets a result with ok set to false, and
  // a rejection is kept for wrong arguments. The missing reply is written as null, not left out.
  PageReply r = page.call("test_provider", {{"providerId", "nope"}, {"apiKey", kProviderTestKey}, {"api", "openai"}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value_text, R"({"ok":false,"api":"openai","latency_ms":0,"reply":null,"error":"未知驱动 nope"})");

  answer("POST", "https://chat.test/v1/chat/completions", HttpResponse::json(chat_reply("在").dump()));
  // A null model means the provider's default. The style "chat" is accepted as well and reaches
  // the same endpoint as "openai" does for this provider.
  r = page.call("test_provider", {{"providerId", "t-chat"}, {"apiKey", kProviderTestKey}, {"model", nullptr}, {"api", "chat"}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value()["reply"], "在");
  EXPECT_EQ(r.value()["ok"], true);

  // Without the key there is nothing to test, so this is a rejection that names the missing
  // argument.
  r = page.call("test_provider", {{"providerId", "t-chat"}, {"api", "chat"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value(), "command test_provider missing required key apiKey");
}

// What a page opened later asks for: the test it would make now, answered
// with the last one made exactly so, and with nothing once the key or the
// provider it tested is no longer the same.
TEST_F(ProviderCommands, AKeptTestIsAnsweredForTheSameKeyAndProviderOnly) {
  const std::string url = "https://chat.test/v1/chat/completions";
  answer("POST", url, HttpResponse::json(R"({"error":{"message":"invalid token"}})", 401));
  // The arguments of the test serve again for the lookup below, so both commands have to take the
  // same ones.
  const json asked = {{"providerId", "t-chat"}, {"apiKey", kProviderTestKey}, {"model", nullptr}, {"api", "openai"}};
  PageReply tested = page.call("test_provider", asked);
  ASSERT_TRUE(tested.ok) << tested.value_text;
  // The command went through while the test it ran failed; that failure is the record the rest of
  // this test looks up.
  ASSERT_EQ(tested.value()["ok"], false);

  // The arguments of the test with some changed; kAbsent leaves one out.
  static const json kAbsent = "(left out)";
  // Works on a copy, so the changes of one case do not leak into the next. The marker is needed
  // because a null value is itself an argument, different from one that is left out.
  auto kept_for = [&](const json& changes) {
    json args = asked;
    for (const auto& [k, v] : changes.items()) {
      if (v == kAbsent) {
        args.erase(k);
      } else {
        args[k] = v;
      }
    }
    return page.call("kept_provider_test", args);
  };

  PageReply same = kept_for(json::object());
  ASSERT_TRUE(same.ok) << same.value_text;
  // Its members in their order; the error as the test reported it, no key anywhere.
  const json& kept = same.value();
  // The doubled braces stand for single ones in the format string. The latency comes from the
  // reply of the test, but the time comes from the kept record itself, so this line checks its
  // place and form and a later one that it is above zero.
  EXPECT_EQ(same.value_text, fmt::format(R"({{"ok":false,"api":"openai","latency_ms":{},"error":"{}","at":{}}})",
                                         tested.value()["latency_ms"].get<std::uint64_t>(), kKeyText,
                                         kept["at"].get<std::int64_t>()));
  EXPECT_EQ(tested.value()["error"], kept["error"]);
  EXPECT_GT(kept["at"].get<std::int64_t>(), 0);
  EXPECT_EQ(same.value_text.find(kProviderTestKey), std::string::npos);

  struct Case {
    std::string what;
    json changes;
    bool answered;
  };
  // A model left out, null or given by the default's name is the same test. Each of the other rows
  // changes one part of what identifies a test and must find nothing.
  const std::vector<Case> cases = {
      {"the default model left out", {{"model", kAbsent}}, true},
      {"the default model by name", {{"model", "chat-default"}}, true},
      {"another key", {{"apiKey", "sk-another-key-0123456789"}}, false},
      {"another model", {{"model", "chat-large"}}, false},
      {"the other style", {{"api", "anthropic"}}, false},
      {"another provider", {{"providerId", "t-resp"}}, false},
      {"a provider that is not there", {{"providerId", "gone"}}, false},
  };
  for (const auto& c : cases) {
    PageReply r = kept_for(c.changes);
    ASSERT_TRUE(r.ok) << c.what << ": " << r.value_text;
    if (c.answered) {
      EXPECT_EQ(r.value(), kept) << c.what;
    } else {
      // Finding nothing is a normal reply of null and not a rejection, even for a provider that
      // does not exist.
      EXPECT_EQ(r.value_text, "null") << c.what;
    }
  }

  // The provider itself changed: another address, then another default model.
  for (const auto& changed : {provider("t-chat", "Chat 测试", "https://chat2.test/v1", std::nullopt, "chat", "chat-default"),
                              provider("t-chat", "Chat 测试", "https://chat.test/v1/", std::nullopt, "chat", "chat-next")}) {
    // The first round changes the address alone. The second goes back to the old address and
    // changes the default model alone, so each is shown to end the match by itself.
    ASSERT_TRUE(write_user_providers({changed}));
    PageReply r = kept_for(json::object());
    ASSERT_TRUE(r.ok) << r.value_text;
    EXPECT_EQ(r.value_text, "null") << changed.openai_base << " " << changed.model;
  }
  // Only its name changed: still the same test.
  ASSERT_TRUE(write_user_providers(
      {provider("t-chat", "Chat 改名", "https://chat.test/v1/", std::nullopt, "chat", "chat-default")}));
  // The old address and model are back, and the record matches again: the lookups that found
  // nothing did not delete it.
  EXPECT_EQ(kept_for(json::object()).value(), kept);

  // A passed test takes the failed one's place.
  answer("POST", url, HttpResponse::json(chat_reply("好").dump()));
  ASSERT_EQ(page.call("test_provider", asked).value()["ok"], true);
  PageReply passed = kept_for(json::object());
  ASSERT_TRUE(passed.ok) << passed.value_text;
  EXPECT_EQ(passed.value()["ok"], true);
  EXPECT_EQ(passed.value()["error"], nullptr);

  // The lookup needs the key just as the test does, and the error carries the name of this
  // command.
  PageReply missing = kept_for({{"apiKey", kAbsent}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value(), "command kept_provider_test missing required key apiKey");
}

TEST_F(ProviderCommands, ModelListThroughTheCommand) {
  answer("GET", "https://chat.test/v1/models", HttpResponse::json(R"({"data":[{"id":"z"},{"id":"y"}]})"));
  PageReply r = page.call("list_remote_models", {{"providerId", "t-chat"}, {"apiKey", kProviderTestKey}});
  ASSERT_TRUE(r.ok) << r.value_text;
  // The service sent "z" before "y", so the command returns the sorted list. Two plain strings in
  // braces make a JSON array here, not an object.
  EXPECT_EQ(r.value(), json({"y", "z"}));
  // Here an unknown provider rejects the command, whereas test_provider puts the same text into
  // its result.
  r = page.call("list_remote_models", {{"providerId", "gone"}, {"apiKey", kProviderTestKey}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value(), "未知驱动 gone");
}

}  // namespace
}  // namespace kavio
