#pragma once
// This computer's key for the maker's cloud. It needs no sign-up: it is derived
// from the machine's own identity, so one machine always has one key, and it is
// kept in ~/.kavio/device.json (mode 0600) so later calls only read the file.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kavio {

// Every device key is this prefix followed by 64 lower-case hex digits.
inline constexpr std::string_view kDeviceKeyPrefix = "sk-";
inline constexpr std::size_t kDeviceKeyLength = 67;

std::filesystem::path device_json_path();

// The stored key when device.json holds one of the right form, else derived
// from the machine identity and stored. Fails only when no identity is readable
// (or the hashing library cannot be loaded).
std::expected<std::string, std::string> device_key();
// Same, with the machine identity taken from `identity` (tests pass their own).
using MachineIdentityFn = std::function<std::expected<std::string, std::string>()>;
std::expected<std::string, std::string> device_key_from(const MachineIdentityFn& identity);

// The text value of member `name` in JSON-like text that need not parse:
// "name" : "value", with a backslash taking the next character literally.
std::optional<std::string> read_quoted_field(std::string_view text, std::string_view name);

// SHA-256 (FIPS 180-4); an error only when the hashing library cannot be
// loaded.
std::expected<std::array<std::uint8_t, 32>, std::string> sha256_digest(std::string_view bytes);
// The digest as 64 lower-case hex digits.
std::expected<std::string, std::string> sha256_hex(std::string_view bytes);

}  // namespace kavio
