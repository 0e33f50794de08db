/*
 * Tries identity files in the order given and stops at the first with content, gathering a reason
 * for each one passed over.
 */
#include "platform/machine_id.hpp"

#include "platform/atomic_file.hpp"

namespace kavio {

std::vector<std::filesystem::path> machine_id_files() {
  return {"/etc/machine-id", "/var/lib/dbus/machine-id"};
}

std::expected<std::string, std::string> read_machine_id(const std::vector<std::filesystem::path>& files) {
  std::string reasons;
  for (const auto& file : files) {
    auto text = read_file(file);
    std::string why;
    if (text) {
      auto first = text->find_first_not_of(" \t\r\n");
      if (first != std::string::npos) {
        auto last = text->find_last_not_of(" \t\r\n");
        // Both positions are inclusive, hence the + 1: in " ab\n" first is 1 and last is 2, which
        // gives two characters.
        return text->substr(first, last - first + 1);
      }
      why = file.string() + ": empty";
    } else {
      why = text.error();
    }
    if (!reasons.empty()) reasons += "; ";
    reasons += why;
  }
  if (reasons.empty()) reasons = "no identity file to read";
  return std::unexpected(reasons);
}

}  // namespace kavio
