#pragma once
// Whether something accepts TCP connections at an address: a connect with a
// time-out, closed again at once without sending anything. The system never
// listens itself; this only looks at local preview servers.
#include <chrono>
#include <cstdint>
#include <string>

namespace kavio {

// `numeric_host` is an IPv4 or IPv6 address in numeric form ("127.0.0.1",
// "::1"). False on refusal, time-out or any error.
bool tcp_connects(const std::string& numeric_host, std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace kavio
