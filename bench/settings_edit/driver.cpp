// The driver of bench/settings_edit.sh: one provider switch on a settings file
// as the writers make it, timed: the file read, five members set under one
// object (JsonSettingsText), the new text made (with its read-back check) and
// written next to the input.
// Usage: bench_settings_edit FILE OBJECT ROUNDS OUT
//   OBJECT is a member name path with dots ("env"); the five members and
//   values are the ones bench/settings_edit.sh gives its peer.
// Prints the median of ROUNDS in milliseconds on one line; the last round's
// text goes to OUT.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/atomic_file.hpp"
#include "providers/writers/json_settings.hpp"

namespace {

constexpr std::pair<const char*, const char*> kMembers[] = {
    {"ANTHROPIC_BASE_URL", "\"https://api.example.test/anthropic\""},
    {"ANTHROPIC_AUTH_TOKEN", "\"bench-token-0000\""},
    {"ANTHROPIC_MODEL", "\"bench-model\""},
    {"ANTHROPIC_SMALL_FAST_MODEL", "\"bench-small\""},
    {"API_TIMEOUT_MS", "\"600000\""},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s FILE OBJECT ROUNDS OUT\n", argv[0]);
    return 2;
  }
  kavio::SettingsPath object;
  for (std::string rest = argv[2]; !rest.empty();) {
    const auto dot = rest.find('.');
    object.push_back(kavio::SettingsStep::member(rest.substr(0, dot)));
    rest = dot == std::string::npos ? "" : rest.substr(dot + 1);
  }
  constexpr kavio::JsonDialect kDialect{false, false, false, "bench"};
  const int rounds = std::max(1, std::atoi(argv[3]));
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    auto file = kavio::read_file(argv[1]);
    if (!file) {
      std::fprintf(stderr, "%s\n", file.error().c_str());
      return 2;
    }
    auto doc = kavio::JsonSettingsText::read(std::move(*file), kDialect);
    if (!doc) {
      std::fprintf(stderr, "unreadable: %s\n", doc.error().c_str());
      return 1;
    }
    for (const auto& [name, value] : kMembers) {
      auto path = object;
      path.push_back(kavio::SettingsStep::member(name));
      if (auto set = doc->set(path, value); !set) {
        std::fprintf(stderr, "%s\n", set.error().c_str());
        return 1;
      }
    }
    auto text = doc->text();
    if (!text) {
      std::fprintf(stderr, "%s\n", text.error().c_str());
      return 1;
    }
    std::ofstream(argv[4], std::ios::binary | std::ios::trunc) << *text;
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  std::printf("%.1f\n", times[times.size() / 2]);
  return 0;
}
