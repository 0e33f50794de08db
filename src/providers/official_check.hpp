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
// back already; else the first backup) is the user's and does not count; it
// is taken before the restore (official_baseline), since a restore closes
// the record.
//
// What it does not promise: a key this system was never given (a provider
// the user deleted since, with ~/.kavio gone) is not known to it; without a
// record and a first backup every hit counts, also one the user typed in
// themselves.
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

// Every key this system may have written into a tool's file: this device's
// key, the keys of the built-in and the user's providers, the Codex route's
// key. Only keys of eight characters or more (a shorter one is no key).
std::vector<std::string> keys_written_by_kavio();

// The addresses only this system points tools at: the maker cloud's, and the
// Codex route's local proxy once the route module names it
// (set_local_proxy_address, at start-up). An address of them left in a file
// is something of this system's left, whatever key stands under it.
std::vector<std::string> addresses_written_by_kavio();
void set_local_proxy_address(std::function<std::string()> address);
// Whether `value` (a base address in a tool's file) is one of them.
bool is_kavio_address(std::string_view value);

struct OfficialBaseline {
  std::filesystem::path file;
  // The user's own bytes from before this system's first write ("" when
  // there was no file); nothing when neither a record nor a backup says.
  std::optional<std::string> users;
};
std::vector<OfficialBaseline> official_baseline(const std::vector<std::filesystem::path>& files);

// What is left of this system's in each file, one short phrase each
// ("config.toml 里的 kavio-zeplon", "auth.json 里 Kavio 写的 Key"), never
// quoting a key. Empty: nothing is left.
std::vector<std::string> official_leftovers(const std::vector<OfficialBaseline>& baseline,
                                            const std::vector<std::string>& keys);

}  // namespace kavio
