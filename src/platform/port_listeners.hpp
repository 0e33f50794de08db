#pragma once
// Whether a TCP port is taken by a listener, read from the kernel's socket
// tables (/proc/net/tcp and tcp6) instead of by connecting: a connection
// proves nothing when the listener does not accept (its queue full) and counts
// against that queue when it does.
#include <cstdint>

namespace kavio {

// Whether some socket listens where it keeps 127.0.0.1:`port` from being
// bound: on 127.0.0.1, on every IPv4 address, or on every IPv6 address (or
// ::ffff:127.0.0.1). Sockets of another network namespace are not seen.
bool loopback_port_listened(std::uint16_t port);

}  // namespace kavio
