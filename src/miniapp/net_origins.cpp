// The origins of permissions.net.allow: what each entry opens, read once by
// one rule for the install check, the page policy, the headless run's ports
// and names, and the labels of the app's card.
#include <arpa/inet.h>

#include <algorithm>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "lib/json.hpp"
#include "lib/text.hpp"
#include "miniapp/miniapp.hpp"

namespace kavio {
namespace {

using Fail = std::unexpected<std::string>;

// Empty text is refused here, so an entry ending in a bare ":" fails as a bad port instead of
// reading as zero.
bool is_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// A name of letters, digits and "-" in labels of 1 to 63 bytes joined by
// ".", none beginning or ending with "-"; or an IPv4 address written whole.
bool is_host_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  // Text made only of digits and dots must be a full IPv4 address. Without this branch "1.2.3"
  // would pass below as three ordinary labels.
  if (std::ranges::all_of(host, [](char c) { return c == '.' || (c >= '0' && c <= '9'); })) {
    in_addr address{};
    return ::inet_pton(AF_INET, std::string(host).c_str(), &address) == 1;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = host.find('.', start);
    const std::string_view label = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // An empty label covers a leading dot, a doubled dot and a trailing one, so "a.com." is
    // refused.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::expected<NetOrigin, std::string> parse_net_origin(std::string_view entry) {
  for (unsigned char c : entry) {
    // This runs before any parsing because miniapp_csp puts the accepted text into a
    // space-separated policy, where a blank would start another source.
    if (c <= 0x20 || c >= 0x7f) return Fail(std::string("含有空白、控制字符或非 ASCII 字符"));
  }
  const auto sep = entry.find("://");
  if (sep == std::string_view::npos) return Fail(std::string("缺少「协议://」"));
  NetOrigin origin;
  origin.scheme = std::string(entry.substr(0, sep));
  if (origin.scheme == "https" || origin.scheme == "wss") {
    origin.port = 443;
  } else if (origin.scheme == "http" || origin.scheme == "ws") {
    origin.port = 80;
  } else {
    return Fail(std::string("协议只能是 https、http、wss 或 ws"));
  }
  std::string_view rest = entry.substr(sep + 3);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.find('@') != std::string_view::npos) return Fail(std::string("不能带用户名或密码"));
  if (rest.find_first_of("/?#\\") != std::string_view::npos) return Fail(std::string("主机和端口后面只能跟 /"));
  std::string_view host = rest;
  std::optional<std::string_view> port;
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return Fail(std::string("IPv6 地址缺少「]」"));
    // For "[::1]:8080" the bracket closes at 4, so host is "::1", the remainder is ":8080" and
    // port becomes "8080".
    host = rest.substr(1, close - 1);
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return Fail(std::string("「]」后面只能跟「:端口」"));
    if (!after.empty()) port = after.substr(1);
    in6_addr address{};
    if (::inet_pton(AF_INET6, std::string(host).c_str(), &address) != 1) return Fail(std::string("IPv6 地址不对"));
  } else {
    // Splitting at the first colon leaves an unbracketed "::1" with an empty host, which
    // is_host_name refuses.
    if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
      host = rest.substr(0, colon);
      port = rest.substr(colon + 1);
    }
    if (!is_host_name(host)) return Fail(std::string("主机名不对（只能是域名或 IP 地址，不支持通配符）"));
  }
  if (port) {
    unsigned value = 0;
    // Five digits at most keep the sum below at 99999 or less, so it cannot overflow before the
    // range check. Leading zeros are accepted: "00080" gives 80.
    if (!is_digits(*port) || port->size() > 5) return Fail(std::string("端口应为 1 到 65535 的整数"));
    for (char c : *port) value = value * 10 + static_cast<unsigned>(c - '0');
    if (value == 0 || value > 65535) return Fail(std::string("端口应为 1 到 65535 的整数"));
    origin.port = static_cast<std::uint16_t>(value);
  }
  origin.host = ascii_lower(host);
  origin.text = std::string(entry.substr(0, sep + 3)) + std::string(rest);
  return origin;
}

std::vector<NetOrigin> declared_net_origins(const Perms& perms) {
  std::vector<NetOrigin> out;
  for (const auto& entry : perms.net.allow) {
    // Entries that do not parse are dropped silently; net_allow_problem is the function that
    // reports them.
    if (auto origin = parse_net_origin(entry)) out.push_back(std::move(*origin));
  }
  return out;
}

// Stops at the first bad entry in list order; an empty list has no problem.
std::optional<std::string> net_allow_problem(const Perms& perms) {
  for (const auto& entry : perms.net.allow) {
    auto origin = parse_net_origin(entry);
    if (origin) continue;
    return fmt::format("permissions.net.allow 里的 {} 不是网络来源：{}。应写成「协议://主机」或「协议://主机:端口」",
                       json_compact(json(entry)), origin.error());
  }
  return std::nullopt;
}

std::string net_allow_label(std::string_view entry) {
  auto origin = parse_net_origin(entry);
  if (!origin) return fmt::format("不放行 {}（{}）", json_compact(json(std::string(entry))), origin.error());
  return fmt::format("访问 {}（端口 {}）", origin->text, origin->port);
}

}  // namespace kavio
