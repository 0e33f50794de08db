#include "lib/home.hpp"

#include <gtest/gtest.h>

#include "platform/environment.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

class Home : public testkit::HomeTest {};

TEST_F(Home, Rules) {
  struct Case {
    std::optional<std::string> test_home, userprofile, home;
    std::string effective, plain;
  } cases[] = {
      {"/sandbox", std::nullopt, "/u", "/sandbox", "/u"},
      {"", std::nullopt, "/u", "/u", "/u"},  // empty test home is ignored
      {std::nullopt, "/p", "/u", "/p", "/p"},
      {std::nullopt, "", "/u", "", ""},  // an empty USERPROFILE is used as it is
      {std::nullopt, std::nullopt, std::nullopt, ".", "."},
      {"/sandbox", std::nullopt, std::string("\xFF"), "/sandbox", "."},  // not Unicode: unset
  };
  for (const auto& c : cases) {
    auto put = [](const char* name, const std::optional<std::string>& v) {
      if (v) env_set(name, *v);
      else env_unset(name);
    };
    put("KAVIO_TEST_HOME", c.test_home);
    put("USERPROFILE", c.userprofile);
    put("HOME", c.home);
    EXPECT_EQ(effective_home_dir(), c.effective);
    EXPECT_EQ(home_dir(), c.plain);
    EXPECT_EQ(profile_home_dir(), c.plain);
    EXPECT_EQ(kavio_home_dir(), std::filesystem::path(c.plain) / ".kavio");
    EXPECT_EQ(logs_dir(), std::filesystem::path(c.plain) / ".kavio" / "logs");
    EXPECT_EQ(claude_settings_path(),
              std::filesystem::path(c.effective) / ".claude" / "settings.json");
  }
}

}  // namespace
}  // namespace kavio
