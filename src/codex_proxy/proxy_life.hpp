#pragma once
// The local proxy's life, owned here alone (inside the codex_proxy module):
// every start, end and look-up of a proxy process goes through these
// functions, under the route's lock (RouteHold).
//
// A proxy of this home is a process of this user whose command line runs this
// home's proxy script (~/.kavio/codex-deepseek-proxy.mjs). Whoever started it
// (this process, another one, one that was killed half-way) and however long
// it takes to listen, it is found from /proc and named by its stamp (pid and
// start time), never by its number alone.
//
// A start records its proxy in ~/.kavio/codex-proxy.json (mode 0600: pid,
// start time, port, home, token and the route it serves) before the proxy may
// listen: the proxy waits for one line on its standard input, sent once the
// record names it, and ends by itself when its starter is gone before that.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codex_proxy/codex_route.hpp"
#include "platform/file_lock.hpp"
#include "platform/process_scan.hpp"

namespace kavio::codex_proxy_detail {

// One start, switch, stop or settle of the route at a time, in this process
// and across processes (codex-route.json.lock); a second one waits for its
// turn. A thread that holds it may take it again.
class RouteHold {
 public:
  RouteHold();
  ~RouteHold();
  RouteHold(const RouteHold&) = delete;
  RouteHold& operator=(const RouteHold&) = delete;

 private:
  std::unique_lock<std::recursive_mutex> in_process_;
};

struct ProxyRecord {
  ProcessStamp process;  // pid 0: the start had not got so far
  std::uint16_t port = 0;
  std::string home;
  std::string token;
  std::optional<CodexRoute> route;  // what it serves, key included
};

std::optional<ProxyRecord> load_proxy_record();

// "127.0.0.1:<port>"
std::string proxy_address();
// Whether something listens on the proxy's port (a listener that no longer
// accepts included).
bool codex_port_open();
// Whether the port stays open: a socket that is closing gets a moment to go.
bool codex_port_held();
// The answer when something that is no proxy of this home holds the port.
std::string port_taken_text();

// The running proxies of this home.
std::vector<ProcessStamp> home_proxies();

// Whether the proxy answers its health check, with `token`, as this process.
bool proxy_answers(const ProcessStamp& process, const std::string& token);

// The proxy of this home that serves `token`: the recorded one, else one found
// running (adopted: the record then names it, with `route`). Nothing when none
// answers.
std::optional<ProcessStamp> proxy_serving(const std::string& token, const std::optional<CodexRoute>& route);

// Whether the proxy this process started last still runs.
bool slot_proxy_alive();

// Ends every proxy of this home but `keep` (this process's child too) and,
// with none kept, forgets the record. The error names one that would not end.
std::expected<void, std::string> end_home_proxies(std::optional<ProcessStamp> keep = std::nullopt);

}  // namespace kavio::codex_proxy_detail
