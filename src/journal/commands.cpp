#include "journal/commands.hpp"

#include <nlohmann/json.hpp>

#include "host/action_bridge.hpp"
#include "host/commands.hpp"
#include "journal/journal.hpp"
#include "lib/try.hpp"

namespace kavio {
namespace {

CommandReply cmd_journal_inspect(const CommandCall& call) {
  auto days = KAVIO_TRY(call.args.get_optional<std::uint64_t>("days"));
  return run_action_blocking("runtime.journal.inspect", json{{"days", days.value_or(1)}});
}

CommandReply cmd_journal_set_enabled(const CommandCall& call) {
  bool enabled = KAVIO_TRY(call.args.get<bool>("enabled"));
  KAVIO_TRY(journal_set_enabled(enabled));
  return json();
}

CommandReply cmd_journal_clear(const CommandCall&) {
  KAVIO_TRY(journal_clear());
  return json();
}

}  // namespace

void wire_journal() {
  constexpr std::string_view kOwner = "journal";
  register_command(kOwner, "journal_inspect", cmd_journal_inspect);
  register_command(kOwner, "journal_set_enabled", cmd_journal_set_enabled);
  register_command(kOwner, "journal_clear", cmd_journal_clear);
  bind_journal_actions();
}

}  // namespace kavio
