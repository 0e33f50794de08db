#pragma once
// Puts a body behind a command name for one test and gives the name its old
// body back afterwards, so no other test meets the stand-in.
#include <string>
#include <utility>

#include "host/commands.hpp"

namespace kavio::testkit {

class ScopedBody {
 public:
  ScopedBody(std::string name, CommandBody body) : name_(std::move(name)) {
    previous_ = exchange_command_body(name_, std::move(body));
  }
  ~ScopedBody() { exchange_command_body(name_, std::move(previous_)); }
  ScopedBody(const ScopedBody&) = delete;
  ScopedBody& operator=(const ScopedBody&) = delete;

 private:
  std::string name_;
  CommandBody previous_;
};

}  // namespace kavio::testkit
