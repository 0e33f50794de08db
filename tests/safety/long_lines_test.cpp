// Lines built to make a reader slow or deep. Each is classified on a thread
// with a small stack, so that recursion the line could deepen fails here
// rather than on the chat's 2 MB thread; each answer's time is printed (read
// it in a Release build), never checked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/thread.hpp"
#include "safety/command_safety.hpp"
#include "safety/verdict_name.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

class LongLines : public testkit::HomeTest {
  testkit::ScopedEnv cdpath_{"CDPATH", std::nullopt};
};

constexpr std::size_t kSmallStack = 256 * 1024;

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

struct Timed {
  CommandClass kind = CommandClass::ReadOnly;
  double ms = 0;
};

Timed classify_on_small_stack(const std::string& line, CommandSite site) {
  Timed t;
  JoinableThread worker(
      "classify-test",
      [&] {
        const auto start = std::chrono::steady_clock::now();
        t.kind = classify_command(line, site).kind;
        t.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      },
      kSmallStack);
  worker.join();
  return t;
}

TEST_F(LongLines, AreAnsweredOnASmallStackWithoutCrashing) {
  constexpr auto D = CommandClass::Dangerous;
  constexpr auto U = CommandClass::Unjudged;
  constexpr auto Y = CommandClass::NeedsYes;
  constexpr auto R = CommandClass::ReadOnly;
  struct Case {
    std::string name;
    std::string line;
    CommandClass chat, install;
  };
  const std::vector<Case> cases = {
      {"1 MB line", "echo " + repeat("a", 1 << 20), U, D},
      {"10,000 nice wrappers", repeat("nice ", 10000) + "ls", U, D},
      {"6,000 brace groups in one word", "rm -r x" + repeat("{a,b}", 6000), U, D},
      {"6,000 brace groups as words", "rm -r x" + repeat(" {a,b}", 6000), U, D},
      // The innermost command's name is made when the line runs.
      {"5,000 nested substitutions", "echo " + repeat("$(", 5000) + repeat(")", 5000), D, D},
      {"5,000 nested ${…}", "echo " + repeat("${x:-", 5000) + repeat("}", 5000), D, D},
      {"10,000 evals", repeat("eval ", 10000) + "ls", U, D},
      {"3,000 nested find -exec", "find . " + repeat("-exec find . ", 3000) + "-print", U, D},
      {"30,000 words", repeat("ls;", 30000), U, D},
      // Followed 256 folders deep; below that the folder is not known.
      {"9,000 folder changes", repeat("cd a;", 9000) + "rm -rf *", D, D},
      {"9,000 pushd", repeat("pushd a;", 9000) + "ls", Y, Y},
      {"50,000 groups", repeat("{ ", 50000), U, D},
      {"20,000 here-documents", repeat("cat <<A ", 20000) + "\n" + repeat("A\n", 20000), U, D},
      {"200 KB here-document", "cat <<'EOF' > notes.txt\n" + repeat("a b c d\n", 25000) + "EOF", Y, Y},
      {"200 KB of quoted text", "echo " + repeat("'a'\"b\"", 33000), R, R},
      {"2,000 brace groups nested", "rm -r " + repeat("{a,", 2000) + "b" + repeat("}", 2000), U, D},
      {"4,000 functions in a ring", [] {
         std::string s;
         for (int i = 0; i < 4000; ++i) s += fmt::format("f{}(){{ f{}; }};", i, (i + 1) % 4000);
         return s + "f0";
       }(), D, D},
  };
  for (const Case& c : cases) {
    const Timed chat = classify_on_small_stack(c.line, CommandSite::Chat);
    const Timed install = classify_on_small_stack(c.line, CommandSite::Install);
    EXPECT_EQ(verdict_name(chat.kind), verdict_name(c.chat)) << c.name << " (chat)";
    EXPECT_EQ(verdict_name(install.kind), verdict_name(c.install)) << c.name << " (install)";
    std::printf("[ timing   ] %-34s %8.2f ms (chat) %8.2f ms (install)\n", c.name.c_str(), chat.ms, install.ms);
  }
}

}  // namespace
}  // namespace kavio
