#pragma once
// The mini-app host's page commands and its contribution to the action catalog.

#include "host/app_handle.hpp"

namespace kavio {

// Registers the module's page commands and puts the installed mini-apps'
// declared actions into the catalog.
void wire_miniapp();

// Answers one kavio:// request of a mini-app page (the scheme's server).
void answer_miniapp_request(const AppHandle& app, SchemeRequest request, SchemeResponder responder);

}  // namespace kavio
