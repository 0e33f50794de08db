#pragma once
// KAVIO_TRY(expr): passing an error on in one token. `expr` gives a
// std::expected; on an error the enclosing function returns
// std::unexpected(error) at once, otherwise the macro's value is the expected's
// value (nothing for std::expected<void, E>).
//
//   auto text = KAVIO_TRY(read_file(path));   // instead of three lines
//   KAVIO_TRY(write_all(fd, text));
//
// The enclosing function must return a std::expected whose error type can be
// made from E (a lambda must name that return type: it cannot be deduced). The expected is consumed: its value or error is moved out, so a
// move-only value works, and a named expected passed in is left moved-from.
// It does not add context to the error: where the text needs a prefix, keep the
// explicit `if (!r) return std::unexpected("…: " + r.error());`.
//
// KAVIO_TRY_CHECK(expr): the same early return, binding nothing, for a result
// the function goes on using (or holding: a lock, a store change):
//
//   auto id = call.args.get<std::string>("id");
//   KAVIO_TRY_CHECK(id);                      // id still holds its value
//   use(*id);
//
// The result is left as it is: a named one gives a copy of its error, an
// rvalue (std::move(r), a call) gives its error moved.
// Built on the statement expressions of GCC and Clang; not usable in a
// constant expression or as a default argument.
#include <expected>
#include <utility>

#define KAVIO_TRY(...)                                                       \
  ({                                                                         \
    auto&& kavio_try_result_ = (__VA_ARGS__);                                \
    if (!kavio_try_result_.has_value()) [[unlikely]]                         \
      return std::unexpected(std::move(kavio_try_result_.error()));          \
    *std::move(kavio_try_result_);                                           \
  })

#define KAVIO_TRY_CHECK(...)                                                 \
  do {                                                                       \
    auto&& kavio_try_checked_ = (__VA_ARGS__);                               \
    if (!kavio_try_checked_.has_value()) [[unlikely]]                        \
      return std::unexpected(                                                \
          std::forward<decltype(kavio_try_checked_)>(kavio_try_checked_).error()); \
  } while (false)
