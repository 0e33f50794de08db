// In-app browser windows and the local port probe.
#include "shell_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/tcp_probe.hpp"

namespace kavio::testing_shell {
namespace {

using shell_detail::browser_url_allowed;

// Each test sends a command through call() and then checks two sides: the reply, and what the
// fixture's desktop recorded about windows, focus and scripts. A refusal also arrives as text in
// value(), so errors are compared in the same way as results.
class ShellBrowser : public ShellTest {};

// A listening socket on a loopback address; port 0 picks a free one.
class Listener {
 public:
  // A constructor has no return value, so a failed socket, bind or listen leaves fd_ at -1 and
  // port_ at 0. Test ok() before relying on port().
  Listener(int family, const char* address) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    int one = 1;
    // Restricts the socket to IPv6 whatever the system default is, because the port probe test
    // needs a port that IPv4 cannot reach.
    if (family == AF_INET6) ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
    // Large enough and aligned for either address family. Zeroing it leaves the port at 0, which
    // makes bind pick a free one.
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&storage);
      a->sin_family = AF_INET;
      ::inet_pton(AF_INET, address, &a->sin_addr);
      length = sizeof(sockaddr_in);
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
      a->sin6_family = AF_INET6;
      ::inet_pton(AF_INET6, address, &a->sin6_addr);
      length = sizeof(sockaddr_in6);
    }
    // A bound socket refuses connections until it listens. Nothing here ever accepts: the kernel
    // completes the handshake for connections waiting in the backlog, so a probe succeeds without
    // a server thread.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd_, 8) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length);
    // bind does not write the chosen port into storage, so it is read back with getsockname. It is
    // in network byte order, hence ntohs.
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  }
  ~Listener() { close(); }
  // Lets a test free the port early. Setting fd_ to -1 makes the destructor's later call do
  // nothing, so it cannot close a descriptor number that has been reused meanwhile. The leading ::
  // is needed because this member hides the system function.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool ok() const { return fd_ >= 0; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST(ShellBrowserRule, OnlySecurePagesAndThisMachineOverPlainHttp) {
  for (std::string url : {"https://example.com", "https://example.com/a?b#c", "https://user@example.com/",
                          "http://localhost", "http://localhost/", "http://localhost:5173/app/index.html",
                          "http://localhost:", "http://127.0.0.1:8080/", "http://127.0.0.1?x=1", "http://[::1]:3000/x",
                          "http://[::1]", "http://localhost#top", "http://localhost\\evil"}) {
    EXPECT_TRUE(browser_url_allowed(url)) << url;
  }
  for (std::string url : {"http://localhost.evil.example/", "http://localhost@evil.example/",
                          "http://127.0.0.1.evil.example/", "http://localhost:80@evil.example/",
                          "http://user@localhost/", "http://evil.example\\@localhost/", "http://192.168.1.5:3000/",
                          "http://[::2]:80/", "http://[::1", "http://localhost:99999/", "http://localhost:8o/",
                          "http://LOCALHOST/", "HTTP://localhost/", "http://127.0.0.2/", "http://0.0.0.0:3000/",
                          "file:///etc/passwd", "javascript:alert(1)", "https://", "https:///evil", "ftp://example.com",
                          "http://local host/", "http://localhost/\n", "https://exa mple.com", ""}) {
    EXPECT_FALSE(browser_url_allowed(url)) << url;
  }
}

TEST_F(ShellBrowser, OpenBrowserBuildsAWindowWithoutThePageBridge) {
  PageReply r = call("open_browser", {{"url", "http://localhost:5173/app"}, {"label", "browser-task-1"}});
  ASSERT_TRUE(r.ok) << r.value_text;
  EXPECT_EQ(r.value(), nullptr);
  auto w = desktop->window("browser-task-1");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->spec.url, "http://localhost:5173/app");
  EXPECT_EQ(w->spec.title, "Kavio · 浏览器");
  EXPECT_EQ(w->spec.width, 1000);
  EXPECT_EQ(w->spec.height, 720);
  // spec holds what the shell asked for, while bridge and scripts belong to the window that was
  // built. Checking both catches a bridge that gets in by either route.
  EXPECT_FALSE(w->spec.host_bridge);
  EXPECT_FALSE(w->bridge);
  EXPECT_TRUE(w->scripts.empty()) << "no bridge script in an outside page";
}

TEST_F(ShellBrowser, OpeningALabelAgainReusesItsWindow) {
  ASSERT_TRUE(call("open_browser", {{"url", "https://example.com/a"}, {"label", "browser-x"}}).ok);
  ASSERT_TRUE(call("open_browser", {{"url", "https://example.com/a\"b\\c"}, {"label", "browser-x"}}).ok);
  auto w = desktop->window("browser-x");
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->focused);
  // The first call built the window from its address, so only the second left a script. The
  // address is escaped as a string literal: a"b\c becomes a\"b\\c. Unescaped, the quote would end
  // the string and the rest would run as code.
  EXPECT_EQ(w->scripts, std::vector<std::string>{R"(window.location.href="https://example.com/a\"b\\c")"});
  EXPECT_EQ(desktop->window_labels().size(), 2u) << "main and one browser window";

  // An existing window is sent by script even where a new one could not be built.
  ASSERT_TRUE(call("open_browser", {{"url", "https://exa<mple.com/"}, {"label", "browser-x"}}).ok);
  // This address passes the allow rule but cannot be parsed when a window has to be built, so the
  // two checks fail with different messages.
  EXPECT_EQ(call("open_browser", {{"url", "https://exa<mple.com/"}, {"label", "browser-y"}}).value(), "地址解析失败");
}

TEST_F(ShellBrowser, OpenBrowserRefusals) {
  struct Case {
    std::string url, label, error;
  };
  // The address is checked before the label: the row with a bad address and the label main reports
  // the address. With a good address, main, an empty label and a capital B are each refused.
  for (const Case& c : {Case{"http://192.168.1.5:3000/", "browser-a", "只允许 https 或 http://localhost"},
                        Case{"file:///etc/passwd", "browser-a", "只允许 https 或 http://localhost"},
                        Case{"http://localhost.evil.example/", "browser-a", "只允许 https 或 http://localhost"},
                        Case{"http://192.168.1.5/", "main", "只允许 https 或 http://localhost"},
                        Case{"https://example.com", "main", "非法窗口标识"},
                        Case{"https://example.com", "Browser-a", "非法窗口标识"},
                        Case{"https://example.com", "", "非法窗口标识"}}) {
    EXPECT_EQ(call("open_browser", {{"url", c.url}, {"label", c.label}}).value(), c.error) << c.url << " " << c.label;
  }
  desktop->fail_next_window("no display");
  EXPECT_EQ(call("open_browser", {{"url", "https://example.com"}, {"label", "browser-a"}}).value(),
            "打开浏览器窗口失败: no display");
  EXPECT_EQ(call("open_browser", {{"label", "browser-a"}}).value(), "command open_browser missing required key url");
}

TEST_F(ShellBrowser, BrowserNavSteersAnOpenWindow) {
  record_program("xdg-open");
  ASSERT_TRUE(call("open_browser", {{"url", "https://example.com"}, {"label", "browser-t"}}).ok);
  // A null url is left out of the arguments altogether, so the external action can be tested with
  // the key missing as well as blank.
  auto nav = [&](const std::string& label, const std::string& action, const json& url = nullptr) {
    json args = {{"label", label}, {"action", action}};
    if (!url.is_null()) args["url"] = url;
    return call("browser_nav", args);
  };
  for (std::string action : {"back", "forward", "reload", "focus"}) {
    PageReply r = nav("browser-t", action);
    EXPECT_TRUE(r.ok) << action;
    EXPECT_EQ(r.value(), true);
  }
  // Four actions ran but only three left a script. Focus acts on the window itself and shows in
  // its focused flag.
  EXPECT_EQ(desktop->window("browser-t")->scripts,
            (std::vector<std::string>{"history.back()", "history.forward()", "location.reload()"}));
  EXPECT_TRUE(desktop->window("browser-t")->focused);

  EXPECT_EQ(call("browser_open", {{"label", "browser-t"}}).value(), true);
  EXPECT_EQ(nav("browser-t", "close").value(), true);
  EXPECT_EQ(call("browser_open", {{"label", "browser-t"}}).value(), false);
  EXPECT_EQ(nav("browser-t", "back").value(), false) << "a closed window is reported as gone";
  EXPECT_EQ(nav("browser-never", "close").value(), false);

  // The label and the action are checked before the window is looked up. browser-t is closed by
  // now, yet Back gets the unknown action error rather than false.
  EXPECT_EQ(nav("main", "back").value(), "非法窗口标识");
  EXPECT_EQ(nav("browser-t", "Back").value(), "未知动作: Back");
  EXPECT_EQ(nav("browser-t", "external").value(), "缺少地址");
  EXPECT_EQ(nav("browser-t", "external", "  ").value(), "缺少地址");
  EXPECT_EQ(nav("browser-t", "external", "http://10.0.0.2/").value(), "只允许 https 或 http://localhost");
  EXPECT_EQ(nav("browser-none", "external", " https://example.com/doc ").value(), true) << "no window needed";
  // One recorded call, with the spaces around the address trimmed, shows that the refused
  // addresses above never reached the program.
  EXPECT_EQ(calls("xdg-open"), std::vector<std::string>{"https://example.com/doc"});
  EXPECT_EQ(call("browser_open", {{"label", "main"}}).value(), true) << "any label is looked up";
}

TEST_F(ShellBrowser, PreviewPortAliveProbesBothLoopbackAddresses) {
  Listener v4(AF_INET, "127.0.0.1");
  ASSERT_TRUE(v4.ok());
  EXPECT_EQ(call("preview_port_alive", {{"port", v4.port()}}).value(), true);
  std::uint16_t freed = v4.port();
  // Closing the listener yields a port number that was just in use and now has nothing behind it.
  v4.close();
  EXPECT_EQ(call("preview_port_alive", {{"port", freed}}).value(), false);

  Listener v6(AF_INET6, "::1");
  if (!v6.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  // Proves that IPv4 cannot reach this port, so the true answer below has to come from the probe
  // of ::1.
  EXPECT_FALSE(tcp_connects("127.0.0.1", v6.port(), std::chrono::milliseconds(300))) << "listens on [::1] only";
  EXPECT_EQ(call("preview_port_alive", {{"port", v6.port()}}).value(), true);
}

TEST_F(ShellBrowser, PreviewPortArgumentIsASixteenBitNumber) {
  const std::string prefix = "invalid args `port` for command `preview_port_alive`: ";
  // 70000 is above the 16-bit limit of 65535 and -1 is below zero. The text "80" is refused by
  // type, not converted to a number.
  EXPECT_EQ(call("preview_port_alive", {{"port", 70000}}).value(), prefix + "invalid value: integer `70000`, expected u16");
  EXPECT_EQ(call("preview_port_alive", {{"port", -1}}).value(), prefix + "invalid value: integer `-1`, expected u16");
  EXPECT_EQ(call("preview_port_alive", {{"port", "80"}}).value(), prefix + "invalid type: string, expected u16");
  EXPECT_EQ(call("preview_port_alive", json::object()).value(), "command preview_port_alive missing required key port");
  // Port 0 fits in 16 bits, so it passes the argument check and gets a plain false instead of an
  // error.
  EXPECT_EQ(call("preview_port_alive", {{"port", 0}}).value(), false);
}

}  // namespace
}  // namespace kavio::testing_shell
