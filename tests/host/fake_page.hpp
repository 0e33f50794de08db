#pragma once
// The main window on the fake desktop with the page bridge, its commands
// answered by the real command surface (guard_host_commands): what a test
// needs to call a page command as the page would and read the reply. Which
// commands exist is the caller's business (wire them before calling).
// Header-only, for the tests of every module above the host: they link it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "host/app_handle.hpp"
#include "host/commands.hpp"
#include "platform/desktop_fake.hpp"
#include "testkit/page_calls.hpp"

namespace kavio::testkit {

class FakePage {
 public:
  // `limit`: how long call() waits for a reply unless told otherwise.
  explicit FakePage(std::chrono::seconds limit = std::chrono::seconds(60))
      : desktop(std::make_shared<FakeDesktop>()), app(desktop, {"kavio-mini"}), limit_(limit) {
    // The handler reaches the handle through the page: a copy of it inside the
    // desktop would keep the desktop alive from within, and it would never end.
    desktop->set_command_handler([this](CommandRequest& r) { return guard_host_commands(app, r); });
    DesktopConfig config;
    config.windows = {{.label = "main", .url = "index.html", .host_bridge = true}};
    auto built = desktop->build(std::move(config));
    if (!built) ADD_FAILURE() << "the fake desktop did not build: " << built.error();
  }
  FakePage(const FakePage&) = delete;
  FakePage& operator=(const FakePage&) = delete;

  // Calls `name` from the main window and waits for the reply.
  PageReply call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    return call_page(*desktop, "main", name, args, limit_);
  }
  PageReply call(const std::string& name, const nlohmann::json& args, std::chrono::seconds limit) {
    return call_page(*desktop, "main", name, args, limit);
  }

  std::shared_ptr<FakeDesktop> desktop;
  AppHandle app;

 private:
  std::chrono::seconds limit_;
};

// Calls the body registered for `name` at once on this thread, without the
// dispatcher, with `args` as the page's argument object; a name without a
// body fails the test and answers "no body".
inline CommandReply call_body(const std::string& name, const nlohmann::json& args = nlohmann::json::object(),
                              AppHandle app = {}) {
  CommandBody body = exchange_command_body(name, {});
  exchange_command_body(name, body);
  EXPECT_TRUE(body) << name;
  if (!body) return std::unexpected("no body");
  CommandCall call{name, "main", CommandArgs(name, std::make_shared<const nlohmann::json>(args), std::nullopt, {}),
                   std::move(app)};
  return body(call);
}

}  // namespace kavio::testkit
