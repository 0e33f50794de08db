#pragma once
// The npm registry this machine's npm is configured with: tests that install a
// real npm package put it into the recipes they publish.
#include <string>

namespace kavio::testkit {

// `npm config get registry`, without the line break; "" when npm cannot tell.
std::string configured_npm_registry();

}  // namespace kavio::testkit
