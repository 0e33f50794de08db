/*
 * Loads a shared library by name and looks up a function in it, checking that the "demo" label
 * passed by the caller opens the error text of both steps.
 */
#include "platform/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace kavio {
namespace {

TEST(SharedLibrary, OpensResolvesAndNamesWhatIsMissing) {
  auto missing = open_library("libkavio-no-such-library.so.0", "demo");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("无法加载 demo: ")) << missing.error();
  EXPECT_NE(missing.error().find("libkavio-no-such-library.so.0"), std::string::npos) << missing.error();

  auto libc = open_library("libc.so.6", "demo");
  ASSERT_TRUE(libc) << libc.error();
  auto found = library_function(*libc, "strlen", "demo");
  ASSERT_TRUE(found) << found.error();
  // The address has to be cast to strlen's own pointer type before the call.
  EXPECT_EQ(reinterpret_cast<decltype(&std::strlen)>(*found)("four"), 4u);

  auto absent = library_function(*libc, "kavio_no_such_function", "demo");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "无法加载 demo: 缺少函数 kavio_no_such_function");
}

}  // namespace
}  // namespace kavio
