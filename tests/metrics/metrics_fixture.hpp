#pragma once
// A test home with the wall clock held at a chosen moment, and the month
// files read back as events.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/clock.hpp"
#include "lib/json.hpp"
#include "metrics/envfp.hpp"
#include "metrics/store.hpp"
#include "testkit/temp_home.hpp"

namespace kavio::metrics_test {

// 2026-03-15 12:00:00 UTC.
inline constexpr std::uint64_t kNoon = 1773576000;
inline constexpr std::uint64_t kDay = 86400;

class MetricsTest : public testkit::HomeTest {
 protected:
  MetricsTest() { at(kNoon); }
  ~MetricsTest() override { set_wall_clock({}); }

  void at(std::uint64_t secs) {
    set_wall_clock([secs] { return static_cast<std::int64_t>(secs) * 1000; });
  }

  // The lines of a month file as written ("" when missing).
  std::vector<std::string> lines_of(const std::filesystem::path& file) const {
    std::vector<std::string> out;
    const std::string text = testkit::slurp(file);
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      out.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    return out;
  }
  std::vector<std::string> month_lines() const { return lines_of(metrics_month_file(unix_now_secs())); }
  std::vector<json> month_events() const {
    std::vector<json> out;
    for (const auto& line : month_lines()) out.push_back(json::parse(line));
    return out;
  }

  // Appends events as they stand (their own ts kept) to the month file of `ts`.
  void put(const std::vector<json>& events) const {
    for (const auto& e : events) {
      const std::uint64_t ts = e.value("ts", std::uint64_t{0});
      const auto file = metrics_month_file(ts);
      std::filesystem::create_directories(file.parent_path());
      home.write_file(std::filesystem::relative(file, home.root()), testkit::slurp(file) + e.dump() + "\n");
    }
  }

  // A fresh cache so that nothing probes the machine.
  void cache_fingerprint(EnvFingerprint fp = {}) const {
    fp.cached_at = unix_now_secs();
    std::filesystem::create_directories(metrics_dir());
    home.write_file(std::filesystem::relative(env_json_path(), home.root()),
                    json_compact(env_fingerprint_record(fp)));
  }
};

}  // namespace kavio::metrics_test
