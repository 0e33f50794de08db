#include "providers/write_proof.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "device/device.hpp"
#include "lib/json.hpp"
#include "platform/fs_probe.hpp"
#include "platform/json_reader.hpp"
#include "providers/companions.hpp"
#include "providers/config_write.hpp"

namespace kavio {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kProofWritesKept = 2;

struct ProvenValue {
  SettingsPath path;
  std::string digest;  // "" for a value the write took out
  bool marks = false;  // tells the write (ProofMarks)
  // For a place known by identity: the value of the write it lies in.
  std::optional<SettingsPath> within;
  bool gone() const { return digest.empty(); }
};
using ProvenWrite = std::vector<ProvenValue>;

// A place as an older proof names it, where it keeps no path: member names
// joined by dots (the only places it kept).
SettingsPath path_of_description(const std::string& at) {
  SettingsPath path;
  std::size_t start = 0;
  for (std::size_t dot = at.find('.'); ; dot = at.find('.', start)) {
    path.push_back(SettingsStep::member(at.substr(start, dot == std::string::npos ? std::string::npos : dot - start)));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return path;
}

std::optional<ProvenValue> value_from_json(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  auto digest = v.find("sha256");
  auto gone = v.find("gone");
  const bool taken_out = gone != v.end() && gone->is_boolean() && gone->get<bool>();
  if (!taken_out && (digest == v.end() || !digest->is_string() || digest->get_ref<const std::string&>().empty())) {
    return std::nullopt;
  }
  ProvenValue out;
  if (!taken_out) out.digest = digest->get<std::string>();
  if (auto path = v.find("path"); path != v.end()) {
    auto read = settings_path_from_json(*path);
    if (!read || read->empty()) return std::nullopt;
    out.path = std::move(*read);
  } else if (auto at = v.find("at"); at != v.end() && at->is_string() && !at->get_ref<const std::string&>().empty()) {
    out.path = path_of_description(at->get<std::string>());
  } else {
    return std::nullopt;
  }
  auto flag = [&](const char* name) {
    auto it = v.find(name);
    return it != v.end() && it->is_boolean() && it->get<bool>();
  };
  out.marks = !taken_out && (flag("marks") || flag("key"));  // "key": an older proof's name for the same
  if (auto within = v.find("within"); within != v.end()) {
    out.within = settings_path_from_json(*within);
    if (!out.within) return std::nullopt;
  }
  return out;
}

// The writes the proof beside `file` holds, oldest first. A proof that does
// not read as one (cut short, edited by hand, a folder in its place) proves
// nothing, and the next write starts it afresh; so does one beside a file
// given back since, which a way back killed before it could take it away
// left behind.
std::vector<ProvenWrite> load_writes(const fs::path& file) {
  std::vector<ProvenWrite> writes;
  const fs::path proof = write_proof_path(file);
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(proof, ec))) return writes;
  if (given_back_since_switch(file)) return writes;
  auto doc = read_json_file_strict(proof);
  if (!doc || !doc->is_object()) return writes;
  auto list = doc->find("writes");
  if (list == doc->end() || !list->is_array()) return writes;
  for (const auto& w : *list) {
    if (!w.is_object() || !w.contains("values") || !w["values"].is_array()) continue;
    ProvenWrite write;
    for (const auto& v : w["values"]) {
      if (auto value = value_from_json(v)) write.push_back(std::move(*value));
    }
    if (!write.empty()) writes.push_back(std::move(write));
  }
  return writes;
}

std::optional<std::string> digest_of_value(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  auto hex = sha256_hex(*value);
  if (!hex) return std::nullopt;
  return std::move(*hex);
}

// Whether `v` stands in `doc` as the write left it (a value taken out: still out).
bool stands_in(const ProvenValue& v, const SettingsText& doc) {
  if (v.gone()) return doc.kind(v.path) == SettingsKind::Absent;
  return digest_of_value(doc.get(v.path)) == v.digest;
}

// Whether `write` is in force in `doc`: one of its marked values stands
// exactly as written, or, for a write with none marked, every value it set
// does.
bool in_force(const ProvenWrite& write, const SettingsText& doc) {
  if (std::any_of(write.begin(), write.end(), [](const ProvenValue& v) { return v.marks; })) {
    return std::any_of(write.begin(), write.end(), [&](const ProvenValue& v) { return v.marks && stands_in(v, doc); });
  }
  bool any = false;
  for (const ProvenValue& v : write) {
    if (v.within || v.gone()) continue;
    if (!stands_in(v, doc)) return false;
    any = true;
  }
  return any;
}

bool prefix_of(const SettingsPath& prefix, const SettingsPath& path) {
  return prefix.size() < path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

std::string proof_text(const std::vector<ProvenWrite>& writes) {
  nlohmann::json list = nlohmann::json::array();
  for (const ProvenWrite& w : writes) {
    nlohmann::json values = nlohmann::json::array();
    for (const ProvenValue& v : w) {
      nlohmann::json one = {{"at", describe_settings_path(v.path)}, {"path", settings_path_json(v.path)}};
      if (v.gone()) one["gone"] = true;
      else one["sha256"] = v.digest;
      if (v.marks) one["marks"] = true;
      if (v.within) one["within"] = settings_path_json(*v.within);
      values.push_back(std::move(one));
    }
    list.push_back(nlohmann::json{{"values", std::move(values)}});
  }
  return json_pretty(nlohmann::json{{"v", 2}, {"writes", std::move(list)}}) + "\n";
}

}  // namespace

std::optional<ProofTexts> proof_after_write(const fs::path& file, const SettingsText& doc,
                                            const std::vector<SettingsPath>& places, const ProofMarks& marks,
                                            const SettingsText* now) {
  ProvenWrite write;
  auto add = [&](const SettingsPath& path, std::optional<SettingsPath> within) -> bool {
    if (std::any_of(write.begin(), write.end(), [&](const ProvenValue& v) { return v.path == path; })) return true;
    const std::optional<std::string> value = doc.get(path);
    if (!value) {
      // Taken out: nothing of this system's stands there, and what the user
      // had there comes back while it is still out.
      if (!within) write.push_back({path, std::string(), false, std::nullopt});
      return true;
    }
    auto digest = digest_of_value(value);
    if (!digest) return false;
    const bool marked = (!marks.key.empty() && value->find(marks.key) != std::string::npos) ||
                        std::find(marks.anchors.begin(), marks.anchors.end(), path) != marks.anchors.end();
    write.push_back({path, std::move(*digest), marked, std::move(within)});
    return true;
  };
  for (const SettingsPath& path : places) {
    if (!add(path, std::nullopt)) return std::nullopt;
  }
  if (std::all_of(write.begin(), write.end(), [](const ProvenValue& v) { return v.gone(); })) return std::nullopt;
  for (const SettingsPath& place : marks.identities) {
    // The value of the write it lies in, the innermost.
    std::optional<SettingsPath> within;
    for (const ProvenValue& v : write) {
      if (!v.within && !v.gone() && prefix_of(v.path, place) && (!within || within->size() < v.path.size())) {
        within = v.path;
      }
    }
    if (within && !add(place, std::move(within))) return std::nullopt;
  }
  // Until it lands: the write in force in the file as it stands, else the newest.
  std::vector<ProvenWrite> writes = load_writes(file);
  std::vector<ProvenWrite> kept;
  if (!writes.empty()) {
    auto it = std::find_if(writes.rbegin(), writes.rend(), [&](const ProvenWrite& w) { return now && in_force(w, *now); });
    kept.push_back(it != writes.rend() ? std::move(*it) : std::move(writes.back()));
  }
  kept.push_back(write);
  while (kept.size() > kProofWritesKept) kept.erase(kept.begin());
  return ProofTexts{proof_text(kept), proof_text({write})};
}

ProvenWrites proven_writes(const fs::path& file, const SettingsText& doc) {
  ProvenWrites out;
  const std::vector<ProvenWrite> writes = load_writes(file);
  if (writes.empty()) return out;
  out.stands = true;
  auto chosen = std::find_if(writes.rbegin(), writes.rend(), [&](const ProvenWrite& w) { return in_force(w, doc); });
  const ProvenWrite& write = chosen != writes.rend() ? *chosen : writes.back();
  for (const ProvenValue& v : write) {
    if (!v.within && !v.gone()) out.places.push_back(v.path);
  }
  if (chosen == writes.rend()) return out;
  for (const ProvenValue& v : write) {
    if (v.within || !stands_in(v, doc)) continue;
    (v.gone() ? out.taken_out : out.proven).push_back(v.path);
  }
  for (const ProvenValue& v : write) {
    if (!v.within || !stands_in(v, doc)) continue;
    const SettingsPath& holder = *v.within;
    const bool known = std::find(out.proven.begin(), out.proven.end(), holder) != out.proven.end() ||
                       std::find(out.by_identity.begin(), out.by_identity.end(), holder) != out.by_identity.end();
    if (!known) out.by_identity.push_back(holder);
  }
  return out;
}

bool proof_stands(const fs::path& file) { return !load_writes(file).empty(); }

}  // namespace kavio
