#pragma once
// A real npm tool to install in tests: the registry this machine's npm is
// configured with, and an install recipe naming one small package from it.
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace kavio::testkit {

// `npm config get registry`, without the line break; "" when npm cannot tell.
std::string configured_npm_registry();

// A recipe newer (version 99) than the one the program carries, with the one
// tool "json-cli": the npm package "json" from `registry`, verified by
// "json --version".
nlohmann::json json_cli_recipe(const std::string& registry);

}  // namespace kavio::testkit
