#pragma once
// The `kavio://` URI scheme of mini-app pages. Each request is served on a
// thread of its own by the mini-app host, which attaches itself here; until it
// does, every request gets a plain 404 page.
#include <atomic>
#include <cstdint>
#include <functional>

#include "host/app_handle.hpp"
#include "host/weak_app_handle.hpp"
#include "platform/desktop.hpp"

namespace kavio {

using MiniappRequestServer =
    std::function<void(const AppHandle& app, SchemeRequest request, SchemeResponder responder)>;
void set_miniapp_request_server(MiniappRequestServer server);

// The scheme handler for the desktop layer: copies the request onto a new
// thread and returns at once. The desktop keeps it, so it holds the handle
// weakly; a request that comes while the desktop is going away is refused.
SchemeHandler miniapp_scheme_handler(WeakAppHandle app);

// A page the composition root answers itself (the spike check's test page):
// asked first for every request, true when it answered the request.
using OwnPageServer = std::function<bool(const SchemeRequest& request, const SchemeResponder& responder)>;
void set_own_page_server(OwnPageServer server);

// Requests served on the scheme since the process started.
std::uint64_t miniapp_request_count();

}  // namespace kavio
