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

// KAVIO_TRY_CHECK on a named result: the value stays for the code after it,
// the error is copied out of a named result and moved out of an rvalue.
struct Checked {
  std::expected<std::unique_ptr<int>, std::string> held;
  std::expected<int, std::string> returned = 0;
};

void check_named(Checked* c) {
  c->returned = [&]() -> std::expected<int, std::string> {
    KAVIO_TRY_CHECK(c->held);
    return **c->held + 1;
  }();
}

void check_moved(Checked* c) {
  c->returned = [&]() -> std::expected<int, std::string> {
    KAVIO_TRY_CHECK(std::move(c->held));
    return **c->held + 1;
  }();
}

TEST(Try, CheckLeavesTheResultInPlace) {
  for (auto* check : {&check_named, &check_moved}) {
    Checked c{std::make_unique<int>(4)};
    check(&c);
    EXPECT_EQ(c.returned, 5);
    ASSERT_TRUE(c.held.has_value());
    ASSERT_NE(*c.held, nullptr);
    EXPECT_EQ(**c.held, 4);
  }
  const std::string long_error(64, 'e');  // beyond the small-string buffer, so a move empties it
  Checked named{std::unexpected(long_error)};
  check_named(&named);
  EXPECT_EQ(named.returned, std::unexpected(long_error));
  EXPECT_EQ(named.held.error(), long_error);
  Checked moved{std::unexpected(long_error)};
  check_moved(&moved);
  EXPECT_EQ(moved.returned, std::unexpected(long_error));
  EXPECT_TRUE(moved.held.error().empty());
}

std::expected<std::size_t, std::string> check_call(bool ok, std::vector<std::string>* calls) {
  KAVIO_TRY_CHECK(step(ok, calls));
  calls->push_back("after");
  return calls->size();
}

TEST(Try, CheckEvaluatesACallOnce) {
  std::vector<std::string> calls;
  EXPECT_EQ(check_call(true, &calls), 2u);
  EXPECT_EQ(calls, (std::vector<std::string>{"step", "after"}));
  calls.clear();
  EXPECT_EQ(check_call(false, &calls), std::unexpected(std::string("step failed")));
  EXPECT_EQ(calls, std::vector<std::string>{"step"});
}

}  // namespace
}  // namespace kavio
