#pragma once
// The one routine for outbound web requests: the curl program as a child.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/child_env.hpp"

namespace kavio {

// Runs curl with "--ssl-no-revoke" and the caller's arguments in the child
// environment. Exit 0 gives curl's output (stdout then stderr, untrimmed); any
// other exit gives "curl 退出码 {code}：{last 300 bytes}". It has no time-out
// of its own: callers pass "-m".
std::expected<std::string, std::string> run_curl(const std::vector<std::string>& args);

// The same run for a caller that reports the exit code itself (a download
// that tells how far it got): the exit code and the output, whatever the exit;
// the error only when curl could not start.
std::expected<CommandOutput, std::string> run_curl_output(const std::vector<std::string>& args);

// Whether a web address answers at all: a HEAD request that gets any HTTP
// status (an error status too) within `limit`, giving up on the connection
// after `connect_limit`.
bool url_answers(const std::string& url, std::chrono::seconds connect_limit, std::chrono::seconds limit);

// What a keyed request must not put on curl's command line, where every process
// of the machine can read it: header lines ("Authorization: Bearer …") and the
// request body.
struct CurlSecrets {
  std::vector<std::string> headers;
  std::optional<std::string> body;  // sent as-is, like --data-binary
};

// run_curl for a keyed request. The header lines (one header each, without line
// breaks) go to curl through a file ("-H @file") and the body through another
// ("--data-binary @file", which also makes the request a POST). Each file is
// created exclusively with mode 0600 in a folder of this call's own (mode 0700,
// unguessable name, under the temporary folder) and removed with its folder
// when curl has ended, whether the request succeeded or not; folders that a
// process killed mid-request left behind are removed by the next call once
// that process is gone. Errors read as run_curl's; a header line holding a line
// break (it would smuggle in another header) is refused before anything
// starts, with an error that does not repeat the line. Any number of calls may
// run at once.
std::expected<std::string, std::string> run_curl_with_headers(const std::vector<std::string>& args,
                                                              const std::vector<std::string>& headers);
std::expected<std::string, std::string> run_curl_with_headers(const std::vector<std::string>& args,
                                                              const CurlSecrets& secrets);

// A keyed request whose reply is read while it arrives (a server-sent event
// stream). The header lines and the body reach curl as with
// run_curl_with_headers; the reply's status line is read from a header dump
// in the same private folder, so a caller never has to guess the status from
// the body's text.
struct CurlStreamHooks {
  // Called once curl runs, with its process id (an interrupt may kill it).
  std::function<void(pid_t)> started;
  // Every piece of standard output, in order, as it arrives.
  std::function<void(std::string_view)> output;
  // Called when the output has ended and before curl is waited for: the last
  // moment at which the process id still names curl.
  std::function<void()> output_ended;
};
struct CurlStreamEnd {
  int exit_code = 0;     // -1 when a signal ended curl
  int http_status = 0;   // of the last response; 0 when none arrived
  std::string stderr_text;  // curl's own messages, invalid UTF-8 replaced
};
// Fails only when curl could not be prepared or started.
std::expected<CurlStreamEnd, std::string> run_curl_stream(const std::vector<std::string>& args,
                                                          const CurlSecrets& secrets,
                                                          const CurlStreamHooks& hooks);

}  // namespace kavio
