#pragma once
// The error text of an expected value, "" when it holds a value: one
// comparison in a table of cases instead of a branch per case.
#include <expected>
#include <string>

namespace kavio::testkit {

template <class T>
std::string error_text(const std::expected<T, std::string>& result) {
  return result ? std::string() : result.error();
}

}  // namespace kavio::testkit
