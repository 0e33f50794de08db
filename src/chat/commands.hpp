#pragma once
// The built-in chat's page commands.

namespace kavio {

// Registers chat_send, chat_interrupt and chat_approve; once per process.
void wire_chat();

}  // namespace kavio
