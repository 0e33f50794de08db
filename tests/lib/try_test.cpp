#include "lib/try.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kavio {
namespace {

using Text = std::expected<std::string, std::string>;

Text text_or_error(bool ok, std::vector<std::string>* calls) {
  calls->push_back("text");
  if (!ok) return std::unexpected("no text");
  return "abc";
}

std::expected<void, std::string> step(bool ok, std::vector<std::string>* calls) {
  calls->push_back("step");
  if (!ok) return std::unexpected("step failed");
  return {};
}

// Uses KAVIO_TRY for a value and for a void result; `after` records how far it got.
std::expected<std::size_t, std::string> both(bool text_ok, bool step_ok, std::vector<std::string>* calls) {
  std::string text = KAVIO_TRY(text_or_error(text_ok, calls));
  KAVIO_TRY(step(step_ok, calls));
  calls->push_back("after");
  return text.size();
}

TEST(Try, ValueVoidAndErrorsPassThrough) {
  struct Case {
    bool text_ok, step_ok;
    std::expected<std::size_t, std::string> result;
    std::vector<std::string> calls;  // each expression evaluated once, nothing after an error
  } cases[] = {
      {true, true, 3u, {"text", "step", "after"}},
      {false, true, std::unexpected("no text"), {"text"}},
      {true, false, std::unexpected("step failed"), {"text", "step"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> calls;
    EXPECT_EQ(both(c.text_ok, c.step_ok, &calls), c.result);
    EXPECT_EQ(calls, c.calls);
  }
}

std::expected<std::unique_ptr<int>, std::string> boxed(int v) {
  if (v < 0) return std::unexpected("negative");
  return std::make_unique<int>(v);
}

// A move-only value, and an error type the caller's error type is made from.
std::expected<int, std::string> unbox(int v) {
  std::unique_ptr<int> box = KAVIO_TRY(boxed(v));
  std::expected<int, const char*> raw = *box + 1;
  return KAVIO_TRY(raw) * 2;
}

std::expected<int, std::string> refuse() {
  std::expected<int, const char*> raw = std::unexpected("refused");
  return KAVIO_TRY(raw);
}

TEST(Try, MoveOnlyValuesAndConvertedErrors) {
  EXPECT_EQ(unbox(4), 10);
  EXPECT_EQ(unbox(-1), std::unexpected(std::string("negative")));
  EXPECT_EQ(refuse(), std::unexpected(std::string("refused")));
}

}  // namespace
}  // namespace kavio
