#pragma once
// The provider page's checks: the provider test and the one kept from before,
// the remote model list, the AI diagnosis of a failed install and the Hermes
// browser inspection.

namespace kavio {

// Registers test_provider, kept_provider_test, list_remote_models and
// ai_diagnose and binds the action runtime.hermes_browser.inspect; later calls
// do nothing.
void wire_provider_test();

}  // namespace kavio
