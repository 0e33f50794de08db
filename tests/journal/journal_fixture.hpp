#pragma once
// A test home whose wall clock stands still at a moment the test chooses
// (2024-03-05 12:00:00 UTC to begin with) and a journal switch read afresh.
#include <filesystem>

#include "journal/journal.hpp"
#include "lib/clock.hpp"
#include "testkit/temp_home.hpp"

namespace kavio::journal_test {

// 2024-03-05 12:00:00 UTC.
inline constexpr std::int64_t kNoonMs = 1709640000000;
inline constexpr std::int64_t kDayMs = 86400000;

class JournalHome : public testkit::HomeTest {
 protected:
  void SetUp() override {
    forget_journal_switch();
    set_clock(kNoonMs);
  }
  void TearDown() override {
    set_wall_clock({});
    forget_journal_switch();
  }
  void set_clock(std::int64_t ms) {
    now_ = ms;
    set_wall_clock([this] { return now_; });
  }
  std::filesystem::path day_file(std::int64_t ms) const { return journal_dir() / journal_day_file_name(ms / 1000); }

  std::int64_t now_ = 0;
};

}  // namespace kavio::journal_test
