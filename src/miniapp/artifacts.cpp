// The artifact inbox: results that apps hand to the host, one folder shared by
// every app with its index.json (newest first, at most 60 items).
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <mutex>

#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/set_aside.hpp"
#include "lib/try.hpp"
#include "miniapp/miniapp.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_lock.hpp"

namespace kavio {
namespace fs = std::filesystem;
namespace {

fs::path index_path() { return artifacts_root() / "index.json"; }

// On failure the output keeps its old value, and read_item then gives up on the whole item.
bool read_text(const json& o, const char* key, std::string& out) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Optional members: absent or null is nothing; another type spoils the item.
template <class T>
bool read_optional(const json& o, const char* key, std::optional<T>& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
  } else {
    // Accepts whole numbers from 0 to UINT32_MAX. The bound is tested on the 64-bit value, before
    // the narrower read below could cut it; negative and fractional numbers are refused.
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX) return false;
  }
  out = it->get<T>();
  return true;
}

// Turns one entry of the index into an Artifact, or gives nothing when a required member is
// missing or any known member has the wrong type. load_index then takes the whole index for
// damaged, so a stricter rule here can hide inboxes written earlier.
std::optional<Artifact> read_item(const json& o) {
  if (!o.is_object()) return std::nullopt;
  Artifact a;
  if (!read_text(o, "id", a.id) || !read_text(o, "kind", a.kind) || !read_text(o, "source", a.source) ||
      !read_text(o, "file", a.file)) {
    return std::nullopt;
  }
  auto bytes = o.find("bytes");
  auto ts = o.find("ts");
  if (bytes == o.end() || !bytes->is_number_unsigned()) return std::nullopt;
  if (ts == o.end() || !ts->is_number_integer()) return std::nullopt;
  a.bytes = bytes->get<std::uint64_t>();
  a.ts = ts->get<std::int64_t>();
  if (!read_optional(o, "action", a.action) || !read_optional(o, "message", a.message) ||
      !read_optional(o, "w", a.w) || !read_optional(o, "h", a.h)) {
    return std::nullopt;
  }
  // An absent member leaves the default of Artifact in place, but unlike the optional members
  // above a null spoils the item.
  if (auto seen = o.find("seen"); seen != o.end()) {
    if (!seen->is_boolean()) return std::nullopt;
    a.seen = seen->get<bool>();
  }
  return a;
}

// Picks the file extension from the leading bytes, not from the kind the app states. Unrecognised
// content becomes "bin" instead of being refused.
std::string extension_of(std::string_view b) {
  auto starts = [&](std::string_view head) { return b.substr(0, head.size()) == head; };
  if (b.size() > 8 && starts("\x89PNG\r\n\x1a\n")) return "png";
  if (b.size() >= 4 && starts("\xff\xd8")) return "jpg";
  // RIFF is a container for several formats, so the tag at bytes 8 to 11 decides: "WEBP" gives
  // webp, while a WAVE file gives bin. The size test must come first because substr throws when
  // its start lies beyond the end.
  if (starts("RIFF")) return b.size() > 12 && b.substr(8, 4) == "WEBP" ? "webp" : "bin";
  if (b.size() > 4 && starts("%PDF")) return "pdf";
  if (starts("GIF")) return "gif";
  return "bin";
}

// Reads four bytes, most significant first; the caller makes sure that at + 4 does not pass the
// end. The bytes 00 00 02 80 give 2 * 256 + 128 = 640. Going through unsigned char keeps bytes
// from 0x80 up from being sign-extended.
std::uint32_t be32(std::string_view b, std::size_t at) {
  auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
  return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}

}  // namespace

fs::path artifacts_root() {
  if (auto root = env_var("KAVIO_ARTIFACTS_ROOT")) return fs::path(*root) / "artifacts";
  return kavio_home_dir() / "artifacts";
}

namespace {

// The index as read, and whether a file was there that is no index.
struct LoadedIndex {
  ArtifactIndex index;
  bool damaged = false;
};

// Tells three cases apart: no file gives an empty, undamaged index; a readable index gives its
// items; anything else gives an empty index with the damaged flag, which save_index needs to treat
// the old file properly.
LoadedIndex load_index() {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a missing target counts as a file that is
  // there and ends up as damaged, not as an empty inbox.
  if (!fs::exists(fs::symlink_status(index_path(), ec))) return {};
  auto text = read_file(index_path());
  if (!text) return {{}, true};
  auto doc = parse_json_strict(*text);
  if (!doc || !doc->is_object()) return {{}, true};
  ArtifactIndex index;
  if (auto v = doc->find("version"); v != doc->end()) {
    if (!v->is_number_unsigned() || v->get<std::uint64_t>() > UINT32_MAX) return {{}, true};
    index.version = v->get<std::uint32_t>();
  }
  if (auto items = doc->find("items"); items != doc->end()) {
    if (!items->is_array()) return {{}, true};
    for (const auto& item : *items) {
      auto a = read_item(item);
      if (!a) return {{}, true};  // one damaged item hides the whole inbox
      index.items.push_back(std::move(*a));
    }
  }
  return {std::move(index), false};
}

// Every change of the index is load, change and save under its lock: apps in
// windows of the desktop and headless runs of other processes add at once.
std::mutex g_index_mutex;

// The folder is created first because the lock belongs beside the index. Callers hold the result
// until they have saved. The mutex is not recursive, so list_artifact_records and the lookups
// built on it must not be called while it is held.
std::expected<StoreChange, std::string> begin_index_change() {
  std::error_code ec;
  fs::create_directories(artifacts_root(), ec);
  return begin_store_change(g_index_mutex, index_path());
}

// The damaged file is kept aside, never written over.
void save_index(const ArtifactIndex& index, bool damaged) {
  if (damaged) {
    if (auto aside = move_aside(index_path(), ".damaged")) {
      report_set_aside("miniapp", index_path(), *aside, "产物收件箱里之前的条目不再列出");
    }
  }
  save_artifact_index(index);
}

}  // namespace

// The damaged flag is dropped here, so a caller sees a damaged index as an empty inbox.
ArtifactIndex load_artifact_index() { return load_index().index; }

ordered_json artifact_json(const Artifact& a) {
  // An absent optional is written as null, which read_optional reads back as absent, so saving and
  // loading keep the item the same.
  auto opt = [](const auto& v) { return v ? ordered_json(*v) : ordered_json(); };
  ordered_json o = ordered_json::object();
  o["id"] = a.id;
  o["kind"] = a.kind;
  o["source"] = a.source;
  o["action"] = opt(a.action);
  o["file"] = a.file;
  o["w"] = opt(a.w);
  o["h"] = opt(a.h);
  o["bytes"] = a.bytes;
  o["message"] = opt(a.message);
  o["ts"] = a.ts;
  o["seen"] = a.seen;
  return o;
}

// Takes no lock itself; within this code it is reached through save_index, whose callers already
// hold the index lock.
void save_artifact_index(const ArtifactIndex& index) {
  std::error_code ec;
  fs::create_directories(artifacts_root(), ec);
  ordered_json doc = ordered_json::object();
  doc["version"] = index.version;
  doc["items"] = ordered_json::array();
  for (const auto& a : index.items) doc["items"].push_back(artifact_json(a));
  (void)write_file_atomic(index_path(), json_pretty(doc));
}

bool artifact_file_exists(std::string_view file) {
  std::error_code ec;
  return fs::exists(artifacts_root() / std::string(file), ec);
}

// Lists the items whose files still exist. The first pass runs without the lock, so the usual
// call, with nothing missing, neither waits nor writes.
std::vector<Artifact> list_artifact_records() {
  LoadedIndex loaded = load_index();
  ArtifactIndex& index = loaded.index;
  const std::size_t before = index.items.size();
  std::erase_if(index.items, [](const Artifact& a) { return !artifact_file_exists(a.file); });
  if (index.items.size() == before) return index.items;
  // Pruned under the lock, from the index as it is then.
  auto held = begin_index_change();
  // Without the lock the caller still gets the filtered list; the index on disk just stays as it
  // was.
  if (!held) return index.items;
  // Loaded again because another writer may have added items since the first read, and saving the
  // older copy would lose them. The reference index names a member of loaded, so it sees the new
  // items as well.
  loaded = load_index();
  std::erase_if(index.items, [](const Artifact& a) { return !artifact_file_exists(a.file); });
  save_index(index, loaded.damaged);
  return index.items;
}

std::optional<Artifact> find_artifact_record(std::string_view id) {
  for (auto& a : list_artifact_records()) {
    // The list is a temporary that lives until the loop ends, so the match can be moved out
    // instead of copied.
    if (a.id == id) return std::move(a);
  }
  return std::nullopt;
}

std::optional<fs::path> find_artifact(std::string_view id) {
  auto record = find_artifact_record(id);
  if (!record) return std::nullopt;
  return artifacts_root() / record->file;
}

// Stores the bytes as a new file and lists it at the front of the index. The lock is held from
// before the id is chosen until the index is saved, so two callers cannot settle on the same id.
std::expected<AddedArtifact, std::string> add_artifact(std::string_view bytes, std::string_view kind,
                                                       std::string_view source,
                                                       const std::optional<std::string>& action,
                                                       const std::optional<std::string>& message) {
  if (bytes.empty()) return std::unexpected(std::string("产物是空的"));
  if (bytes.size() > kMaxArtifactBytes) return std::unexpected(std::string("产物过大（上限 64MB）"));
  const fs::path root = artifacts_root();
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return std::unexpected(ec.message());
  auto held = begin_index_change();
  KAVIO_TRY_CHECK(held);
  LoadedIndex loaded = load_index();
  ArtifactIndex& index = loaded.index;
  const std::string extension = extension_of(bytes);
  // The id is the stamp in hex plus the low 16 bits of the size: 70000 bytes give 70000 - 65536 =
  // 4464, written as 1170. Sizes 65536 apart share that suffix, so it does not make an id unique
  // by itself.
  const auto id_at = [&](std::int64_t ts) { return fmt::format("art_{:x}_{:04x}", ts, bytes.size() & 0xffff); };
  // Two artifacts of one size in one millisecond (two apps, two processes)
  // would share an id and a file: the second takes the next free stamp.
  const std::int64_t ts = fresh_stamp_id(0, [&](std::int64_t candidate) {
    const std::string id = id_at(candidate);
    for (const auto& item : index.items) {
      if (item.id == id) return true;
    }
    // A file on disk can exist without an index entry, for instance after an interrupted add, so
    // the name must be free there as well as in the index.
    return fs::exists(fs::symlink_status(root / (id + "." + extension), ec));
  });
  Artifact a;
  a.id = id_at(ts);
  a.kind = std::string(kind);
  a.source = std::string(source);
  a.action = action;
  a.message = message;
  a.file = a.id + "." + extension;
  a.bytes = bytes.size();
  a.ts = ts;
  // The file is written before the index names it. If this fails the index is untouched, and a
  // stop in between leaves an unlisted file rather than an entry without one.
  KAVIO_TRY(write_file_atomic(root / a.file, bytes));
  // In a PNG the 8-byte signature and a 4-byte length come before the "IHDR" tag at offset 12;
  // width follows at 16 and height at 20, which is why 24 bytes are needed. Other formats keep w
  // and h empty.
  if (bytes.size() >= 24 && bytes.substr(12, 4) == "IHDR") {
    a.w = be32(bytes, 16);
    a.h = be32(bytes, 20);
  }
  index.version = 1;
  index.items.insert(index.items.begin(), a);
  // New items enter at the front, so the back holds the oldest one. Its file is removed with its
  // entry, as nothing would list that file afterwards.
  while (index.items.size() > kMaxArtifacts) {
    fs::remove(root / index.items.back().file, ec);
    index.items.pop_back();
  }
  save_index(index, loaded.damaged);
  return AddedArtifact{a.id, a.w, a.h};
}

void mark_artifacts_seen(const std::vector<std::string>& ids) {
  auto held = begin_index_change();
  if (!held) return;
  LoadedIndex loaded = load_index();
  for (auto& a : loaded.index.items) {
    // An empty id list means every item; ids that match nothing are ignored.
    if (ids.empty() || std::find(ids.begin(), ids.end(), a.id) != ids.end()) a.seen = true;
  }
  save_index(loaded.index, loaded.damaged);
}

}  // namespace kavio
