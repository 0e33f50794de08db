#pragma once
// One environment variable set (or, with nothing, unset) for the length of a
// scope, and put back as it was afterwards.
#include <optional>
#include <string>
#include <utility>

#include "platform/environment.hpp"

namespace kavio::testkit {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)), old_(env_raw(name_)) {
    if (value) env_set(name_, *value);
    else env_unset(name_);
  }
  ~ScopedEnv() {
    if (old_) env_set(name_, *old_);
    else env_unset(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace kavio::testkit
