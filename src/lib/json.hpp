#pragma once
// JSON habits shared by every module.
//  - Objects built at run time are `nlohmann::json`: keys in ascending byte order.
//  - Typed records keep their declared field order: `nlohmann::ordered_json`.
//  - Stored files are pretty (two spaces); a few records are compact.
//  - Writing never fails on invalid UTF-8 in a value: such bytes become U+FFFD.
//  - Stored records are read strictly: a member given twice, trailing text or
//    invalid UTF-8 makes the file unreadable. Integers stay integers
//    (is_number_integer) and fractions stay fractions (is_number_float).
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

// Strict parse; the error names what is wrong and where.
std::expected<json, std::string> parse_json_strict(std::string_view text);
std::expected<ordered_json, std::string> parse_ordered_json_strict(std::string_view text);
// Strict parse of a whole file; a missing file is an error like any other.
std::expected<json, std::string> read_json_file_strict(const std::filesystem::path& path);

// Lenient parse for data from outside (pages, peers): no duplicate check, but
// still no trailing text.
std::expected<json, std::string> parse_json(std::string_view text);

}  // namespace kavio
