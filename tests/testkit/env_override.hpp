#pragma once
// Sets or clears environment variables for one test and puts the old values
// back when it goes.
#include <map>
#include <optional>
#include <string>

#include "platform/environment.hpp"

namespace kavio::testkit {

class EnvOverride {
 public:
  EnvOverride() = default;
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.contains(name)) saved_[name] = env_raw(name);
    if (value) env_set(name, *value);
    else env_unset(name);
  }
  ~EnvOverride() {
    for (const auto& [name, value] : saved_) {
      if (value) env_set(name, *value);
      else env_unset(name);
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace kavio::testkit
