/*
 * Cuts text into words with two alternating scans; the returned views point into the caller's text
 * and must not outlive it.
 */
#include "lib/words.hpp"

namespace kavio {

std::vector<std::string_view> split_blank_words(std::string_view text) {
  std::vector<std::string_view> words;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !blank(text[i])) ++i;
    // After trailing blanks both indexes stand at the end, which makes no word.
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

}  // namespace kavio
