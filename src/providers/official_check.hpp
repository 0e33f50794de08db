#pragma once
// Whether a tool's way back ("official") really took this system out of its
// files, read from the files themselves once the restore is done: a key this
// system writes (this device's key, a key of a provider it keeps, the Codex
// route's key), one of its fixed entries (the provider ids kavio-zeplon,
// custom-kaviozep and kavio_deepseek, the variable KAVIO_ZEPLON_API_KEY, the
// "managed by Kavio" head of older versions) or one of its own addresses
// still in a file is something left. A restore that left something is not "official": the switch says
// what is left instead of success.
//
// What the user's own file held before this system's first write (the
// record's original; the file as it is, when the record says it was given
// back already; else a true copy beside it, users_backup) is the user's and
// does not count; it is taken before the restore (official_baseline), since
// a restore closes the record.
//
// What it does not promise: a key this system was never given (a provider
// the user deleted since, with ~/.kavio gone) is not known to it; without a
// record and a true copy of the user's file every hit counts, also one the
// user typed in themselves (the ways back count a key of the user's own
// providers only in a file this system wrote before: keys_telling_ours).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavio {

// The fixed identifiers of this system's entries in other programs' files.
inline constexpr std::string_view kKavioEntryIds[] = {"kavio-zeplon", "custom-kaviozep", "kavio_deepseek",
                                                      "KAVIO_ZEPLON_API_KEY", "managed by Kavio"};
// Hermes's profile name and credential label, which this system writes beside
// its entries there.
inline constexpr std::string_view kHermesProfileMark = "Kavio zeplon云";
inline constexpr std::string_view kHermesCredentialLabel = "KAVIO_KEY";

// The keys this system may have written into a tool's file, by whose they
// are. Only keys of eight characters or more (a shorter one is no key).
struct KavioKeys {
  // Only this system writes these: this device's key, the fixed keys of its
  // built-in providers, the key of the Codex route to the cloud.
  std::vector<std::string> own;
  // The keys of the user's providers saved here (and of the Codex route to
  // one of them): the user's own keys, which a file of theirs may hold
  // without this system ever writing it.
  std::vector<std::string> users;
  std::vector<std::string> all() const;
};
KavioKeys kavio_keys();
// Every one of them (kavio_keys().all()).
std::vector<std::string> keys_written_by_kavio();
// The keys that say `file` holds this system's entries: its own, and the
// user's providers' only where the last thing this system did to the file
// was a switch (switched_by_kavio_last: its copies sit beside it, and it has
// not given the file back since). In a file it never wrote, or gave back, a
// key the user also saved here is the user's own.
std::vector<std::string> keys_telling_ours(const std::filesystem::path& file, const KavioKeys& keys);

// The addresses only this system points tools at: the maker cloud's, and the
// Codex route's local proxy once the route module names it
// (set_local_proxy_address, at start-up). An address of them left in a file
// is something of this system's left, whatever key stands under it.
std::vector<std::string> addresses_written_by_kavio();
void set_local_proxy_address(std::function<std::string()> address);
// Whether `value` (a base address in a tool's file) is one of them.
bool is_kavio_address(std::string_view value);

// Whether `text` (a copy of a tool's file) holds anything of this system's:
// one of `keys` (keys_written_by_kavio), one of its fixed identifiers or
// marks, one of its own addresses. A copy that does is no copy of the user's
// file.
bool holds_kavio_entries(std::string_view text, const std::vector<std::string>& keys);
// Whether `text` holds one of `keys` or one of this system's own addresses:
// values only this system (or the user, through it) put there. Unlike its
// fixed ids, which a name of the user's may happen to hold, these say that
// a file is one this system wrote.
bool holds_kavio_key_or_address(std::string_view text, const std::vector<std::string>& keys);

// The reply's note for a file no copy of the user's could be found for: this
// system's entries are out, and what they replaced at each of `places` could
// not come back (a place that names one of this system's own ids is its
// entry, not named; "" when every place is such an entry: nothing of the
// user's was there). `program` may be empty (the file's name then says enough).
std::string lost_values_note(std::string_view program, std::string_view file, const std::vector<std::string>& places);
// The reply's note for what a way back left at the places this system's
// switch writes, because nothing proves this system wrote it there (no proof
// beside the file, or none in force: write_proof.hpp): it may be the user's
// own, whatever its shape. "" when `places` is empty.
std::string unproven_values_note(std::string_view program, std::string_view file, const std::vector<std::string>& places);
// Notes of several files as one, in order, "；" between them ("" for none).
std::string joined_notes(const std::vector<std::string>& notes);
// The places ("model.name", "modelProviders.openai") where two JSON texts of
// one file differ: members one has and the other not, or values that differ;
// objects both hold are compared member by member. Empty when either does
// not parse.
std::vector<std::string> changed_json_places(std::string_view before, std::string_view after);

struct OfficialBaseline {
  std::filesystem::path file;
  // The user's own bytes from before this system's first write ("" when
  // there was no file); nothing when neither a record nor a backup says.
  std::optional<std::string> users;
  // Whether a key of the user's providers left in the file counts as this
  // system's: only where it switched the file last (keys_telling_ours) and
  // no proof of its writes (write_proof.hpp) says what its own is. Where one
  // does, a key the way back left is one the proof does not prove.
  bool users_keys_count = true;
};
std::vector<OfficialBaseline> official_baseline(const std::vector<std::filesystem::path>& files);

// What is left of this system's in each file, one short phrase each
// ("config.toml 里的 kavio-zeplon", "auth.json 里 Kavio 写的 Key"), never
// quoting a key. Empty: nothing is left. The keys of the user's providers
// count where the baseline says so.
std::vector<std::string> official_leftovers(const std::vector<OfficialBaseline>& baseline, const KavioKeys& keys);

}  // namespace kavio
