// The store's files on disk: the manifest formats and the hash cache.
//
// A manifest lists every file of a snapshot (tens of thousands of entries),
// and every run reads the kept ones and the cache again, so these are read
// with simdjson and written directly rather than through a DOM of their own.
// They are read as strictly as the system's other records: trailing text,
// a required member missing or given twice, or a number of the wrong kind
// makes the file unreadable; members not listed are ignored.
#include <algorithm>
#include <array>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "backup/backup.hpp"
#include "backup/manifest_room.hpp"
#include "lib/json.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"

namespace kavio {
namespace fs = std::filesystem;
namespace dom = simdjson::dom;

namespace {

// ---- writing ----

// A JSON string as the system's JSON writer gives it (invalid UTF-8 replaced).
// Plain printable ASCII, which every hash and most paths are, needs no escape
// and is copied as it is.
void append_json_string(std::string& out, std::string_view raw) {
  bool plain = std::all_of(raw.begin(), raw.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
  if (!plain) {
    out += json_compact(json(std::string(raw)));
    return;
  }
  out += '"';
  out += raw;
  out += '"';
}

// One `"key": value` line of a pretty object at `indent`, with its comma.
class PrettyObject {
 public:
  PrettyObject(std::string& out, int indent) : out_(out), indent_(indent) { out_ += "{\n"; }
  template <class F>
  void member(std::string_view key, F&& write_value) {
    if (!first_) out_ += ",\n";
    first_ = false;
    out_.append(indent_ + 2, ' ');
    append_json_string(out_, key);
    out_ += ": ";
    write_value();
  }
  void text(std::string_view key, std::string_view value) {
    member(key, [&] { append_json_string(out_, value); });
  }
  template <class N>
  void number(std::string_view key, N value) {
    member(key, [&] { fmt::format_to(std::back_inserter(out_), "{}", value); });
  }
  void close() {
    out_ += '\n';
    out_.append(indent_, ' ');
    out_ += '}';
  }

 private:
  std::string& out_;
  int indent_;
  bool first_ = true;
};

// The members an app entry and a lacking entry both begin with: the source.
void source_members(PrettyObject& a, std::string_view name, std::string_view label, std::string_view root,
                    std::uint64_t bytes) {
  a.text("name", name);
  a.text("label", label);
  a.text("root", root);
  a.number("bytes", bytes);
}

template <class T, class F>
void pretty_array(std::string& out, int indent, const std::vector<T>& items, F&& write_item) {
  if (items.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ",\n";
    out.append(indent + 2, ' ');
    write_item(items[i], indent + 2);
  }
  out += '\n';
  out.append(indent, ' ');
  out += ']';
}

// ---- reading ----

struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

dom::parser& thread_parser() {
  thread_local dom::parser parser;
  return parser;
}

// The listed members of an object, each at most once; the first `required`
// of them must be there (`seen` tells about the others).
template <std::size_t N>
std::array<dom::element, N> fields(dom::element value, const std::array<std::string_view, N>& names,
                                   std::array<bool, N>* seen_out = nullptr, std::size_t required = N) {
  dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) throw ReadError("expected an object");
  std::array<dom::element, N> out{};
  std::array<bool, N> seen{};
  for (dom::key_value_pair field : object) {
    for (std::size_t i = 0; i < N; ++i) {
      if (field.key != names[i]) continue;
      if (seen[i]) throw ReadError(fmt::format("duplicate field `{}`", names[i]));
      seen[i] = true;
      out[i] = field.value;
    }
  }
  for (std::size_t i = 0; i < required; ++i) {
    if (!seen[i]) throw ReadError(fmt::format("missing field `{}`", names[i]));
  }
  if (seen_out) *seen_out = seen;
  return out;
}

std::string text_of(dom::element e, std::string_view name) {
  std::string_view v;
  if (e.get_string().get(v) != simdjson::SUCCESS) throw ReadError(fmt::format("`{}` is not a string", name));
  return std::string(v);
}
std::uint64_t unsigned_of(dom::element e, std::string_view name) {
  std::uint64_t v;
  if (e.get_uint64().get(v) != simdjson::SUCCESS) throw ReadError(fmt::format("`{}` is not an unsigned integer", name));
  return v;
}
std::int64_t signed_of(dom::element e, std::string_view name) {
  std::int64_t v;
  if (e.get_int64().get(v) != simdjson::SUCCESS) throw ReadError(fmt::format("`{}` is not an integer", name));
  return v;
}
dom::array array_of(dom::element e, std::string_view name) {
  dom::array v;
  if (e.get_array().get(v) != simdjson::SUCCESS) throw ReadError(fmt::format("`{}` is not an array", name));
  return v;
}

template <class T, class F>
std::expected<T, std::string> read_document(std::string_view text, F&& read) {
  dom::element doc;
  if (auto err = thread_parser().parse(text.data(), text.size()).get(doc); err != simdjson::SUCCESS) {
    return std::unexpected(std::string(simdjson::error_message(err)));
  }
  try {
    return read(doc);
  } catch (const ReadError& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// The rows of a manifest whose number grows with the files, at the depth
// the document puts them: an app entry's file and a lacking entry's path.
constexpr int kFileIndent = 8;

void append_file_entry(std::string& out, const ManifestFileFields& f) {
  PrettyObject e(out, kFileIndent);
  e.text("rel", f.rel);
  e.text("hash", f.hash);
  e.number("size", f.size);
  e.number("mtime", f.mtime);
  if (f.mode) e.number("mode", *f.mode);
  e.close();
}

// How long `raw` is as a JSON string of the writer.
std::uint64_t json_string_bytes(std::string_view raw) {
  thread_local std::string scratch;
  scratch.clear();
  append_json_string(scratch, raw);
  return scratch.size();
}

// Room for the longest number a member may hold, its name and punctuation.
constexpr std::uint64_t kMemberBytes = 64;

}  // namespace

std::uint64_t manifest_head_bytes(const ManifestHead& head) {
  return 16 * kMemberBytes + json_string_bytes(head.machine) + json_string_bytes(head.user) +
         json_string_bytes(head.app_version);
}

std::uint64_t manifest_source_bytes(std::string_view name, std::string_view label, std::string_view root) {
  // An app entry and a lacking entry, each with its members, and the error:
  // at most kLackingErrorBytes and "…", no control character, so each byte
  // takes at most three (a byte that is no UTF-8 becomes U+FFFD).
  return 2 * (json_string_bytes(name) + json_string_bytes(label) + json_string_bytes(root)) + 16 * kMemberBytes +
         3 * (kLackingErrorBytes + 3);
}

std::uint64_t manifest_lacking_bytes(std::string_view name, std::string_view label, std::string_view root,
                                    std::string_view error) {
  return json_string_bytes(name) + json_string_bytes(label) + json_string_bytes(root) + json_string_bytes(error) +
         8 * kMemberBytes;
}

std::uint64_t manifest_file_bytes(const ManifestFileFields& file) {
  thread_local std::string scratch;
  scratch.clear();
  append_file_entry(scratch, file);
  return scratch.size() + kFileIndent + 2;  // its indentation and ",\n"
}

std::uint64_t manifest_listed_bytes(std::string_view rel) { return json_string_bytes(rel) + kFileIndent + 2; }

std::string manifest_text(const ManifestHead& head, const std::vector<ManifestAppFields>& apps,
                          const std::vector<LackingApp>& lacking, std::size_t size_hint) {
  std::string out;
  std::size_t files = 0;
  for (const auto& app : apps) files += app.files;
  out.reserve(size_hint > 0 ? size_hint : 512 + files * 220);
  PrettyObject doc(out, 0);
  doc.number("format", head.format);
  doc.text("machine", head.machine);
  doc.text("user", head.user);
  doc.number("created_at", head.created_at);
  doc.text("app_version", head.app_version);
  doc.member("apps", [&] {
    pretty_array(out, 2, apps, [&](const ManifestAppFields& app, int indent) {
      PrettyObject a(out, indent);
      source_members(a, app.name, app.label, app.root, app.bytes);
      a.member("files", [&] {
        if (app.files == 0) {
          out += "[]";
          return;
        }
        out += "[\n";
        for (std::size_t i = 0; i < app.files; ++i) {
          if (i) out += ",\n";
          out.append(kFileIndent, ' ');
          append_file_entry(out, app.file(i));
        }
        out += '\n';
        out.append(indent + 2, ' ');
        out += ']';
      });
      a.close();
    });
  });
  if (!lacking.empty()) {
    doc.member("lacking", [&] {
      pretty_array(out, 2, lacking, [&](const LackingApp& app, int indent) {
        PrettyObject a(out, indent);
        source_members(a, app.name, app.label, app.root, app.bytes);
        a.text("error", app.error);
        a.member("files", [&] {
          pretty_array(out, indent + 2, app.files, [&](const std::string& rel, int) { append_json_string(out, rel); });
        });
        if (app.unlisted > 0) a.number("unlisted", app.unlisted);
        a.close();
      });
    });
  }
  doc.close();
  return out;
}

std::string write_snapshot_manifest(const ManifestV2& m) {
  std::vector<ManifestAppFields> apps;
  for (const auto& app : m.apps) {
    apps.push_back(ManifestAppFields{app.name, app.label, app.root, app.bytes, app.files.size(), [&app](std::size_t i) {
                                       const FileEntry& f = app.files[i];
                                       return ManifestFileFields{f.rel, f.hash, f.size, f.mtime, f.mode};
                                     }});
  }
  return manifest_text(ManifestHead{m.format, m.machine, m.user, m.created_at, m.app_version}, apps, m.lacking);
}

std::expected<ManifestV2, std::string> parse_manifest_v2(std::string_view text) {
  return read_document<ManifestV2>(text, [](dom::element doc) {
    static constexpr std::array<std::string_view, 7> kTop = {"format",      "machine", "user",   "created_at",
                                                             "app_version", "apps",    "lacking"};
    static constexpr std::array<std::string_view, 5> kApp = {"name", "label", "root", "bytes", "files"};
    static constexpr std::array<std::string_view, 5> kFile = {"rel", "hash", "size", "mtime", "mode"};
    static constexpr std::array<std::string_view, 7> kLacking = {"name",  "label", "root",    "bytes",
                                                                 "error", "files", "unlisted"};
    std::array<bool, 7> top_seen;
    auto top = fields(doc, kTop, &top_seen, 6);
    ManifestV2 m;
    m.format = static_cast<std::uint32_t>(unsigned_of(top[0], "format"));
    m.machine = text_of(top[1], "machine");
    m.user = text_of(top[2], "user");
    m.created_at = signed_of(top[3], "created_at");
    m.app_version = text_of(top[4], "app_version");
    for (dom::element a : array_of(top[5], "apps")) {
      auto f = fields(a, kApp);
      AppManifest app{text_of(f[0], "name"), text_of(f[1], "label"), text_of(f[2], "root"), unsigned_of(f[3], "bytes"), {}};
      dom::array files = array_of(f[4], "files");
      app.files.reserve(files.size());
      for (dom::element e : files) {
        std::array<bool, 5> seen;
        auto g = fields(e, kFile, &seen, 4);
        FileEntry entry{text_of(g[0], "rel"), text_of(g[1], "hash"), unsigned_of(g[2], "size"), signed_of(g[3], "mtime"),
                        std::nullopt};
        if (seen[4]) {
          std::uint64_t mode = unsigned_of(g[4], "mode");
          if (mode > 07777) throw ReadError("`mode` is not a file mode");
          entry.mode = static_cast<std::uint32_t>(mode);
        }
        app.files.push_back(std::move(entry));
      }
      m.apps.push_back(std::move(app));
    }
    if (top_seen[6]) {
      for (dom::element a : array_of(top[6], "lacking")) {
        std::array<bool, 7> seen;
        auto f = fields(a, kLacking, &seen, 6);
        LackingApp app{text_of(f[0], "name"), text_of(f[1], "label"), text_of(f[2], "root"),
                       unsigned_of(f[3], "bytes"), text_of(f[4], "error"), {}, 0};
        for (dom::element rel : array_of(f[5], "files")) app.files.push_back(text_of(rel, "files"));
        if (seen[6]) app.unlisted = unsigned_of(f[6], "unlisted");
        m.lacking.push_back(std::move(app));
      }
    }
    return m;
  });
}

std::expected<ManifestV1, std::string> parse_manifest_v1(std::string_view text) {
  return read_document<ManifestV1>(text, [](dom::element doc) {
    static constexpr std::array<std::string_view, 5> kTop = {"machine", "user", "created_at", "app_version", "items"};
    static constexpr std::array<std::string_view, 4> kItem = {"name", "label", "files", "bytes"};
    auto top = fields(doc, kTop);
    ManifestV1 m{text_of(top[0], "machine"), text_of(top[1], "user"), signed_of(top[2], "created_at"),
                 text_of(top[3], "app_version"), {}};
    for (dom::element i : array_of(top[4], "items")) {
      auto f = fields(i, kItem);
      m.items.push_back(ManifestItem{text_of(f[0], "name"), text_of(f[1], "label"), unsigned_of(f[2], "files"),
                                     unsigned_of(f[3], "bytes")});
    }
    return m;
  });
}

// ---- the hash cache ----

std::size_t FilesCache::slot_of(std::string_view path) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = std::hash<std::string_view>{}(path) & mask;; i = (i + 1) & mask) {
    std::uint32_t at = slots_[i];
    if (at == 0) return i;
    const Entry& e = entries_[at - 1];
    if (std::string_view(keys_).substr(e.key_offset, e.key_size) == path) return i;
  }
}

void FilesCache::rehash(std::size_t at_least) {
  std::size_t size = std::max<std::size_t>(64, slots_.size());
  while (size < at_least) size *= 2;
  slots_.assign(size, 0);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    slots_[slot_of(std::string_view(keys_).substr(e.key_offset, e.key_size))] = static_cast<std::uint32_t>(i + 1);
  }
}

void FilesCache::grow() { rehash(2 * (entries_.size() + 1)); }

void FilesCache::reserve(std::size_t n, std::size_t key_bytes) {
  entries_.reserve(n);
  keys_.reserve(key_bytes);
  if (slots_.size() < 2 * n) rehash(2 * n);
}

const CachedHash* FilesCache::find(std::string_view path) const {
  if (slots_.empty()) return nullptr;
  std::uint32_t at = slots_[slot_of(path)];
  return at == 0 ? nullptr : &entries_[at - 1].value;
}

const CachedHash* FilesCache::find_unchanged(std::string_view path, const FileStamp& state) const {
  const CachedHash* hit = find(path);
  return hit && hit->state == state ? hit : nullptr;
}

void FilesCache::set(std::string_view path, const CachedHash& value) {
  if (2 * (entries_.size() + 1) > slots_.size()) grow();
  std::size_t slot = slot_of(path);
  changed_ = true;
  if (slots_[slot] != 0) {
    entries_[slots_[slot] - 1].value = value;
    return;
  }
  entries_.push_back(Entry{static_cast<std::uint32_t>(keys_.size()), static_cast<std::uint32_t>(path.size()), value});
  keys_ += path;
  slots_[slot] = static_cast<std::uint32_t>(entries_.size());
}

namespace {

constexpr std::string_view kCacheName = "files-cache.jsonl";
// The name of the cache of older versions: one JSON object, which the
// on-demand reader could only index whole (some seven times its size in
// memory at once). It is removed once the new one is written.
constexpr std::string_view kOlderCacheName = "files-cache.json";
// How much of the cache the reader indexes at a time: far more than the
// longest line (a path is at most a few KiB).
constexpr std::size_t kCacheBatch = 1 << 20;

// One line of the cache: [path, size, mtime, hash, device, inode, change time].
bool read_cache_line(simdjson::ondemand::document_reference line, FilesCache& out) {
  namespace od = simdjson::ondemand;
  od::array entry;
  if (line.get_array().get(entry)) return false;
  std::string_view key;
  std::string_view hash;
  CachedHash value;
  std::size_t count = 0;
  for (auto item : entry) {
    od::value element;
    if (std::move(item).get(element)) return false;
    bool bad = false;
    switch (count++) {
      case 0: bad = element.get_string().get(key) != simdjson::SUCCESS; break;
      case 1: bad = element.get_uint64().get(value.state.size) != simdjson::SUCCESS; break;
      case 2: bad = element.get_int64().get(value.state.mtime) != simdjson::SUCCESS; break;
      case 3: bad = element.get_string().get(hash) != simdjson::SUCCESS; break;
      case 4: bad = element.get_uint64().get(value.state.dev) != simdjson::SUCCESS; break;
      case 5: bad = element.get_uint64().get(value.state.ino) != simdjson::SUCCESS; break;
      case 6: bad = element.get_int64().get(value.state.ctime_ns) != simdjson::SUCCESS; break;
      default: bad = true;
    }
    if (bad) return false;
  }
  auto parsed = parse_hash_hex(hash);
  if (count != 7 || !parsed) return false;
  value.hash = *parsed;
  out.set(key, value);
  return true;
}

}  // namespace

// Read line by line with simdjson's on-demand reader, a batch at a time,
// straight into the compact table: besides the table, the file's text and one
// batch's index are held while it loads.
FilesCache load_files_cache(const fs::path& machine_dir) {
  auto file = open_regular_file((machine_dir / kCacheName).string());
  if (!file) return {};
  simdjson::padded_string text(static_cast<std::size_t>(file->size));
  std::size_t len = 0;
  while (len < text.size()) {
    auto n = read_some(file->fd.get(), text.data() + len, text.size() - len);
    if (!n) return {};
    if (*n == 0) break;
    len += *n;
  }
  FilesCache out;
  // Room for every entry at once, so that nothing is copied to grow while the
  // text is held: an entry per line, and no more key bytes than the text has.
  const std::string_view whole(text.data(), len);
  out.reserve(static_cast<std::size_t>(std::count(whole.begin(), whole.end(), '\n')) + 1, len);
  namespace od = simdjson::ondemand;
  od::parser parser;
#ifdef SIMDJSON_THREADS_ENABLED
  parser.threaded = false;  // no thread of the library's own
#endif
  od::document_stream lines;
  if (parser.iterate_many(text.data(), len, kCacheBatch).get(lines)) return {};
  for (auto line : lines) {
    od::document_reference doc;
    if (std::move(line).get(doc) || !read_cache_line(doc, out)) return {};
  }
  // Nothing but whole lines.
  if (lines.truncated_bytes() != 0) return {};
  out.changed_ = false;
  return out;
}

void save_files_cache(const fs::path& machine_dir, const FilesCache& cache) {
  std::string out;
  out.reserve(cache.size() * 220);
  cache.for_each([&](std::string_view key, const CachedHash& v) {
    out += '[';
    append_json_string(out, key);
    fmt::format_to(std::back_inserter(out), ",{},{},\"{}\",{},{},{}]\n", v.state.size, v.state.mtime,
                   hash_hex(v.hash), v.state.dev, v.state.ino, v.state.ctime_ns);
  });
  if (!write_file_atomic(machine_dir / kCacheName, out)) return;
  std::error_code ec;
  fs::remove(machine_dir / kOlderCacheName, ec);
}

}  // namespace kavio
