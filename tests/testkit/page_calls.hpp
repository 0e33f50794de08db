#pragma once
// Calling commands as a page does and reading their answers: through the fake
// desktop's page bridge, or through the command harness's JSON lines.
// (tests/host/fake_page.hpp adds the main window with the real command
// surface, and a body called without the dispatcher.)
#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/desktop_fake.hpp"

namespace kavio::testkit {

// Calls `name` with `args` from the window `label` and waits at most `limit`
// for the reply; a reply that does not come in time fails the test, naming
// the command.
PageReply call_page(FakeDesktop& desktop, const std::string& label, const std::string& name,
                    const nlohmann::json& args, std::chrono::seconds limit);

// Requests as the command harness reads them: one JSON text a line.
std::string harness_input(const std::vector<nlohmann::json>& requests);
// The answers among the harness's output lines (objects with a numeric id),
// by id; event and channel lines and anything that is no JSON are left out.
std::map<int, nlohmann::json> harness_answers(std::string_view out);

}  // namespace kavio::testkit
