// The report filter: the user's name, e-mail addresses, keys, credentials in
// addresses and Authorization values, and long secret-looking tokens never
// leave the machine.
#include <gtest/gtest.h>

#include "diagnostics/diagnostics.hpp"
#include "lib/redact.hpp"
#include "platform/environment.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

class Redaction : public testkit::HomeTest {
 protected:
  void user(const std::string& name) {
    env_unset("USERNAME");
    env_set("USER", name);
  }
};

TEST_F(Redaction, TokensAreMaskedByShape) {
  user("x");
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"mail me at bob@example.com", "mail me at ***@***"},
      {"Write to bob@example.com.", "Write to ***@***."},  // the sentence keeps its full stop
      {"(bob.li@mail.example.cn)。", "(***@***)。"},
      {"@handle and a@b", "@handle and a@b"},
      {"key=sk-abc1 and SK_live", "key=*** and ***"},  // short provider keys too
      {"sk- alone", "sk- alone"},
      {"t=abcdefghij1234567890abcdefghij12 end", "t=*** end"},
      {"id 123e4567e89b12d3a456426614174000", "id ***"},
      {"k=abcdefghij1234567890abcdefgh.", "k=***."},  // 28 characters
      {"k=abcdefghij1234567890abcdefg.", "k=abcdefghij1234567890abcdefg."},  // 27
      {"uuid 123e4567-e89b-12d3-a456-426614174000", "uuid ***"},
      {"sha 0123456789abcdef0123456789abcdef01234567", "sha ***"},
      {"abcdefghijabcdefghijabcdefghijabcd", "abcdefghijabcdefghijabcdefghijabcd"},  // no digit
      {"com.example.service.v2 stays", "com.example.service.v2 stays"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_text(c.in), c.out) << c.in;
}

// Credentials written out whatever their look: a URL's password (or a user
// part alone, often a token) and an Authorization value however it is quoted.
// The same mask serves the reports and the install lines, and masking twice
// changes nothing.
TEST_F(Redaction, CredentialsInUrlsAndAuthorizationValuesAreMasked) {
  user("x");
  struct Case {
    std::string in, out;
  } cases[] = {
      {"postgres://app:Pa55word@localhost:5432/db", "postgres://app:***@localhost:5432/db"},
      {"clone https://admin:p@ss@git.example.com/r.git failed", "clone https://admin:***@git.example.com/r.git failed"},
      {"https://ghp1token@git.example.com/o/r", "https://***@git.example.com/o/r"},
      {"redis://:hunter2@cache:6379/0", "redis://:***@cache:6379/0"},
      {"proxy=\"http://u:pw@10.0.0.2:3128\"", "proxy=\"http://u:***@10.0.0.2:3128\""},
      {"http://user:@host/ https://registry.example.com/@scope%2fpkg http://h:8080/@x",
       "http://user:@host/ https://registry.example.com/@scope%2fpkg http://h:8080/@x"},
      {"Authorization: Basic dXNlcjpwYXNz\r\nHost: h", "Authorization: Basic ***\r\nHost: h"},
      {"proxy-authorization:bearer abc.def-1", "proxy-authorization:bearer ***"},
      {"curl -H 'Authorization: token abc' -H \"AUTHORIZATION: Bearer x y\" https://h",
       "curl -H 'Authorization: token ***' -H \"AUTHORIZATION: Bearer ***\" https://h"},
      {R"({"authorization":"Bearer abc","n":1})", R"({"authorization":"Bearer ***","n":1})"},
      {R"({"headers":{"Authorization" : "opaque\"value"}})", R"({"headers":{"Authorization" : "***"}})"},
      {R"(detail {\"Authorization\":\"Basic Zm9v\"} end)", R"(detail {\"Authorization\":\"Basic ***\"} end)"},
      {"HTTP_AUTHORIZATION=opaque\npreauthorization: kept", "HTTP_AUTHORIZATION=***\npreauthorization: kept"},
      {"Authorization: \nauthorization_code=1 the authorization failed",
       "Authorization: \nauthorization_code=1 the authorization failed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact_text(c.in), c.out) << c.in;
    EXPECT_EQ(redact_text(c.out), c.out) << c.out;
    EXPECT_EQ(SecretMask().apply(c.in), c.out) << c.in;
  }
}

// The diagnostics text shows the install log's tail, where a fix or a step
// may have printed a request with its credentials.
TEST_F(Redaction, TheDiagnosticsTextCarriesNoCredentialsFromTheLogs) {
  user("x");
  home.write_file(".kavio/logs/install.log",
                  "[codex/out] curl -H 'Authorization: Basic YWRtaW46c2VjcmV0' https://admin:s3cret@git.example.com/r\n");
  const std::string text = build_diagnostics_text();
  EXPECT_NE(text.find("curl -H 'Authorization: Basic ***' https://admin:***@git.example.com/r"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_EQ(text.find("YWRtaW46c2VjcmV0"), std::string::npos);
}

TEST_F(Redaction, TheUserNameAndItsEncodedFormsAreMasked) {
  user("alice");
  EXPECT_EQ(redact_text("/Users/alice/project"), "/Users/用户/project");
  user("Alice");
  EXPECT_EQ(redact_text("Alice and alice"), "用户 and 用户");
  user("a");
  EXPECT_EQ(redact_text("a b a"), "a b a");
  user("张三");
  EXPECT_EQ(redact_text("/home/张三 %E5%BC%A0%E4%B8%89 %e5%bc%a0%e4%b8%89"), "/home/用户 用户 用户");
  env_set("USERNAME", "bob");
  EXPECT_EQ(redact_text("bob 张三"), "用户 张三");
}

}  // namespace
}  // namespace kavio
