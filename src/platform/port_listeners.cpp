/*
 * Scans the kernel's IPv4 socket table, then the IPv6 one if the first has no match, for a
 * listener on the port whose address would block 127.0.0.1. A table that cannot be opened yields
 * no lines, so it counts as having no listener.
 */
#include "platform/port_listeners.hpp"

#include <fstream>
#include <sstream>
#include <string>

namespace kavio {
namespace {

constexpr const char* kListenState = "0A";

// The address:port columns whose address keeps 127.0.0.1 from being bound,
// as the tables write them (hexadecimal, in the kernel's byte order).
bool blocks_loopback(const std::string& address, bool ipv6) {
  if (!ipv6) return address == "0100007F" || address == "00000000";
  return address == "00000000000000000000000000000000" || address == "0000000000000000FFFF00000100007F";
}

bool table_has_listener(const char* table, std::uint16_t port, bool ipv6) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    if (!(fields >> slot >> local >> remote >> state) || state != kListenState) continue;
    const auto colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    unsigned long number = 0;
    try {
      // Base 16, as the port is hexadecimal too: "0100007F:1F90" gives 0x1F90, port 8080. stoul
      // throws when no digits follow the colon, and such a line is skipped.
      number = std::stoul(local.substr(colon + 1), nullptr, 16);
    } catch (...) {
      continue;
    }
    if (number == port && blocks_loopback(local.substr(0, colon), ipv6)) return true;
  }
  return false;
}

}  // namespace

bool loopback_port_listened(std::uint16_t port) {
  return table_has_listener("/proc/net/tcp", port, false) || table_has_listener("/proc/net/tcp6", port, true);
}

}  // namespace kavio
