#pragma once
// What a switch wrote into a tool's file, kept beside it (companions.hpp:
// write_proof_path, mode 0600, outliving ~/.kavio like the copies), so that a
// way back without this system's record takes an entry for its own only where
// it can prove it wrote that exact value there, never by its shape.
//
// Per value the write set, the place ("env.ANTHROPIC_AUTH_TOKEN", as
// describe_settings_path names it) and the SHA-256 of the value's text as the
// file's editor reads it (SettingsText::get): never a value itself. The values
// that hold the key the write put there are marked. Two writes are kept: the
// new one and the one in force in the file when it was made (the newest
// before it when none is), so that a write killed between the proof and the
// file leaves the file's own write proven, however many such kills follow.
//
// A write is in force in a file where one of its marked values still stands
// exactly as written (a write without a key: where every value it set that
// the caller asks about does): then each of its values that still stands so
// is this system's. A value of the user's of the same shape (a time-out the
// switch also writes, beside an address and token of their own) is not: the
// write is not in force there.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/writers/settings_text.hpp"

namespace kavio {

// The proof's text once a write of `paths` in `doc` (the file's new
// document) is added to the one beside `file`; `key` (the key the write put
// there, "" for none) marks the values that hold it; `now` is the file as it
// stands before the write (nothing when there is none or it does not read).
// Nothing when no digest can be made or nothing was set.
std::optional<std::string> proof_after_write(const std::filesystem::path& file, const SettingsText& doc,
                                             const std::vector<SettingsPath>& paths, std::string_view key,
                                             const SettingsText* now);

// The places among `candidates` whose values in `doc` (the file as it is
// now) this system can prove it wrote there. Empty without a proof, or where
// no write of it is in force.
std::vector<SettingsPath> proven_places(const std::filesystem::path& file, const SettingsText& doc,
                                        const std::vector<SettingsPath>& candidates);

}  // namespace kavio
