#include "app/miniapp_scheme.hpp"

#include <strings.h>

#include "miniapp/miniapp.hpp"
#include "platform/hook_cell.hpp"
#include "platform/thread.hpp"

namespace kavio {
namespace {

std::atomic<std::uint64_t> g_requests{0};

HookCell<MiniappRequestServer> g_server;
HookCell<OwnPageServer> g_own_page;

const std::string kNotInstalledPage =
    "<!doctype html><meta charset=\"utf-8\"><title>404</title>"
    "<p>小程序宿主还没有装进当前版本，这个地址暂时打不开。</p>";

void serve_not_installed(const SchemeResponder& responder) {
  SchemeResponse r;
  r.status = 404;
  r.content_type = "text/html; charset=utf-8";
  r.headers.emplace_back("Access-Control-Allow-Origin", "*");
  r.headers.emplace_back("Content-Security-Policy", std::string(kMiniappLockedPolicy));
  r.body = kNotInstalledPage;
  responder.respond(std::move(r));
}

// A request that names another origin (also "null"). One that names none is
// let through here: the engine sends no Origin with a page's calls to its own
// origin either, so the routes that act tell the app's own page by the window
// and the page the engine says the request came from.
bool from_outside_page(const SchemeRequest& request) {
  for (const auto& [name, value] : request.headers) {
    if (strcasecmp(name.c_str(), "Origin") != 0) continue;
    return value != "kavio://localhost" && value != kFrontendOrigin;
  }
  return false;
}

}  // namespace

void set_miniapp_request_server(MiniappRequestServer server) { g_server.set(std::move(server)); }

void set_own_page_server(OwnPageServer server) { g_own_page.set(std::move(server)); }

std::uint64_t miniapp_request_count() { return g_requests.load(); }

SchemeHandler miniapp_scheme_handler(WeakAppHandle weak) {
  return [weak = std::move(weak)](SchemeRequest request, SchemeResponder responder) {
    auto refuse = [&](int status, const char* text) {
      SchemeResponse r;
      r.status = status;
      r.content_type = "text/plain; charset=utf-8";
      r.headers.emplace_back("Content-Security-Policy", std::string(kMiniappLockedPolicy));
      r.body = text;
      responder.respond(std::move(r));
    };
    // A request made by an outside page never reaches the mini-app host: its
    // routes act with the user's rights.
    if (from_outside_page(request)) return refuse(403, "forbidden");
    auto app = weak.lock();
    if (!app) return refuse(503, "closing");
    // A slow request must hold up neither the page nor other requests.
    spawn_detached_thread("kavio-scheme", [app = *app, request = std::move(request), responder]() mutable {
      MiniappRequestServer server = g_server.get();
      g_requests.fetch_add(1);
      if (OwnPageServer own = g_own_page.get(); own && own(request, responder)) return;
      if (server) {
        server(app, std::move(request), responder);
      } else {
        serve_not_installed(responder);
      }
    });
  };
}

}  // namespace kavio
