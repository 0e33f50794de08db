#pragma once
// This machine's stable identity: the systemd/D-Bus machine id, which stays the
// same across boots and differs between installations.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace kavio {

// Where the identity is looked for, in order.
std::vector<std::filesystem::path> machine_id_files();

// The first file of the list whose content is not blank, trimmed. The error
// lists each file with why it gave nothing.
std::expected<std::string, std::string> read_machine_id(const std::vector<std::filesystem::path>& files);
inline std::expected<std::string, std::string> read_machine_id() { return read_machine_id(machine_id_files()); }

}  // namespace kavio
