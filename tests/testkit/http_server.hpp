#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: it stands in for the web
// services the system reaches through curl. Routes are scripted per test;
// every request is recorded. One connection per request (Connection: close).
// It serves on a random port, refuses more than a bounded number of
// connections and stops when the object is destroyed.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kavio::testkit {

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // target without the query
  std::string query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // before anything is sent
  // When not empty the body is ignored and these pieces are sent one by one
  // (server-sent events), `chunk_delay` apart, then the connection closes.
  std::vector<std::string> stream;
  std::chrono::milliseconds chunk_delay{0};

  static HttpResponse text(std::string body, int status = 200);
  static HttpResponse json(std::string body, int status = 200);
  static HttpResponse sse(std::vector<std::string> events,
                          std::chrono::milliseconds gap = std::chrono::milliseconds(0));
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT" followed by the path.
  std::string url(const std::string& path = "/") const;

  // `path` is matched exactly against the request path. An address like
  // "https://host/p" is registered as "/host/p", the form in which the curl
  // stand-in of TempHome::route_https_to delivers it. Method "*" matches any.
  void route(const std::string& method, const std::string& path, HttpHandler handler);
  void route(const std::string& method, const std::string& path, HttpResponse response);

  std::vector<HttpRequest> requests() const;
  // Connections taken so far, those that never sent a request included.
  int connections() const;
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavio::testkit
