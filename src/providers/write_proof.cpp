#include "providers/write_proof.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "device/device.hpp"
#include "lib/json.hpp"
#include "platform/fs_probe.hpp"
#include "platform/json_reader.hpp"
#include "providers/companions.hpp"

namespace kavio {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kWritesKept = 2;

struct ProvenValue {
  std::string at;
  std::string digest;
  bool holds_key = false;
};
using ProvenWrite = std::vector<ProvenValue>;

// The writes the proof beside `file` holds, oldest first. A proof that does
// not read as one (cut short, edited by hand, a folder in its place) proves
// nothing, and the next write starts it afresh.
std::vector<ProvenWrite> load_writes(const fs::path& file) {
  std::vector<ProvenWrite> writes;
  const fs::path proof = write_proof_path(file);
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(proof, ec))) return writes;
  auto doc = read_json_file_strict(proof);
  if (!doc || !doc->is_object()) return writes;
  auto list = doc->find("writes");
  if (list == doc->end() || !list->is_array()) return writes;
  for (const auto& w : *list) {
    if (!w.is_object() || !w.contains("values") || !w["values"].is_array()) continue;
    ProvenWrite write;
    for (const auto& v : w["values"]) {
      if (!v.is_object()) continue;
      auto at = v.find("at");
      auto digest = v.find("sha256");
      if (at == v.end() || !at->is_string() || digest == v.end() || !digest->is_string()) continue;
      auto key = v.find("key");
      write.push_back({at->get<std::string>(), digest->get<std::string>(), key != v.end() && key->is_boolean() && key->get<bool>()});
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

// Each of `candidates`' places and the digest of what stands there in `doc`.
using Standing = std::vector<std::pair<std::string, std::optional<std::string>>>;
Standing standing(const SettingsText& doc, const std::vector<SettingsPath>& candidates) {
  Standing now;
  for (const SettingsPath& path : candidates) now.emplace_back(describe_settings_path(path), digest_of_value(doc.get(path)));
  return now;
}

// Whether `write` is in force where `now` stands: one of its marked values
// stands exactly as written, or, for a write without a key, every value of
// it that `now` asks about does.
bool in_force(const ProvenWrite& write, const Standing& now) {
  auto stands = [&](const ProvenValue& v) {
    return std::any_of(now.begin(), now.end(), [&](const auto& n) { return n.first == v.at && n.second == v.digest; });
  };
  auto asked = [&](const ProvenValue& v) {
    return std::any_of(now.begin(), now.end(), [&](const auto& n) { return n.first == v.at; });
  };
  if (std::any_of(write.begin(), write.end(), [](const ProvenValue& v) { return v.holds_key; })) {
    return std::any_of(write.begin(), write.end(), [&](const ProvenValue& v) { return v.holds_key && stands(v); });
  }
  bool any = false, all = true;
  for (const ProvenValue& v : write) {
    if (!asked(v)) continue;
    any = true;
    all = all && stands(v);
  }
  return any && all;
}

}  // namespace

std::optional<std::string> proof_after_write(const fs::path& file, const SettingsText& doc,
                                             const std::vector<SettingsPath>& paths, std::string_view key,
                                             const SettingsText* now) {
  ProvenWrite write;
  for (const SettingsPath& path : paths) {
    const std::string at = describe_settings_path(path);
    if (std::any_of(write.begin(), write.end(), [&](const ProvenValue& v) { return v.at == at; })) continue;
    const std::optional<std::string> value = doc.get(path);
    if (!value) continue;  // taken out: nothing of this system's stands there
    auto digest = digest_of_value(value);
    if (!digest) return std::nullopt;
    write.push_back({at, std::move(*digest), !key.empty() && value->find(key) != std::string::npos});
  }
  if (write.empty()) return std::nullopt;
  std::vector<ProvenWrite> writes = load_writes(file);
  if (now && writes.size() >= kWritesKept) {
    const Standing there = standing(*now, paths);
    for (auto it = writes.rbegin(); it != writes.rend(); ++it) {
      if (!in_force(*it, there)) continue;
      ProvenWrite kept = std::move(*it);
      writes.clear();
      writes.push_back(std::move(kept));
      break;
    }
  }
  writes.push_back(std::move(write));
  while (writes.size() > kWritesKept) writes.erase(writes.begin());
  nlohmann::json list = nlohmann::json::array();
  for (const ProvenWrite& w : writes) {
    nlohmann::json values = nlohmann::json::array();
    for (const ProvenValue& v : w) {
      nlohmann::json one = {{"at", v.at}, {"sha256", v.digest}};
      if (v.holds_key) one["key"] = true;
      values.push_back(std::move(one));
    }
    list.push_back(nlohmann::json{{"values", std::move(values)}});
  }
  return json_pretty(nlohmann::json{{"v", 1}, {"writes", std::move(list)}}) + "\n";
}

std::vector<SettingsPath> proven_places(const fs::path& file, const SettingsText& doc,
                                        const std::vector<SettingsPath>& candidates) {
  std::vector<SettingsPath> proven;
  const std::vector<ProvenWrite> writes = load_writes(file);
  if (writes.empty()) return proven;
  const Standing now = standing(doc, candidates);
  for (const ProvenWrite& write : writes) {
    if (!in_force(write, now)) continue;
    for (std::size_t n = 0; n < candidates.size(); ++n) {
      const bool written = std::any_of(write.begin(), write.end(), [&](const ProvenValue& v) {
        return v.at == now[n].first && now[n].second == v.digest;
      });
      const bool listed = std::find(proven.begin(), proven.end(), candidates[n]) != proven.end();
      if (written && !listed) proven.push_back(candidates[n]);
    }
  }
  return proven;
}

}  // namespace kavio
