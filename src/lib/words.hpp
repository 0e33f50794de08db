#pragma once
// Splitting a command line into words the way its blanks separate them.
#include <string_view>
#include <vector>

namespace kavio {

// The words between blanks (space, tab, line breaks, vertical tab, form feed);
// quoting is not looked at.
std::vector<std::string_view> split_blank_words(std::string_view text);

}  // namespace kavio
