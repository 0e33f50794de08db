#pragma once
// How Kavio describes itself to the other AI tools on the machine: its
// identity and named credentials, the AI-facing manual with the pointer blocks
// that lead the tools' memory files to it, and the MCP connectors attached
// through the tools' own `mcp` sub-commands.

namespace kavio {

// Registers the module's page commands, binds its catalog actions and fills
// its start-up slot (the manual written afresh at every desktop start).
void wire_identity();

}  // namespace kavio
