#pragma once
// The main window on the fake desktop with the page bridge, its commands
// answered by the real command surface (guard_host_commands): what a test
// needs to call a page command as the page would and read the reply. Which
// commands exist is the caller's business (wire them before calling).
// Header-only, for the tests of every module above the host: they link it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "host/app_handle.hpp"
#include "host/commands.hpp"
#include "platform/desktop_fake.hpp"

namespace kavio::testkit {

class FakePage {
 public:
  FakePage() : desktop(std::make_shared<FakeDesktop>()), app(desktop, {"kavio-mini"}) {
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

  // Calls `name` from the main window and waits at most `limit` for the reply.
  PageReply call(const std::string& name, const nlohmann::json& args = nlohmann::json::object(),
                 std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto f = desktop->invoke("main", name, args);
    EXPECT_EQ(f.wait_for(limit), std::future_status::ready) << name;
    return f.get();
  }

  std::shared_ptr<FakeDesktop> desktop;
  AppHandle app;
};

}  // namespace kavio::testkit
