#pragma once
// UTF-8 in one place: the strict decoder every reader of outside text uses, the
// encoder, and the two lower-case folds. "Strict" means what the encoding
// standard calls well-formed: no overlong forms, no surrogates, nothing above
// U+10FFFF. Nothing here allocates beyond the returned string.
#include <cstddef>
#include <string>
#include <string_view>

namespace kavio {

// The length (1–4) of the well-formed sequence at text[pos], with its scalar
// value in `scalar` when given; 0 when the bytes there are not well-formed.
// Then `maximal` (when given) is the length of the longest well-formed prefix,
// at least 1: the span that becomes one U+FFFD under substitution.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos, char32_t* scalar = nullptr,
                                 std::size_t* maximal = nullptr);

bool is_valid_utf8(std::string_view bytes);
// Decodes bytes as UTF-8, each invalid sequence becoming U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Appends the encoding of a scalar value. The caller passes a scalar value
// (not a surrogate, at most U+10FFFF); anything else is written as U+FFFD.
void utf8_append(std::string& out, char32_t scalar);

// A-Z folded to a-z; every other byte kept.
std::string ascii_lower(std::string_view text);
// Letters of every script lower-cased (the KELVIN SIGN becomes "k", Cyrillic
// and fullwidth letters fold too); Chinese and digits stay as they are. Bytes
// that are not well-formed UTF-8 are kept as they are.
std::string unicode_lower(std::string_view text);

}  // namespace kavio
