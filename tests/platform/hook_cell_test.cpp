#include "platform/hook_cell.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/thread.hpp"

namespace kavio {
namespace {

TEST(HookCell, SetGetExchange) {
  HookCell<std::function<int(int)>> cell;
  EXPECT_FALSE(cell.get());  // empty until set
  cell.set([](int x) { return x + 1; });
  EXPECT_EQ(cell.get()(1), 2);
  auto old = cell.exchange([](int x) { return x * 10; });
  ASSERT_TRUE(old);
  EXPECT_EQ(old(1), 2);
  EXPECT_EQ(cell.get()(1), 10);
  cell.set({});
  EXPECT_FALSE(cell.get());

  HookCell<std::optional<std::string>> plain;
  EXPECT_EQ(plain.exchange("a"), std::nullopt);
  EXPECT_EQ(plain.get(), "a");
}

// The lock is not held while a value runs or goes away: a hook may replace
// itself, and a value whose destructor reads the cell does not deadlock.
TEST(HookCell, AHookMayUseItsOwnCell) {
  static HookCell<std::function<std::string()>> cell;
  cell.set([] {
    cell.set([] { return std::string("second"); });
    return std::string("first");
  });
  EXPECT_EQ(cell.get()(), "first");
  EXPECT_EQ(cell.get()(), "second");

  struct ReadsOnDestruction {
    std::shared_ptr<int> token = std::make_shared<int>(0);
    ReadsOnDestruction() = default;
    ReadsOnDestruction(const ReadsOnDestruction&) = default;
    ~ReadsOnDestruction() {
      if (token.use_count() == 1) (void)cell.get();
    }
  };
  cell.set([guard = ReadsOnDestruction()] { return std::string("guarded"); });
  cell.set({});  // the guarded lambda's last copy goes here
  EXPECT_FALSE(cell.get());
}

TEST(HookCell, ReadersSeeWholeValuesWhileWritersChange) {
  HookCell<std::string> cell;
  const std::string a(1000, 'a'), b(1000, 'b');
  cell.set(a);
  bool torn = false;
  {
    JoinableThread writer("writer", [&] {
      for (int i = 0; i < 2000; ++i) cell.set(i % 2 ? a : b);
    });
    for (int i = 0; i < 2000; ++i) {
      auto seen = cell.get();
      if (seen != a && seen != b) torn = true;
    }
  }
  EXPECT_FALSE(torn);
}

TEST(OnceCell, TheFirstSetWins) {
  // A fresh cell each run, kept reachable like every cell of the system: the
  // value it keeps is never freed.
  static std::vector<OnceCell<std::string>*>* const cells = new std::vector<OnceCell<std::string>*>;
  cells->push_back(new OnceCell<std::string>);
  OnceCell<std::string>& cell = *cells->back();
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_TRUE(cell.set("first"));
  EXPECT_FALSE(cell.set("second"));
  ASSERT_NE(cell.get(), nullptr);
  EXPECT_EQ(*cell.get(), "first");
}

}  // namespace
}  // namespace kavio
