#pragma once
// The journal page's commands (journal_inspect, journal_set_enabled,
// journal_clear) and the journal's catalog actions.

namespace kavio {

// Registers them; once per process (the composition root calls it).
void wire_journal();

}  // namespace kavio
