#pragma once
// The one way JSON text from a file or a peer becomes a value. It lives at the
// lowest layer because the page bridge reads its messages here too; every
// other module reaches it through lib/json.hpp.
//  - Stored records are read strictly: a member given twice, trailing text or
//    invalid UTF-8 makes the file unreadable. Integers stay integers
//    (is_number_integer) and fractions stay fractions (is_number_float).
//  - Every reader (strict and lenient) refuses nesting deeper than
//    kMaxJsonDepth (building, copying and writing a value recurse once per
//    level: a deeper document would overflow the stack) and any NUL byte (the
//    parser would take it for the end of the text and silently ignore the
//    rest). Their errors name the position and the kind of fault, never the
//    text read there: a stored file or a request may hold a key.
//  - They do not bound the size of the text; the caller reads what it trusts.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kavio {

// Arrays and objects may nest this deep (the top level counts as one).
inline constexpr int kMaxJsonDepth = 512;
// Every reader's error for a document nested deeper: such a text may be valid
// JSON, only too deep to take, and a caller that treats unreadable text as
// empty tells this one apart.
inline constexpr std::string_view kJsonTooDeepError = "invalid JSON: nested deeper than 512 levels";

// Strict parse; the error names what is wrong and where.
std::expected<nlohmann::json, std::string> parse_json_strict(std::string_view text);
std::expected<nlohmann::ordered_json, std::string> parse_ordered_json_strict(std::string_view text);
// Strict parse of a whole file; a missing file is an error like any other, and
// so is a pipe, socket or device in the file's place (read_file).
std::expected<nlohmann::json, std::string> read_json_file_strict(const std::filesystem::path& path);
std::expected<nlohmann::ordered_json, std::string> read_ordered_json_file_strict(
    const std::filesystem::path& path);

// Lenient parse for data from outside (pages, peers, other programs' files,
// children): no duplicate check, but still no trailing text. The ordered form
// keeps the members in the order they were written, for files this system
// edits in place.
std::expected<nlohmann::json, std::string> parse_json(std::string_view text);
std::expected<nlohmann::ordered_json, std::string> parse_ordered_json(std::string_view text);

// A parser exception's text without the input it quotes ("last read: '…'",
// "number overflow parsing '…'"): what went wrong and where, nothing more.
std::string json_error_without_input(std::string_view what);

}  // namespace kavio
