#pragma once
// Putting values into other programs' text configuration files (TOML, YAML,
// .env) so that no value can end its string early or start a new line, key
// or table. Values that no configuration needs line breaks or control
// characters in (keys, addresses, model ids, names) are refused outright.
#include <expected>
#include <string>
#include <string_view>

namespace kavio {

// A TOML basic string with its double quotes: backslash and quote escaped,
// every control character (U+0000..U+001F, U+007F) written as \b \t \n \f \r
// or \uXXXX. Invalid UTF-8 becomes U+FFFD, so the result is always valid TOML.
std::string toml_basic_string(std::string_view value);

// A TOML key: bare when it is made only of A-Z a-z 0-9 "_" "-", else quoted
// as a basic string (so an id can never close a table header).
std::string toml_key(std::string_view key);

// A YAML double-quoted scalar (JSON string escaping, which YAML 1.2 reads
// unchanged). Invalid UTF-8 becomes U+FFFD.
std::string yaml_double_quoted(std::string_view value);

// A value shown inside a message: double quotes around it, and quote,
// backslash and control characters escaped with a backslash (\n, \r, \t, \0,
// else \u{hex}).
std::string quote_for_message(std::string_view value);

// True when the text holds a control character (line breaks included) or is
// not valid UTF-8.
bool has_control_chars(std::string_view value);

// Fails with "{what}含换行、控制字符或无效编码，已拒绝写入" for such a value. The
// value itself never appears in the message: it may be a key.
std::expected<void, std::string> refuse_control_chars(std::string_view what, std::string_view value);

}  // namespace kavio
