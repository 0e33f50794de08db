#pragma once
// JSON habits shared by every module.
//  - Objects built at run time are `nlohmann::json`: keys in ascending byte order.
//  - Typed records keep their declared field order: `nlohmann::ordered_json`.
//  - Stored files are pretty (two spaces); a few records are compact.
//  - Writing never fails on invalid UTF-8 in a value: such bytes become U+FFFD.
//  - Reading: the strict and lenient readers of platform/json_reader.hpp, the
//    one way JSON from a file or a peer becomes a value, each with the depth
//    bound and no NUL byte.
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/json_reader.hpp"

namespace kavio {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

std::string json_compact(const json& value);
std::string json_compact(const ordered_json& value);
std::string json_pretty(const json& value);
std::string json_pretty(const ordered_json& value);

}  // namespace kavio
