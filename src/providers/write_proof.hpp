#pragma once
// What a switch wrote into a tool's file, kept beside it (companions.hpp:
// write_proof_path, mode 0600, outliving ~/.kavio like the copies), so that a
// way back without this system's record takes an entry for its own only where
// it can prove it wrote that exact value there, never by its shape. One proof
// for every tool and every file: the writers say what they set through the
// record (config_record.hpp), and the proof follows from it.
//
// Per value of this system's that the file holds after the write: its place
// (as a path, and as describe_settings_path names it) and the SHA-256 of the
// value's text as the file's editor reads it (SettingsText::get): never a
// value itself. Per value the switch took out: its place. The values that tell the write are marked: those that hold
// the key it put there, or that the writer names (a provider's table in a
// file whose key lives elsewhere). A writer may also name places inside a
// value it set where its entry is known by identity (Hermes's credential by
// its label, its token), whatever the tool changed beside them since.
//
// Which write the proof holds: until a write has landed, the one in force in
// the file when it was made (the newest before it when none is) and the new
// one, so that a write killed between the proof and the file leaves the
// file's own write proven, however many such kills follow; once it has
// landed, that write alone. Nothing a way back has given back: the way back
// takes the proof away before it gives the file back, and a proof found
// beside a file given back since (given_back_since_switch) proves nothing.
//
// A write is in force in a file where one of its marked values still stands
// exactly as written (a write with none marked: where every value it set
// does): then each of its values that still stands so is this system's. A
// value of the user's of the same shape (a time-out the switch also writes,
// beside an address and token of their own) is not: the write is not in
// force there. Of several writes, the newest in force is the one.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "providers/writers/settings_text.hpp"

namespace kavio {

// What a writer tells the proof beyond the values it set.
struct ProofMarks {
  // The key the write puts into the file ("" for none): values that hold it
  // tell the write. It goes into no file of this system's.
  std::string key;
  // Values that tell the write besides those (the provider's table of a file
  // whose key is kept in another).
  std::vector<SettingsPath> anchors;
  // Places inside a value the write sets where its entry is known by
  // identity: one that still stands as written says the value that holds it
  // is this system's entry, changed since by the tool.
  std::vector<SettingsPath> identities;
};

// The proof's texts once a write of `places` (every value of this system's
// the file holds after it, in the order they were set) in `doc` (the file's
// new document) is added to the one beside `file`: until the write has
// landed (with the write in force in `now`, the file as it stands before the
// write, nothing when there is none or it does not read), and once it has.
// Nothing when no digest can be made or nothing was set.
struct ProofTexts {
  std::string until_landed;
  std::string landed;
};
std::optional<ProofTexts> proof_after_write(const std::filesystem::path& file, const SettingsText& doc,
                                            const std::vector<SettingsPath>& places, const ProofMarks& marks,
                                            const SettingsText* now);

// What the proof beside `file` proves in `doc` (the file as it is now).
struct ProvenWrites {
  // A proof of this system's writes stands beside the file, nothing given
  // back since: it, not the shape of the entries, says what is whose.
  bool stands = false;
  // The places the write in force set (the newest write's, when none is in
  // force), in the order it set them.
  std::vector<SettingsPath> places;
  // Those whose values stand exactly as written: this system's.
  std::vector<SettingsPath> proven;
  // Those whose values changed since, but hold this system's entry, known by
  // identity (ProofMarks::identities).
  std::vector<SettingsPath> by_identity;
  // The places the write took a value out of (an older version's entry), still
  // without one.
  std::vector<SettingsPath> taken_out;
};
ProvenWrites proven_writes(const std::filesystem::path& file, const SettingsText& doc);

// Whether a proof stands beside `file` (ProvenWrites::stands), told without
// reading the file.
bool proof_stands(const std::filesystem::path& file);

}  // namespace kavio
