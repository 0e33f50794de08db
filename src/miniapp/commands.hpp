#pragma once
// The mini-app host's page commands and its contribution to the action catalog.

namespace kavio {

// Registers the module's page commands and puts the installed mini-apps'
// declared actions into the catalog.
void wire_miniapp();

}  // namespace kavio
