#pragma once
// The application's version: reported by the MCP server, the registry document and
// anything else that names the running build.

namespace kavio {

inline constexpr const char* kAppVersion = "0.9.90";

}  // namespace kavio
