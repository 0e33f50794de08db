#pragma once
// The user's own model providers, kept in ~/.kavio/providers.json (under the
// self-test home when one is set). No cache: every call reads the file again.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "providers/presets.hpp"

namespace kavio {

std::filesystem::path providers_json_path();

// One provider object under the file's element rule: `id` and `name` texts are
// required, other members optional but of their own type, `builtin` ignored.
// The error is the reader's own message (e.g. "missing field `name`").
std::expected<ProviderPreset, std::string> provider_from_json(const nlohmann::json& value);
inline nlohmann::ordered_json serialize_provider(const ProviderPreset& p) { return provider_json(p); }

// The valid user providers in file order; empty when the file is missing or
// cannot be read as a whole. Never fails. A file that is there but cannot be
// read is moved aside to providers.json.broken-<seconds> by the first read
// that finds the store's lock free (else by the next save), and the user is
// told (lib/set_aside.hpp).
std::vector<ProviderPreset> load_user_providers();
// The newest copy of providers.json set aside because it could not be read
// that names the provider `id`; nothing when none does. What a lookup of a
// provider that vanished with it points the user at.
std::optional<std::filesystem::path> set_aside_copy_naming(const std::string& id);
// Replaces the file with the list (mode 0600: it holds keys). A file that is
// there but unreadable is first moved aside to providers.json.broken-<seconds>
// so that nothing the user wrote is lost.
std::expected<void, std::string> write_user_providers(const std::vector<ProviderPreset>& list);

// Validates and stores one provider: replaces the record with the same id, or
// appends it. A blank id is derived from the name ("custom-" + slug) and made
// unique, so adding never replaces an existing provider.
std::expected<ProviderPreset, std::string> save_provider(ProviderPreset record);
std::expected<void, std::string> delete_user_provider(const std::string& id);

}  // namespace kavio
