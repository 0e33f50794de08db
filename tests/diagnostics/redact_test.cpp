// The report filter: the user's name, e-mail addresses, keys and long
// secret-looking tokens never leave the machine.
#include <gtest/gtest.h>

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
