#pragma once
// The agent module's page commands and start-up work.

namespace kavio {

// Registers this module's commands; once per process.
void wire_agent();

}  // namespace kavio
