// In-app browser windows for local previews and secure pages: open_browser,
// browser_nav, browser_open, preview_port_alive. These windows show outside
// content, so they never get the page bridge.
#include <chrono>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/try.hpp"
#include "shell/detail.hpp"
#include "lib/text.hpp"
#include "platform/desktop_bridge.hpp"
#include "platform/opener.hpp"
#include "platform/tcp_probe.hpp"

namespace kavio::shell_detail {

namespace {

// Decides which addresses an in-app browser window may show, then opens, steers and probes on
// behalf of the page. An address passes two stages built on one authority splitter: a rule on
// scheme and host, then a stricter check of host characters and port before a new window is built.
// Opening a label already in use sends its window to the new address by script. The commands that
// open or steer a window insist on the "browser-" label prefix, so windows labelled otherwise stay
// out of their reach. Failures come back as error text, while an absent window is an ordinary
// false reply.
constexpr std::string_view kOnlySecureOrLocal = "只允许 https 或 http://localhost";
constexpr std::string_view kBadLabel = "非法窗口标识";

// The views point into the URL text that was split, so an Authority must not outlive it. The flags
// tell "absent" from "empty": "localhost:" has a port part with nothing in it.
struct Authority {
  std::string_view userinfo;
  bool has_userinfo = false;
  std::string_view host;  // brackets kept for IPv6
  std::string_view port;
  bool has_port = false;
};

// The authority of "scheme://authority/…": it ends at the first "/", "?", "#"
// or "\" (browsers read a backslash in web addresses as a slash).
std::optional<Authority> split_authority(std::string_view rest) {
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  Authority a;
  // The last "@" ends the user part: "a@b@host" gives the user part "a@b" and the host "host".
  // Stopping at the first one would take "b@host" for the host.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    a.has_userinfo = true;
    a.userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
  }
  // A bracketed host holds colons of its own, so it is cut at "]": "[::1]:3000" gives the host
  // "[::1]" and the port "3000". Anything but a port after the bracket, as in "[::1]x", fails the
  // split.
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    a.host = authority.substr(0, close + 1);
    authority.remove_prefix(close + 1);
    if (!authority.empty() && authority.front() != ':') return std::nullopt;
  } else {
    a.host = authority.substr(0, authority.find(':'));
    authority.remove_prefix(a.host.size());
  }
  if (!authority.empty()) {  // ":port"
    a.has_port = true;
    a.port = authority.substr(1);
  }
  return a;
}

// A missing or empty port passes. The length test comes first and keeps the sum at 99999 or below,
// so it cannot overflow; "65536" then fails by value and "000080" by length.
bool port_ok(const Authority& a) {
  if (!a.has_port || a.port.empty()) return true;
  if (a.port.size() > 5) return false;
  unsigned value = 0;
  for (char c : a.port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

bool has_control_or_space(std::string_view url) {
  // Read as unsigned: where char is signed, UTF-8 bytes from 0x80 up would be negative and count
  // as control characters.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Expects a host from split_authority, which has made sure that an opening bracket has its closing
// one; the last character is dropped here without a look.
bool host_chars_ok(std::string_view host) {
  if (host.empty()) return false;
  if (host.starts_with("[")) {
    for (char c : host.substr(1, host.size() - 2)) {
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
      if (!ok) return false;
    }
    // For "[]" the loop has nothing to test, so the size refuses it.
    return host.size() > 2;
  }
  for (unsigned char c : host) {
    bool ok = c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("-._~!$&'()*+,;=%").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// Checking for an existing window and building one happen under one lock, so
// two opens of one label make one window.
std::mutex windows_mutex;

CommandReply cmd_open_browser(const CommandCall& call) {
  auto url = call.args.get<std::string>("url");
  KAVIO_TRY_CHECK(url);
  auto label = call.args.get<std::string>("label");
  KAVIO_TRY_CHECK(label);
  if (!browser_url_allowed(*url)) return std::unexpected(std::string(kOnlySecureOrLocal));
  if (!label->starts_with("browser-")) return std::unexpected(std::string(kBadLabel));

  Desktop& desktop = call.app.desktop();
  std::lock_guard lock(windows_mutex);
  if (desktop.has_window(*label)) {
    (void)desktop.focus_window(*label);
    (void)desktop.eval_script(*label, navigate_script(*url));
    return json();
  }
  // Catches what the first rule lets through, such as an https address with port 99999, before any
  // window is built.
  if (!browser_url_parses(*url)) return std::unexpected(std::string("地址解析失败"));
  WindowSpec spec;
  spec.label = *label;
  spec.url = *url;
  spec.title = "Kavio · 浏览器";
  spec.width = 1000;
  spec.height = 720;
  spec.center = true;
  spec.resizable = true;
  spec.host_bridge = false;  // an outside page must never reach the commands
  if (auto built = desktop.create_window(spec); !built) {
    return std::unexpected("打开浏览器窗口失败: " + built.error());
  }
  return json();
}

CommandReply cmd_browser_nav(const CommandCall& call) {
  auto label = call.args.get<std::string>("label");
  KAVIO_TRY_CHECK(label);
  auto action = call.args.get<std::string>("action");
  KAVIO_TRY_CHECK(action);
  auto url = call.args.get_optional<std::string>("url");
  KAVIO_TRY_CHECK(url);

  if (!label->starts_with("browser-")) return std::unexpected(std::string(kBadLabel));
  static constexpr std::string_view kActions[] = {"back", "forward", "reload", "focus", "close", "external"};
  if (std::find(std::begin(kActions), std::end(kActions), *action) == std::end(kActions)) {
    return std::unexpected(fmt::format("未知动作: {}", *action));
  }

  // Handled before the window lookup, so the address can go to the system's browser even when the
  // labelled window is already closed. Trimming comes before the rule, which refuses any space.
  if (*action == "external") {
    const std::string address(trim_unicode(url->value_or("")));
    if (address.empty()) return std::unexpected(std::string("缺少地址"));
    if (!browser_url_allowed(address)) return std::unexpected(std::string(kOnlySecureOrLocal));
    if (auto opened = open_with_default_app(address); !opened) {
      return std::unexpected("调系统浏览器失败: " + opened.error());
    }
    return json(true);
  }

  Desktop& desktop = call.app.desktop();
  if (!desktop.has_window(*label)) return json(false);
  std::expected<void, std::string> done;
  // The last branch closes the window without testing the name. An action added to kActions
  // therefore needs a branch of its own here, or it would close the window.
  if (*action == "back") done = desktop.eval_script(*label, "history.back()");
  else if (*action == "forward") done = desktop.eval_script(*label, "history.forward()");
  else if (*action == "reload") done = desktop.eval_script(*label, "location.reload()");
  else if (*action == "focus") done = desktop.focus_window(*label);
  else done = desktop.close_window(*label);
  KAVIO_TRY_CHECK(done);
  return json(true);
}

CommandReply cmd_browser_open(const CommandCall& call) {
  auto label = call.args.get<std::string>("label");
  KAVIO_TRY_CHECK(label);
  return json(call.app.desktop().has_window(*label));
}

// Tries IPv4 and then IPv6 loopback, because a server may listen on only one of them. Each attempt
// has its own 300 ms, so a port silent on both can take about 600 ms.
CommandReply cmd_preview_port_alive(const CommandCall& call) {
  auto port = call.args.get<std::uint16_t>("port");
  KAVIO_TRY_CHECK(port);
  return await_blocking(
      [port = *port]() -> CommandReply {
        constexpr auto kTimeout = std::chrono::milliseconds(300);
        return json(tcp_connects("127.0.0.1", port, kTimeout) || tcp_connects("::1", port, kTimeout));
      },
      "探测端口异常: {}");
}

}  // namespace

bool browser_url_allowed(std::string_view url) {
  if (has_control_or_space(url)) return false;
  if (url.starts_with("https://")) {
    auto a = split_authority(url.substr(8));
    return a && !a->host.empty();
  }
  if (!url.starts_with("http://")) return false;
  // Plain http only to this machine: the host must be exactly one of the
  // loopback names, with no user part that could hide another host.
  auto a = split_authority(url.substr(7));
  if (!a || a->has_userinfo || !port_ok(*a)) return false;
  return a->host == "localhost" || a->host == "127.0.0.1" || a->host == "[::1]";
}

bool browser_url_parses(std::string_view url) {
  if (!browser_url_allowed(url)) return false;
  // The rule above has passed, so the text starts with a scheme and find cannot miss; its first
  // "://" is the scheme's own.
  auto a = split_authority(url.substr(url.find("://") + 3));
  return a && host_chars_ok(a->host) && port_ok(*a);
}

// Writing the URL as a JSON string keeps a quote or backslash in it from ending the script literal
// early.
std::string navigate_script(std::string_view url) {
  return "window.location.href=" + bridge_json_text(json(std::string(url)));
}

// BodyList keeps the names as views, so they must be literals or other text that outlives the
// list.
void add_browser_commands(BodyList& out) {
  out.emplace_back("open_browser", cmd_open_browser);
  out.emplace_back("browser_nav", cmd_browser_nav);
  out.emplace_back("browser_open", cmd_browser_open);
  out.emplace_back("preview_port_alive", cmd_preview_port_alive);
}

}  // namespace kavio::shell_detail
