#pragma once
// The term module's page commands and start-up work.

namespace kavio {

// Registers this module's commands; once per process.
void wire_term();

}  // namespace kavio
