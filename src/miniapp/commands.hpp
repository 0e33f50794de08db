#pragma once
// The mini-app host's page commands and its contribution to the action catalog.

#include <string_view>

#include "host/app_handle.hpp"

namespace kavio {

// Registers the module's page commands and puts the installed mini-apps'
// declared actions into the catalog.
void wire_miniapp();

// The command-line switches: the end-to-end self-test in a throw-away root
// (0 when every check passed), the foreground install of the built-in apps,
// and the listing of installed apps and their catalog actions.
int miniapp_selftest();
int miniapp_ensure_switch();
int miniapp_list_switch();

// A window closed: the pictures its app held there go with it.
void release_miniapp_window_images(std::string_view window_label);

// Answers one kavio:// request of a mini-app page (the scheme's server).
void answer_miniapp_request(const AppHandle& app, SchemeRequest request, SchemeResponder responder);

}  // namespace kavio
