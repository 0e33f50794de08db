/*
 * Decodes, checks, repairs and encodes UTF-8, and folds case. Validation, lossy repair and Unicode
 * folding step through their input with one decoder, advance by the length it returns, and differ
 * only in how they get past a length of 0. Folding then sends each non-ASCII character through the
 * encoder.
 */
#include "lib/utf8.hpp"

#include <clocale>
#include <cwctype>

#include <locale.h>

namespace kavio {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

// The index must lie inside the text, because the first byte is read before any bounds check. On
// failure the scalar is left untouched, while the maximal length is written on every return.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i, char32_t* scalar, std::size_t* maximal) {
  std::size_t max_prefix = 1;
  auto finish = [&](std::size_t len) {
    if (maximal) *maximal = max_prefix;
    return len;
  };
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    if (scalar) *scalar = c;
    return finish(1);
  }
  std::size_t need;
  // Four lead bytes narrow the range of the second byte: E0 and F0 raise the low end to shut out
  // overlong forms, ED lowers the high end to shut out surrogates, and F4 lowers it to stop at
  // U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t v;
  if (c >= 0xC2 && c <= 0xDF) need = 1, v = c & 0x1F;
  else if (c == 0xE0) need = 2, lo = 0xA0, v = c & 0x0F;
  else if (c >= 0xE1 && c <= 0xEC) need = 2, v = c & 0x0F;
  else if (c == 0xED) need = 2, hi = 0x9F, v = c & 0x0F;
  else if (c >= 0xEE && c <= 0xEF) need = 2, v = c & 0x0F;
  else if (c == 0xF0) need = 3, lo = 0x90, v = c & 0x07;
  else if (c >= 0xF1 && c <= 0xF3) need = 3, v = c & 0x07;
  else if (c == 0xF4) need = 3, hi = 0x8F, v = c & 0x07;
  else return finish(0);
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return finish(0);
    const auto x = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (x < l || x > h) return finish(0);
    // Each continuation byte adds six bits: E2 82 AC starts at 2, becomes 0x82, then 0x20AC.
    v = (v << 6) | (x & 0x3F);
    // For E2 82 41 this reaches 2, so the lossy reader replaces two bytes and still keeps the 41.
    max_prefix = k + 1;
  }
  if (scalar) *scalar = v;
  return finish(need + 1);
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = utf8_sequence_length(bytes, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t maximal = 1;
    const std::size_t len = utf8_sequence_length(bytes, i, nullptr, &maximal);
    if (len == 0) {
      out += kReplacement;
      i += maximal;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

void utf8_append(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
    out += kReplacement;
  } else if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string unicode_lower(std::string_view text) {
  // Created once and kept for the life of the process. If the locale cannot be made, the handle is
  // null and non-ASCII characters other than U+0130 pass through unfolded.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t len = utf8_sequence_length(text, i, &c);
    if (len == 0) {
      out += text[i];
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    } else if (c == 0x130) {
      // CAPITAL I WITH DOT ABOVE lower-cases to two characters: i and a combining dot.
      out += "i\xCC\x87";
    } else {
      utf8_append(out, utf8 ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8)) : c);
    }
    i += len;
  }
  return out;
}

}  // namespace kavio
