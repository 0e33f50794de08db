#pragma once
// The connector page's commands (list_connectors, add_connector,
// remove_connector) and the two runtime.connector.* actions behind them.

namespace kavio {

// Registers the three commands and binds the two actions; once per process,
// later calls do nothing.
void wire_connector_commands();

}  // namespace kavio
