/*
 * Tells what Kavio wrote into other programs' config files from what the user put there, by
 * looking for keys, entry ids and addresses as plain substrings, whatever the file's format.
 * kavio_keys gathers the keys anew at each call and sorts them by whose they are.
 * official_baseline must run before a restore and official_leftovers after it, since the second
 * forgives whatever the first found in the user's own text. The note builders only phrase the
 * outcome. The one piece of shared state is the hook that names the local proxy's address.
 */
#include "providers/official_check.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "device/device.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fs_probe.hpp"
#include "platform/hook_cell.hpp"
#include "platform/json_reader.hpp"
#include "providers/config_record.hpp"
#include "providers/config_write.hpp"
#include "providers/presets.hpp"
#include "providers/write_proof.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

// Keys are looked for as bare substrings, so a very short one could turn up in unrelated text, and
// an empty one would be found in every text.
constexpr std::size_t kShortestKey = 8;

void add_key(std::vector<std::string>& keys, std::string key) {
  if (key.size() < kShortestKey) return;
  if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
}

// Holds a function, not the address, so each lookup asks for the current one. Until it is set,
// only the cloud's address is known.
HookCell<std::function<std::string()>> local_proxy_address;

}  // namespace

std::vector<std::string> addresses_written_by_kavio() {
  std::vector<std::string> out{std::string(maker_cloud_api())};
  if (auto proxy = local_proxy_address.get()) {
    // An empty address must stay out of the list: is_kavio_address would find it in whatever value
    // it is given.
    if (std::string address = proxy(); !address.empty()) out.push_back(std::move(address));
  }
  return out;
}

void set_local_proxy_address(std::function<std::string()> address) { local_proxy_address.set(std::move(address)); }

bool is_kavio_address(std::string_view value) {
  for (const auto& address : addresses_written_by_kavio()) {
    if (value.find(address) != std::string_view::npos) return true;
  }
  return false;
}

std::vector<std::string> KavioKeys::all() const {
  std::vector<std::string> out = own;
  // A key may stand in both lists; add_key keeps it once, in its place among the own keys.
  for (const auto& key : users) add_key(out, key);
  return out;
}

KavioKeys kavio_keys() {
  KavioKeys keys;
  if (auto device = device_key()) add_key(keys.own, *device);
  for (const auto& p : all_providers()) add_key(p.builtin ? keys.own : keys.users, p.api_key);
  // The Codex route keeps its key in its record: a provider's of the user's
  // (kind "custom"), or the cloud's.
  if (auto route = read_json_file_strict(kavio_home_dir() / "codex-route.json"); route && route->is_object()) {
    if (auto it = route->find("key"); it != route->end() && it->is_string()) {
      auto kind = route->find("kind");
      // A record with no kind, or one that is not a string, counts as the cloud's, so its key
      // lands among the own keys.
      const bool custom = kind != route->end() && kind->is_string() && kind->get<std::string>() == "custom";
      add_key(custom ? keys.users : keys.own, it->get<std::string>());
    }
  }
  return keys;
}

std::vector<std::string> keys_written_by_kavio() { return kavio_keys().all(); }

std::vector<std::string> keys_telling_ours(const fs::path& file, const KavioKeys& keys) {
  return switched_by_kavio_last(file) ? keys.all() : keys.own;
}

namespace {
// find returns 0 for an empty needle, so without the first test an empty key would match every
// text.
bool in_text(std::string_view text, std::string_view needle) {
  return !needle.empty() && text.find(needle) != std::string_view::npos;
}
}  // namespace

bool holds_kavio_key_or_address(std::string_view text, const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    if (in_text(text, key)) return true;
  }
  for (const auto& address : addresses_written_by_kavio()) {
    if (in_text(text, address)) return true;
  }
  return false;
}

bool holds_kavio_entries(std::string_view text, const std::vector<std::string>& keys) {
  for (std::string_view id : kKavioEntryIds) {
    if (in_text(text, id)) return true;
  }
  if (in_text(text, kHermesProfileMark) || in_text(text, kHermesCredentialLabel)) return true;
  return holds_kavio_key_or_address(text, keys);
}

namespace {
// "Claude Code 的 settings.json", or the file's name alone.
std::string file_of_program(std::string_view program, std::string_view file) {
  return program.empty() ? std::string(file) : fmt::format("{} 的 {}", program, file);
}
}  // namespace

std::string lost_values_note(std::string_view program, std::string_view file, const std::vector<std::string>& places) {
  const std::string where = file_of_program(program, file);
  // A place named by one of this system's own ids is its entry, no value of the user's.
  std::string names;
  // Given "modelProviders.kavio-zeplon" and "model.name", only the second is named. If all places
  // are dropped this way the note is empty, but if places was empty from the start the note still
  // appears, without names.
  for (const auto& p : places) {
    const bool own = std::any_of(std::begin(kKavioEntryIds), std::end(kKavioEntryIds),
                                 [&](std::string_view id) { return p.find(id) != std::string::npos; });
    if (!own) names += (names.empty() ? "" : "、") + p;
  }
  // Nothing but its own entries went: nothing of the user's was under them.
  if (!places.empty() && names.empty()) return std::string();
  return fmt::format("{} 里 Kavio 的条目已去掉，被它替换的你原来的值没法还原{}（Kavio 的改动记录和备份都不在了）", where,
                     names.empty() ? std::string() : "：" + names);
}

std::string unproven_values_note(std::string_view program, std::string_view file,
                                 const std::vector<std::string>& places) {
  // Unlike lost_values_note, this names places that hold one of Kavio's ids as well, since they
  // were left in the file.
  if (places.empty()) return std::string();
  std::string names;
  for (const auto& p : places) names += (names.empty() ? "" : "、") + p;
  return fmt::format("{} 里的 {} 留着没动：Kavio 无法证明是它写的", file_of_program(program, file), names);
}

std::string joined_notes(const std::vector<std::string>& notes) {
  std::string out;
  for (const auto& note : notes) {
    if (!note.empty()) out += (out.empty() ? "" : "；") + note;
  }
  return out;
}

namespace {
// Adds the path of each difference below at. {"m":{"k":2,"n":1}} against {"m":{"n":3},"z":4} gives
// m.k, m.n and z. Arrays are compared whole, and a member only one side has is named once, not
// leaf by leaf. The second loop needs only b's extra members, as the shared ones were compared in
// the first.
void collect_changes(const nlohmann::json& a, const nlohmann::json& b, const std::string& at,
                     std::vector<std::string>& out) {
  auto name = [&](const std::string& key) { return at.empty() ? key : at + "." + key; };
  if (!a.is_object() || !b.is_object()) {
    if (a != b) out.push_back(at);
    return;
  }
  for (const auto& [key, value] : a.items()) {
    auto other = b.find(key);
    if (other == b.end()) out.push_back(name(key));
    else collect_changes(value, *other, name(key), out);
  }
  for (const auto& [key, value] : b.items()) {
    if (!a.contains(key)) out.push_back(name(key));
  }
}
}  // namespace

std::vector<std::string> changed_json_places(std::string_view before, std::string_view after) {
  auto a = parse_json(before), b = parse_json(after);
  std::vector<std::string> out;
  // An empty result therefore does not prove that the texts are equal.
  if (!a || !b) return out;
  collect_changes(*a, *b, "", out);
  return out;
}

std::vector<OfficialBaseline> official_baseline(const std::vector<fs::path>& files) {
  std::vector<OfficialBaseline> out;
  for (const auto& file : files) {
    OfficialBaseline b{file, config_record_original(file)};
    // An open record is enough by itself to make the user's provider keys count; a standing proof
    // matters only when no record is open.
    b.users_keys_count = config_record_open(file) || (switched_by_kavio_last(file) && !proof_stands(file));
    // Given back already: what the file holds now is the user's.
    if (!b.users && config_record_closed(file)) b.users = read_file(file).value_or(std::string());
    // Reached when the record gave no original and was not closed either. A true copy comes first,
    // and the marker for a file that did not exist is asked only when there is none.
    if (!b.users) {
      // Only a true copy of the user's file spares what it holds from the
      // read-back (a link, an empty copy are none). Whether the tool could
      // read it is left to its restore: here it only keeps the user's own
      // text from counting as something left.
      if (auto backup = users_backup(file, [](const std::string&) { return true; })) b.users = std::move(*backup);
      else if (entry_exists(no_original_marker_path(file))) b.users = std::string();
    }
    out.push_back(std::move(b));
  }
  return out;
}

std::vector<std::string> official_leftovers(const std::vector<OfficialBaseline>& baseline, const KavioKeys& known) {
  std::vector<std::string> left;
  const std::vector<std::string> all = known.all();
  for (const auto& b : baseline) {
    const std::vector<std::string>& keys = b.users_keys_count ? all : known.own;
    // A folder in the file's place holds no settings, as the writers read it.
    std::error_code ec;
    if (!exists_quietly(b.file) || fs::is_directory(b.file, ec)) continue;
    const std::string name = b.file.filename().string();
    auto text = read_file(b.file);
    if (!text) {
      // An unreadable file is reported as something left, so that a restore nobody could check
      // does not pass as complete.
      left.push_back(fmt::format("{} 读不出来，没法确认", name));
      continue;
    }
    // One appearance anywhere in the user's earlier text spares the needle in the whole file,
    // wherever it stands now. An empty baseline and a missing one both spare nothing.
    auto users_own = [&](std::string_view needle) { return b.users && b.users->find(needle) != std::string::npos; };
    bool key_left = false;
    for (const auto& key : keys) {
      if (text->find(key) != std::string::npos && !users_own(key)) key_left = true;
    }
    // However many keys remain, the file gets one phrase, and it does not quote them.
    if (key_left) left.push_back(fmt::format("{} 里 Kavio 写的 Key", name));
    for (std::string_view id : kKavioEntryIds) {
      if (text->find(id) != std::string::npos && !users_own(id)) left.push_back(fmt::format("{} 里的 {}", name, id));
    }
    // Addresses are checked apart from keys, so one still in the file is reported even when the
    // key beside it is the user's.
    for (const auto& address : addresses_written_by_kavio()) {
      if (text->find(address) != std::string::npos && !users_own(address)) {
        left.push_back(fmt::format("{} 里 Kavio 的地址 {}", name, address));
      }
    }
  }
  return left;
}

}  // namespace kavio
