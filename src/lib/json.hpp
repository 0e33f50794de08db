#pragma once
// JSON habits shared by every module.
//  - Objects built at run time are `nlohmann::json`: keys in ascending byte order.
//  - Typed records keep their declared field order: `nlohmann::ordered_json`.
//  - Stored files are pretty (two spaces); a few records are compact.
//  - Writing never fails on invalid UTF-8 in a value: such bytes become U+FFFD.
//  - Stored records are read strictly: a member given twice, trailing text or
//    invalid UTF-8 makes the file unreadable. Integers stay integers
//    (is_number_integer) and fractions stay fractions (is_number_float).
//  - Every reader here (strict and lenient) is the one way JSON from a file or a
//    peer becomes a value. Each refuses nesting deeper than kMaxJsonDepth
//    (building, copying and writing a value recurse once per level: a deeper
//    document would overflow the stack) and any NUL byte (the parser would take
//    it for the end of the text and silently ignore the rest). Their errors name
//    the position and the kind of fault, never the text read there: a stored
//    file or a request may hold a key.
//  - They do not bound the size of the text; the caller reads what it trusts.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kavio {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

std::string json_compact(const json& value);
std::string json_compact(const ordered_json& value);
std::string json_pretty(const json& value);
std::string json_pretty(const ordered_json& value);

// Arrays and objects may nest this deep (the top level counts as one).
inline constexpr int kMaxJsonDepth = 512;

// Strict parse; the error names what is wrong and where.
std::expected<json, std::string> parse_json_strict(std::string_view text);
std::expected<ordered_json, std::string> parse_ordered_json_strict(std::string_view text);
// Strict parse of a whole file; a missing file is an error like any other, and
// so is a pipe, socket or device in the file's place (read_file).
std::expected<json, std::string> read_json_file_strict(const std::filesystem::path& path);
std::expected<ordered_json, std::string> read_ordered_json_file_strict(const std::filesystem::path& path);

// Lenient parse for data from outside (pages, peers): no duplicate check, but
// still no trailing text.
std::expected<json, std::string> parse_json(std::string_view text);

// A parser exception's text without the input it quotes ("last read: '…'",
// "number overflow parsing '…'"): what went wrong and where, nothing more.
std::string json_error_without_input(std::string_view what);

}  // namespace kavio
