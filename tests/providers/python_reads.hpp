#pragma once
// What Python makes of files: `script` prints one JSON line per file named on
// its command line, in order. One run of Python for all of them, since
// starting it is the slow part. A line that is not JSON (or a run that
// failed) gives the text "unreadable" in its place.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/json.hpp"
#include "platform/process.hpp"

namespace kavio {

inline std::vector<json> python_json_lines(const std::string& script, const std::vector<std::filesystem::path>& files) {
  Command cmd("python3", {"-c", script});
  for (const auto& f : files) cmd.arg(f.string());
  auto out = run_captured(std::move(cmd));
  EXPECT_TRUE(out && out->exit_code == 0) << (out ? out->err : out.error());
  std::vector<json> docs;
  if (out && out->exit_code == 0) {
    for (std::size_t start = 0; start < out->out.size();) {
      auto nl = out->out.find('\n', start);
      docs.push_back(parse_json_strict(out->out.substr(start, nl - start)).value_or(json("unreadable")));
      start = nl + 1;
    }
  }
  docs.resize(files.size(), json("unreadable"));
  return docs;
}

}  // namespace kavio
