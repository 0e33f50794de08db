/*
 * Runs a scripted HTTP server on threads of its own. The constructor binds a loopback port and
 * starts an acceptor thread, which gives an accepted socket to a new worker thread running
 * serve(). The worker parses one request, records it, looks up its route, sends the reply and
 * closes the socket. One mutex guards the routes, the recorded requests and the worker list, which
 * the test's thread and the server's threads share. stop() ends the acceptor before it joins the
 * workers, so no worker can be added once the list is taken.
 */
#include "testkit/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kavio::testkit {
namespace {

// Compared with a count that goes up and is not brought down, so it bounds the connections of a
// server's whole life, not those open at once.
constexpr int kMaxConnections = 512;
// Limits a single wait in read_more(): a client that keeps sending bytes can take longer in total.
constexpr auto kIoTimeout = std::chrono::seconds(10);

std::string normalise_route(const std::string& path) {
  for (std::string scheme : {"https://", "http://"}) {
    if (path.starts_with(scheme)) return "/" + path.substr(scheme.size());
  }
  return path;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes writing to a closed connection return an error; by default SIGPIPE would
    // end the whole test process. A send may take part of the data, so the loop drops what went
    // out and goes on.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until `pred` is satisfied, the peer closes, or the time-out passes.
bool read_more(int fd, std::string& buf) {
  // One call is one wait and one read of up to 16384 bytes, so callers loop until they have
  // enough. On a time-out, an error or a closed peer `buf` stays as it was.
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kIoTimeout).count())) <= 0) return false;
  char tmp[16384];
  ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
  if (n <= 0) return false;
  buf.append(tmp, static_cast<size_t>(n));
  return true;
}

std::string lower(std::string s) {
  // std::tolower is undefined for negative values other than EOF, which a plain char can hold,
  // hence the cast.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

HttpResponse HttpResponse::text(std::string body, int status) {
  return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body)};
}
HttpResponse HttpResponse::json(std::string body, int status) {
  return {status, {{"Content-Type", "application/json"}}, std::move(body)};
}
HttpResponse HttpResponse::sse(std::vector<std::string> events, std::chrono::milliseconds gap) {
  // With no events the stream stays empty, and serve() then sends an ordinary reply with
  // Content-Length: 0.
  HttpResponse r{200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}}, ""};
  r.stream = std::move(events);
  r.chunk_delay = gap;
  return r;
}

// The listening socket and the port are set before the acceptor starts. The two atomics are read
// without the mutex.
struct LoopbackServer::Impl {
  int listen_fd = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<int> connections{0};
  std::thread acceptor;
  mutable std::mutex mutex;
  std::vector<std::thread> workers;
  // A fixed response is held once and shared, so a large body (a whole
  // program) is not copied for every request that asks for it.
  struct Route {
    std::pair<std::string, std::string> key;
    HttpHandler handler;
    std::shared_ptr<const HttpResponse> fixed;
  };
  std::vector<Route> routes;
  std::vector<HttpRequest> requests;

  void serve(int fd) {
    std::string buf;
    size_t header_end;
    while ((header_end = buf.find("\r\n\r\n")) == std::string::npos) {
      // A client that sends no full header block gets no reply and is not recorded, though it was
      // counted as a connection.
      if (buf.size() > (1 << 20) || !read_more(fd, buf)) return void(::close(fd));
    }
    HttpRequest req;
    std::string_view head(buf.data(), header_end);
    size_t line_end = head.find("\r\n");
    std::string_view first = head.substr(0, line_end);
    // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // 4, "/a?x=1", split below into path "/a" and query "x=1".
    size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    req.method = std::string(first.substr(0, sp1));
    req.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
    size_t q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.query = req.target.substr(q + 1);
    // A request without header lines has no line break inside `head`; starting at its end skips
    // the loop.
    size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t end = head.find("\r\n", pos);
      if (end == std::string_view::npos) end = head.size();
      std::string_view line = head.substr(pos, end - pos);
      size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string value(line.substr(colon + 1));
        value.erase(0, value.find_first_not_of(' '));
        // Lower-case names let the lookups below ignore the sender's spelling. A repeated header
        // keeps its last value.
        req.headers[lower(std::string(line.substr(0, colon)))] = value;
      }
      pos = end + 2;
    }
    std::string rest = buf.substr(header_end + 4);
    if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
      // `rest` may already hold body bytes that arrived with the headers, so the loop reads just
      // what is lacking. If the peer stops early, the body is what came.
      size_t want = std::stoul(it->second);
      while (rest.size() < want && read_more(fd, rest)) {
      }
      req.body = rest.substr(0, want);
    } else if (lower(req.headers["transfer-encoding"]) == "chunked") {
      // Decode chunked bodies (curl uses them for streamed uploads).
      size_t at = 0;
      // In "5\r\nhello\r\n0\r\n\r\n" the first size line ends at 1, the data starts at 3 and the
      // next size line at 1 + 2 + 5 + 2 = 10, where size 0 ends the body.
      for (;;) {
        size_t nl;
        while ((nl = rest.find("\r\n", at)) == std::string::npos && read_more(fd, rest)) {
        }
        if (nl == std::string::npos) break;
        size_t len = std::stoul(rest.substr(at, nl - at), nullptr, 16);
        while (rest.size() < nl + 2 + len + 2 && read_more(fd, rest)) {
        }
        if (len == 0) break;
        req.body += rest.substr(nl + 2, len);
        at = nl + 2 + len + 2;
      }
    }
    const Route* match = nullptr;
    HttpHandler handler;
    std::shared_ptr<const HttpResponse> fixed;
    {
      std::lock_guard lock(mutex);
      // Recorded before anything is sent, so a client that has its reply can rely on finding the
      // request in requests().
      requests.push_back(req);
      for (const Route& r : routes) {
        // The search does not stop at a hit: the route added last wins, which lets a test replace
        // an earlier one.
        if ((r.key.first == "*" || r.key.first == req.method) && r.key.second == req.path) match = &r;
      }
      if (match) {
        // Copied under the lock because `match` points into `routes`, which a later route() call
        // may reallocate. The handler then runs unlocked and may itself call route() or
        // requests().
        handler = match->handler;
        fixed = match->fixed;
      }
    }
    HttpResponse made;
    if (!fixed) made = handler ? handler(req) : HttpResponse::text("not found", 404);
    const HttpResponse& res = fixed ? *fixed : made;
    if (res.delay.count() > 0) std::this_thread::sleep_for(res.delay);
    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", res.status, reason(res.status));
    for (auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
    // A streamed reply has no length; closing the connection marks its end.
    if (res.stream.empty()) out += fmt::format("Content-Length: {}\r\n", res.body.size());
    out += "Connection: close\r\n\r\n";
    if (res.stream.empty()) {
      if (send_all(fd, out)) send_all(fd, res.body);
    } else if (send_all(fd, out)) {
      for (auto& piece : res.stream) {
        // Checked before each piece so that stop() need not wait for the rest of a long stream.
        if (stopping || !send_all(fd, piece)) break;
        if (res.chunk_delay.count() > 0) std::this_thread::sleep_for(res.chunk_delay);
      }
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

  void accept_loop() {
    while (!stopping) {
      pollfd p{listen_fd, POLLIN, 0};
      // Waking every 50 ms lets the loop notice `stopping` when no client connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // fetch_add returns the count before this connection: 0 to 511 are served, and the 513th is
      // closed at once but still counted.
      if (connections.fetch_add(1) >= kMaxConnections) {
        ::close(fd);
        continue;
      }
      std::lock_guard lock(mutex);
      workers.emplace_back([this, fd] { serve(fd); });
    }
  }
};

LoopbackServer::LoopbackServer() : impl_(std::make_unique<Impl>()) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel for a free port; getsockname() below reads back which one it chose.
  addr.sin_port = 0;
  // A busy machine can run short of free ports or descriptors for a moment;
  // try again for a while before the test gives up, and say why.
  int error = 0;
  // Fifty attempts with 49 pauses of 100 ms wait about 4.9 seconds in all.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl_->listen_fd < 0) {
      error = errno;
      continue;
    }
    int one = 1;
    ::setsockopt(impl_->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::listen(impl_->listen_fd, 64) == 0) {
      error = 0;
      break;
    }
    // Saved before close(), which may overwrite errno.
    error = errno;
    ::close(impl_->listen_fd);
    impl_->listen_fd = -1;
  }
  if (error != 0) throw std::runtime_error(fmt::format("loopback server: cannot listen: {}", std::strerror(error)));
  socklen_t len = sizeof addr;
  ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->port = ntohs(addr.sin_port);
  // Started last, since the thread uses the listening socket without a lock.
  impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::stop() {
  // The first call does the work; a later one, such as the destructor's after an explicit stop(),
  // returns here.
  if (impl_->stopping.exchange(true)) return;
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  ::close(impl_->listen_fd);
  // Joined without the mutex held: a worker needs it to record its request, so joining under the
  // lock could deadlock.
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->mutex);
    workers.swap(impl_->workers);
  }
  for (auto& t : workers) t.join();
}

int LoopbackServer::port() const { return impl_->port; }

int LoopbackServer::connections() const { return impl_->connections.load(); }

std::string LoopbackServer::url(const std::string& path) const {
  return fmt::format("http://127.0.0.1:{}{}", impl_->port, path);
}

// Handlers run on worker threads, possibly several at once, so state they share needs its own
// guard.
void LoopbackServer::route(const std::string& method, const std::string& path, HttpHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.push_back({{method, normalise_route(path)}, std::move(handler), nullptr});
}

void LoopbackServer::route(const std::string& method, const std::string& path, HttpResponse response) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.push_back(
      {{method, normalise_route(path)}, nullptr, std::make_shared<const HttpResponse>(std::move(response))});
}

std::vector<HttpRequest> LoopbackServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy, which the test can walk through while more requests arrive.
  return impl_->requests;
}

}  // namespace kavio::testkit
