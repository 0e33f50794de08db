// The store's files on disk: the manifest formats and the hash cache.
//
// A manifest lists every file of a snapshot (tens of thousands of entries),
// and every run reads the kept ones and the cache again, so these are read
// with simdjson and written directly rather than through a DOM of their own.
// They are read as strictly as the system's other records: trailing text,
// a required member missing or given twice, or a number of the wrong kind
// makes the file unreadable; members not listed are ignored.
#include <array>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "backup/backup.hpp"
#include "lib/json.hpp"
#include "platform/atomic_file.hpp"

namespace kavio {
namespace fs = std::filesystem;
namespace dom = simdjson::dom;

namespace {

// ---- writing ----

// A JSON string as the system's JSON writer gives it (invalid UTF-8 replaced).
void append_json_string(std::string& out, std::string_view raw) { out += json_compact(json(std::string(raw))); }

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

// The listed members of an object, each exactly once.
template <std::size_t N>
std::array<dom::element, N> fields(dom::element value, const std::array<std::string_view, N>& names) {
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
  for (std::size_t i = 0; i < N; ++i) {
    if (!seen[i]) throw ReadError(fmt::format("missing field `{}`", names[i]));
  }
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

}  // namespace

std::string write_snapshot_manifest(const ManifestV2& m) {
  std::string out;
  std::size_t files = 0;
  for (const auto& app : m.apps) files += app.files.size();
  out.reserve(512 + files * 200);
  PrettyObject doc(out, 0);
  doc.number("format", m.format);
  doc.text("machine", m.machine);
  doc.text("user", m.user);
  doc.number("created_at", m.created_at);
  doc.text("app_version", m.app_version);
  doc.member("apps", [&] {
    pretty_array(out, 2, m.apps, [&](const AppManifest& app, int indent) {
      PrettyObject a(out, indent);
      a.text("name", app.name);
      a.text("label", app.label);
      a.text("root", app.root);
      a.number("bytes", app.bytes);
      a.member("files", [&] {
        pretty_array(out, indent + 2, app.files, [&](const FileEntry& f, int file_indent) {
          PrettyObject e(out, file_indent);
          e.text("rel", f.rel);
          e.text("hash", f.hash);
          e.number("size", f.size);
          e.number("mtime", f.mtime);
          e.close();
        });
      });
      a.close();
    });
  });
  doc.close();
  return out;
}

std::expected<ManifestV2, std::string> parse_manifest_v2(std::string_view text) {
  return read_document<ManifestV2>(text, [](dom::element doc) {
    static constexpr std::array<std::string_view, 6> kTop = {"format", "machine", "user", "created_at", "app_version", "apps"};
    static constexpr std::array<std::string_view, 5> kApp = {"name", "label", "root", "bytes", "files"};
    static constexpr std::array<std::string_view, 4> kFile = {"rel", "hash", "size", "mtime"};
    auto top = fields(doc, kTop);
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
        auto g = fields(e, kFile);
        app.files.push_back(FileEntry{text_of(g[0], "rel"), text_of(g[1], "hash"), unsigned_of(g[2], "size"),
                                      signed_of(g[3], "mtime")});
      }
      m.apps.push_back(std::move(app));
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

FilesCache load_files_cache(const fs::path& machine_dir) {
  auto text = read_file(machine_dir / "files-cache.json");
  if (!text) return {};
  auto cache = read_document<FilesCache>(*text, [](dom::element doc) {
    dom::object object;
    if (doc.get_object().get(object) != simdjson::SUCCESS) throw ReadError("expected an object");
    FilesCache out;
    out.reserve(object.size());
    for (dom::key_value_pair field : object) {
      dom::array v = array_of(field.value, "entry");
      if (v.size() != 3) throw ReadError("an entry is not [size, mtime, hash]");
      auto it = v.begin();
      std::uint64_t size = unsigned_of(*it, "size");
      std::int64_t mtime = signed_of(*++it, "mtime");
      out.insert_or_assign(std::string(field.key), CachedHash{size, mtime, text_of(*++it, "hash")});
    }
    return out;
  });
  return cache ? std::move(*cache) : FilesCache{};
}

void save_files_cache(const fs::path& machine_dir, const FilesCache& cache) {
  std::string out;
  out.reserve(cache.size() * 180 + 2);
  out += '{';
  bool first = true;
  for (const auto& [key, v] : cache) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, key);
    fmt::format_to(std::back_inserter(out), ":[{},{},", v.size, v.mtime);
    append_json_string(out, v.hash);
    out += ']';
  }
  out += '}';
  (void)write_file_atomic(machine_dir / "files-cache.json", out);
}

}  // namespace kavio
