#include "platform/system_proxy.hpp"

#include <chrono>

#include "platform/environment.hpp"

namespace kavio {
namespace {

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// One gsettings value as text: quotes of a string value removed.
std::optional<std::string> gsettings_get(const ProxyCommandPrep& prepare, const std::string& schema,
                                         const std::string& key) {
  Command cmd("gsettings", {"get", schema, key});
  if (prepare) prepare(cmd);
  cmd.stdin_mode(Stdio::Null);
  auto out = run_captured(std::move(cmd), std::chrono::seconds(5));
  if (!out || out->timed_out || out->exit_code != 0) return std::nullopt;
  std::string_view v = trim_ascii(out->out);
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') v = v.substr(1, v.size() - 2);
  return std::string(v);
}

bool only_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Keeps what a report line can carry: no line breaks, no colons in a port.
bool safe_for_report(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string report(const std::optional<ProxyAddress>& address) {
  std::string text = "<dictionary> {\n";
  if (!address || address->host.empty()) {
    text += "  HTTPSEnable : 0\n";
  } else {
    text += "  HTTPSEnable : 1\n";
    if (!address->port.empty()) text += "  HTTPSPort : " + address->port + "\n";
    text += "  HTTPSProxy : " + address->host + "\n";
  }
  text += "}\n";
  return text;
}

std::optional<ProxyAddress> desktop_setting(const ProxyCommandPrep& prepare, bool& readable) {
  auto mode = gsettings_get(prepare, "org.gnome.system.proxy", "mode");
  readable = mode.has_value();
  if (!mode || *mode != "manual") return std::nullopt;
  auto host = gsettings_get(prepare, "org.gnome.system.proxy.https", "host");
  auto port = gsettings_get(prepare, "org.gnome.system.proxy.https", "port");
  if (!host || host->empty() || !safe_for_report(*host)) return std::nullopt;
  ProxyAddress a{*host, ""};
  if (port && only_digits(*port) && *port != "0") a.port = *port;
  return a;
}

}  // namespace

std::optional<ProxyAddress> parse_proxy_address(std::string_view value) {
  value = trim_ascii(value);
  if (auto scheme = value.find("://"); scheme != std::string_view::npos) value.remove_prefix(scheme + 3);
  if (auto slash = value.find_first_of("/?#"); slash != std::string_view::npos) value = value.substr(0, slash);
  // User information never leaves this function.
  if (auto at = value.rfind('@'); at != std::string_view::npos) value.remove_prefix(at + 1);
  if (value.empty() || !safe_for_report(value)) return std::nullopt;
  ProxyAddress a;
  if (value.front() == '[') {
    auto close = value.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    a.host = std::string(value.substr(0, close + 1));
    std::string_view rest = value.substr(close + 1);
    if (rest.starts_with(":")) a.port = std::string(rest.substr(1));
  } else if (auto colon = value.rfind(':'); colon != std::string_view::npos) {
    a.host = std::string(value.substr(0, colon));
    a.port = std::string(value.substr(colon + 1));
  } else {
    a.host = std::string(value);
  }
  if (a.host.empty()) return std::nullopt;
  if (!a.port.empty() && !only_digits(a.port)) return std::nullopt;
  return a;
}

std::optional<std::string> system_proxy_report(const ProxyCommandPrep& prepare) {
  bool desktop_readable = false;
  if (auto a = desktop_setting(prepare, desktop_readable)) return report(a);
  for (const char* name : {"https_proxy", "HTTPS_PROXY"}) {
    auto value = env_raw(name);
    if (!value || trim_ascii(*value).empty()) continue;
    return report(parse_proxy_address(*value));
  }
  if (desktop_readable) return report(std::nullopt);
  return std::nullopt;
}

}  // namespace kavio
