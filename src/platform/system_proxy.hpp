#pragma once
// The HTTPS proxy this desktop is set to use, told in the one form every reader
// of it parses: the report of "key : value" lines that macOS's `scutil --proxy`
// prints (HTTPSEnable, HTTPSProxy, HTTPSPort).
//
// Here the report is built from the desktop's own proxy setting (GNOME's
// org.gnome.system.proxy through `gsettings`, when its mode is "manual" and it
// names an HTTPS host and port), else from this process's https_proxy or
// HTTPS_PROXY variable. A user name or password inside a proxy address never
// reaches the report.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace kavio {

// Prepares each helper command before it starts (the caller's child
// environment); may be empty.
using ProxyCommandPrep = std::function<void(Command&)>;

// The report, or nothing when no source could be read. A report whose
// HTTPSEnable is "0" means no HTTPS proxy is switched on. Each helper gets at
// most a few seconds.
std::optional<std::string> system_proxy_report(const ProxyCommandPrep& prepare = {});

// "host:port" parts of a proxy address such as "http://user:pw@10.0.0.2:3128/"
// (scheme, user information and path dropped; "[::1]" kept in brackets). The
// port is empty when the address names none.
struct ProxyAddress {
  std::string host;
  std::string port;
};
std::optional<ProxyAddress> parse_proxy_address(std::string_view value);

}  // namespace kavio
