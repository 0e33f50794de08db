#pragma once
// The record this system keeps of a tool's file, found as the records name
// their files: for tests that read or damage it.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/json.hpp"
#include "providers/config_record.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {

// The record of the file at `file`; an empty path when there is none.
inline std::filesystem::path record_of(const std::filesystem::path& file) {
  for (const auto& e : std::filesystem::directory_iterator(config_records_dir())) {
    if (e.path().extension() != ".json" || !std::filesystem::is_regular_file(e.path())) continue;
    auto doc = parse_json_strict(testkit::slurp(e.path()));
    if (doc && doc->is_object() && doc->value("file", "") == std::filesystem::absolute(file).lexically_normal().string()) {
      return e.path();
    }
  }
  return {};
}

}  // namespace kavio
