#include "app/bindings.hpp"

#include "crashlog/crashlog.hpp"
#include "journal/journal.hpp"

namespace kavio {

void bind_all_actions() {
  bind_crashlog_actions();
  bind_journal_actions();
}

}  // namespace kavio
