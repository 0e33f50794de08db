#include "providers/config_record.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/json_member.hpp"
#include "lib/set_aside.hpp"
#include "lib/text.hpp"
#include "lib/topic_log.hpp"
#include "lib/try.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fs_probe.hpp"
#include "platform/hook_cell.hpp"
#include "platform/json_reader.hpp"
#include "providers/config_write.hpp"
#include "providers/write_proof.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

constexpr unsigned kOwnFileMode = 0600;

HookCell<std::function<bool(std::size_t)>> g_commit_hook;
constexpr std::size_t kWrittenKept = 2;

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// A text's fingerprint: its length and FNV-1a 64, enough to tell this
// system's own last write from any edit made since.
std::string digest_of(std::string_view bytes) { return fmt::format("{}:{:016x}", bytes.size(), fnv1a64(bytes)); }

fs::path absolute_of(const fs::path& file) {
  std::error_code ec;
  fs::path abs = fs::absolute(file, ec);
  return (ec ? file : abs).lexically_normal();
}

std::string record_id(const fs::path& file) { return fmt::format("{:016x}", fnv1a64(absolute_of(file).string())); }

fs::path record_path(const fs::path& file) { return config_records_dir() / (record_id(file) + ".json"); }
fs::path original_path(const fs::path& file) { return config_records_dir() / (record_id(file) + ".original"); }
fs::path journal_dir() { return config_records_dir() / "journal"; }
fs::path journal_index() { return journal_dir() / "steps.json"; }

struct Record {
  bool open = false;
  bool existed = false;
  // Someone else changed the file between two of this system's writes: its
  // bytes no longer say that only this system touched it.
  bool changed = false;
  std::string original;              // digest of the original, when there was a file
  std::optional<unsigned> mode;      // the original's permission bits
  std::vector<std::string> written;  // digests of the last texts written, oldest first
  std::vector<RecordedValue> values;
  // What the way back this record started from could not give back (a
  // file this system found holding its entries without a record).
  std::string lost;
};

std::string record_text(const fs::path& file, const Record& r) {
  json j = json::object();
  j["v"] = 1;
  j["file"] = absolute_of(file).string();
  j["open"] = r.open;
  if (r.open) {
    j["existed"] = r.existed;
    if (r.existed) j["original"] = r.original;
    if (r.existed && r.mode) j["mode"] = *r.mode;
    if (r.changed) j["changed"] = true;
    if (!r.lost.empty()) j["lost"] = r.lost;
    j["written"] = r.written;
    json values = json::array();
    for (const auto& v : r.values) {
      json one = json::object();
      one["path"] = settings_path_json(v.path);
      one["before"] = v.before ? json(*v.before) : json(nullptr);
      if (v.created) one["created"] = true;
      if (v.after_known) one["after"] = v.after ? json(*v.after) : json(nullptr);
      values.push_back(std::move(one));
    }
    j["values"] = std::move(values);
  }
  return json_pretty(j) + "\n";
}

// The permission bits a record keeps at `name`, when it keeps any.
std::expected<std::optional<unsigned>, std::string> mode_member(const json& j, std::string_view name) {
  const auto mode = KAVIO_TRY(typed_member<std::uint64_t>(j, name));
  if (!mode) return std::nullopt;
  if (*mode > 07777) return std::unexpected(fmt::format("`{}` 不是权限位", name));
  return static_cast<unsigned>(*mode);
}

// A record as its text holds it. The error says why the text is none of this
// system's records: it does not parse, or a member is missing or holds a
// value of another type than the record writes there (a record read in part
// would put back values it never held).
std::expected<Record, std::string> parse_record(const std::string& text) {
  const json j = KAVIO_TRY(parse_json_strict(text));
  if (!j.is_object()) return std::unexpected(std::string("不是对象"));
  KAVIO_TRY(typed_member<std::uint64_t>(j, "v"));
  KAVIO_TRY(typed_member<std::string>(j, "file"));
  Record r;
  r.open = KAVIO_TRY(required_member<bool>(j, "open"));
  if (!r.open) return r;
  r.existed = KAVIO_TRY(required_member<bool>(j, "existed"));
  auto original = KAVIO_TRY(typed_member<std::string>(j, "original"));
  if (r.existed) {
    if (!original) return std::unexpected(std::string("缺少 `original`"));
    r.original = std::move(*original);
  }
  r.changed = KAVIO_TRY(typed_member_or<bool>(j, "changed", false));
  r.lost = KAVIO_TRY(typed_member_or<std::string>(j, "lost", ""));
  r.mode = KAVIO_TRY(mode_member(j, "mode"));
  if (auto written = j.find("written"); written != j.end()) {
    if (!written->is_array()) return std::unexpected(std::string("`written` 应为列表"));
    for (const auto& w : *written) {
      if (!w.is_string()) return std::unexpected(std::string("`written` 里应都是文本"));
      r.written.push_back(w.get<std::string>());
    }
  }
  auto values = j.find("values");
  if (values == j.end() || !values->is_array()) return std::unexpected(std::string("`values` 应为列表"));
  for (const auto& v : *values) {
    if (!v.is_object()) return std::unexpected(std::string("`values` 里应都是对象"));
    auto path = settings_path_from_json(v.value("path", json()));
    if (!path) return std::unexpected(std::string("`values` 里有一项的 `path` 不是路径"));
    RecordedValue rv{std::move(*path), std::nullopt, false};
    // A text, or null for none.
    if (auto before = v.find("before"); before != v.end() && !before->is_null()) {
      rv.before = KAVIO_TRY(required_member<std::string>(v, "before"));
    }
    rv.created = KAVIO_TRY(typed_member_or<bool>(v, "created", false));
    if (auto after = v.find("after"); after != v.end()) {
      rv.after_known = true;
      if (!after->is_null()) rv.after = KAVIO_TRY(required_member<std::string>(v, "after"));
    }
    r.values.push_back(std::move(rv));
  }
  return r;
}

// The record of `file`; nothing when there is none or it cannot be read (a
// record this system cannot read is no record: no value is put back by it;
// a change sets it aside first, settle_record).
std::optional<Record> load_record(const fs::path& file) {
  const fs::path path = record_path(file);
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
  auto text = read_file(path);
  if (!text) return std::nullopt;
  auto record = parse_record(*text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

// A write whose record was kept but whose file a kill stopped short of (the
// record goes before the file): the file still holds the bytes of an earlier
// write of this system's, or the original's. Those bytes are the ones in
// force, so each value's `after` is what stands in the file now, and the
// writes that never landed are forgotten: no run of such kills pushes the
// file's own write out of the record, and no value this system wrote is taken
// for someone else's change. `now` is `current` as the file's editor reads it.
void forget_unlanded_writes(Record& r, const std::optional<std::string>& current, const SettingsText* now) {
  if (!current || !now || !r.open) return;
  const std::string d = digest_of(*current);
  if (!r.written.empty() && r.written.back() == d) return;  // the last write landed
  const auto landed = std::find(r.written.begin(), r.written.end(), d);
  if (landed == r.written.end() && !(r.existed && d == r.original)) return;  // bytes of someone else's
  for (auto& v : r.values) {
    if (v.after_known) v.after = now->get(v.path);
  }
  r.written.erase(landed == r.written.end() ? r.written.begin() : landed + 1, r.written.end());
}

// The original as it was kept, when its bytes are still those recorded.
std::optional<std::string> load_original(const fs::path& file, const Record& r) {
  if (!r.existed) return std::nullopt;
  auto text = read_file(original_path(file));
  if (!text || digest_of(*text) != r.original) return std::nullopt;
  return std::move(*text);
}

// ---------------------------------------------------------------------------
// Records this system cannot use. Its own records are a store like its others:
// one it cannot use (a folder or a link in a record's place, a record that
// cannot be read or is none of its, a member of either holding another type
// than it writes there, a journal that cannot be finished) is
// moved aside, never written over or deleted, and the user is told, so that
// it never stops a switch of this tool or of another. The file it served then
// goes the way back without a record.

// What makes the entry at `path` no file of this system's own ("" for a
// regular file, or nothing there). A link is none either: nothing is read or
// written through a link in this system's folder.
std::string not_a_plain_file(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::symlink_status(path, ec);
  if (ec || !fs::exists(st) || fs::is_regular_file(st)) return {};
  if (fs::is_symlink(st)) return "是一个链接";
  if (fs::is_directory(st)) return "是一个文件夹";
  return "不是普通文件";
}

void set_record_aside(const fs::path& path, std::string_view consequence, std::string_view why) {
  auto aside = move_aside(path, ".damaged");
  if (!aside) {
    topic_log("providers", fmt::format("{} 用不了（{}），也没能移开: {}", path.string(), why, aside.error()));
    return;
  }
  report_set_aside("providers", path, *aside, consequence, why);
}

std::string served_consequence(const fs::path& file) {
  return fmt::format("还原 {} 时改按它旁边的备份来", file.string());
}

// The records folder: a folder of this system's own, readable by the user
// alone (values in the records may be keys). Anything else in its place is
// set aside; `make` creates it.
void settle_records_dir(bool make) {
  const fs::path dir = config_records_dir();
  std::error_code ec;
  const auto st = fs::symlink_status(dir, ec);
  if (!ec && fs::exists(st) && !fs::is_directory(st)) {
    set_record_aside(dir, "切换过的工具在还原官方配置时改按它们旁边的备份来",
                     fs::is_symlink(st) ? "是一个链接" : "不是文件夹");
  }
  if (make) fs::create_directories(dir, ec);
  // Its own folder, whatever mode it was given: the records in it are read again.
  if (fs::is_directory(fs::symlink_status(dir, ec))) {
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
}

void ensure_records_dir() { settle_records_dir(true); }

// Before a change reads the record of `file` (under the driver switch's
// lock): one it cannot use is set aside and told. An empty record is no
// record, nothing to keep: the next write takes its place.
void settle_record(const fs::path& file) {
  settle_records_dir(false);
  const fs::path path = record_path(file);
  std::string why = not_a_plain_file(path);
  if (why.empty() && entry_exists(path)) {
    auto text = read_file(path);
    if (!text) {
      why = "读不出来：" + text.error();
    } else if (auto record = is_blank(*text) ? std::expected<Record, std::string>() : parse_record(*text); !record) {
      why = "内容不是 Kavio 的配置记录：" + record.error();
    }
  }
  const fs::path original = original_path(file);
  if (!why.empty()) {
    set_record_aside(path, served_consequence(file), why);
    // The copy it kept goes with it: without the record nothing says whose it is.
    if (entry_exists(original)) {
      if (auto aside = move_aside(original, ".damaged")) {
        topic_log("providers", fmt::format("{} 随它的记录另存为 {}", original.string(), aside->string()));
      }
    }
  } else if (std::string bad = not_a_plain_file(original); !bad.empty()) {
    set_record_aside(original, served_consequence(file), bad);
  }
}

// One write (or removal) of a commit, in the order it happens.
struct Step {
  fs::path path;
  std::optional<std::string> bytes;  // nothing: the file goes
  bool tool_file = false;            // another program's file (else one of the records)
  unsigned new_mode = kOwnFileMode;
  bool holds_key = false;
  std::string write_error;
  std::optional<unsigned> mode_after;  // the mode the file gets once written (a whole file given back)
  // The file holds this system's entries now (switched, or being given
  // back): its copy is one of this system's state, and no first backup.
  bool ours_now = false;
  // The file was given back to the user before this switch (the mark the
  // commit takes away said so): its copy is the user's state.
  bool given_back = false;
};

FirstBackup first_backup_of(const Step& step) {
  if (step.ours_now) return FirstBackup::Skip;
  return step.given_back ? FirstBackup::GivenBack : FirstBackup::Take;
}

std::expected<void, std::string> run_step(const Step& step) {
  std::error_code ec;
  if (!step.tool_file) {
    // A record is written only as a file: whatever else stands in its place goes aside first.
    if (std::string wrong = not_a_plain_file(step.path); !wrong.empty()) set_record_aside(step.path, "", wrong);
    remember_config_original(step.path);
    if (!step.bytes) {
      fs::remove(step.path, ec);
      return {};
    }
    if (auto w = write_file_atomic_with_mode(step.path, *step.bytes, kOwnFileMode); !w) {
      return std::unexpected("写 Kavio 的配置记录失败: " + w.error());
    }
    return {};
  }
  // Nothing at a path that holds no file it may replace, not even its mode.
  if (auto in_place = refuse_no_file_in_place(step.path); !in_place) {
    return std::unexpected(step.write_error + in_place.error());
  }
  if (!step.bytes) {
    if (!entry_exists(step.path)) return {};
    backup_config_file(step.path, first_backup_of(step));
    remember_config_original(step.path);
    fs::remove(step.path, ec);
    if (ec) return std::unexpected(step.write_error + ec.message());
    return {};
  }
  // Remembered before its mode changes: an undo gives the mode back too.
  remember_config_original(step.path);
  if (step.holds_key && exists_quietly(step.path)) {
    fs::permissions(step.path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  }
  backup_config_file(step.path, first_backup_of(step));
  if (auto w = write_config_verified(step.path, *step.bytes, step.mode_after.value_or(step.new_mode)); !w) {
    return std::unexpected(step.write_error + w.error());
  }
  if (step.mode_after) {
    fs::permissions(step.path, static_cast<fs::perms>(*step.mode_after), fs::perm_options::replace, ec);
  }
  return {};
}

std::string step_json_name(std::size_t n) { return fmt::format("{}.data", n); }

// The journal: every step's bytes in a data file of its own, then the index
// that names them (written last: it is the moment the change is decided).
std::expected<void, std::string> write_journal(const std::vector<Step>& steps) {
  const fs::path dir = journal_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  json index = json::array();
  for (std::size_t n = 0; n < steps.size(); ++n) {
    const Step& s = steps[n];
    json one = json::object();
    one["path"] = s.path.string();
    one["tool"] = s.tool_file;
    one["mode"] = s.new_mode;
    one["key"] = s.holds_key;
    one["error"] = s.write_error;
    if (s.mode_after) one["chmod"] = *s.mode_after;
    if (s.ours_now) one["ours"] = true;
    if (s.given_back) one["given_back"] = true;
    if (s.bytes) {
      one["data"] = step_json_name(n);
      if (auto w = write_file_atomic_with_mode(dir / step_json_name(n), *s.bytes, kOwnFileMode); !w) {
        return std::unexpected("写 Kavio 的配置记录失败: " + w.error());
      }
    } else {
      one["data"] = nullptr;
    }
    index.push_back(std::move(one));
  }
  if (auto w = write_file_atomic_with_mode(journal_index(), json_compact(index), kOwnFileMode); !w) {
    return std::unexpected("写 Kavio 的配置记录失败: " + w.error());
  }
  return {};
}

void clear_journal() {
  std::error_code ec;
  fs::remove(journal_index(), ec);
  for (fs::directory_iterator it(journal_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code rm;
    fs::remove(it->path(), rm);
  }
}

}  // namespace

ToolFileCheck reads_as_settings(const fs::path& file, SettingsReader reader) {
  return [file, reader = std::move(reader)](const std::string& text) {
    auto doc = reader(file, text);
    if (!doc) return false;
    const SettingsKind top = (*doc)->kind({});
    return top == SettingsKind::Table || top == SettingsKind::Absent;
  };
}

fs::path config_records_dir() { return effective_home_dir() / ".kavio" / "config-records"; }

std::string own_write_fault_error(const fs::path& file, std::string_view program, std::string_view detail) {
  return fmt::format(
      "Kavio 改写 {} 时出了错：改好的内容 {} 读不回来（{}），所以什么都没写，文件保持原样。这是 Kavio 自己的问题，"
      "不是你的配置有错，请把这条提示反馈给我们",
      file.filename().string(), program.empty() ? std::string_view("对应的工具") : program, detail);
}

// ---------------------------------------------------------------------------

bool RecordedSettings::noted(const SettingsPath& path) const {
  return std::any_of(values_.begin(), values_.end(), [&](const RecordedValue& v) { return v.path == path; });
}

void RecordedSettings::note(const SettingsPath& path, bool created) {
  if (noted(path)) return;
  values_.push_back(RecordedValue{path, created ? std::nullopt : doc_->get(path), created});
}

namespace {
bool on_one_line(const SettingsPath& a, const SettingsPath& b) {
  const std::size_t n = std::min(a.size(), b.size());
  return std::equal(a.begin(), a.begin() + static_cast<long>(n), b.begin());
}
}  // namespace

std::expected<void, std::string> put_back_values(SettingsText& doc, const std::vector<RecordedValue>& values) {
  for (auto it = values.rbegin(); it != values.rend(); ++it) {
    if (it->created) {
      const SettingsKind kind = doc.kind(it->path);
      if ((kind == SettingsKind::Table || kind == SettingsKind::List) && doc.count(it->path) == 0) doc.remove(it->path);
    } else if (it->after_known && doc.get(it->path) != it->after) {
      continue;  // changed since this system wrote it: the change stays
    } else if (it->before) {
      KAVIO_TRY(doc.set(it->path, *it->before));
    } else {
      doc.remove(it->path);
    }
  }
  return {};
}

std::expected<std::unique_ptr<SettingsText>, std::string> settings_before_writes(const fs::path& file,
                                                                               const SettingsReader& reader,
                                                                               std::string text) {
  auto record = load_record(file);
  const std::optional<std::string> current = record ? std::optional<std::string>(text) : std::nullopt;
  auto doc = KAVIO_TRY(reader(file, std::move(text)));
  if (!record || !record->open) return doc;
  forget_unlanded_writes(*record, current, doc.get());
  KAVIO_TRY(put_back_values(*doc, record->values));
  return doc;
}

std::expected<void, std::string> RecordedSettings::put_back_untouched() {
  std::vector<RecordedValue> kept, stale;
  for (const auto& v : values_) {
    const bool touched = std::any_of(touched_.begin(), touched_.end(),
                                     [&](const SettingsPath& t) { return on_one_line(t, v.path); });
    // An element of a list (an entry per model) stays, as the list's other
    // entries do: switching to another model adds one.
    const bool element = std::any_of(v.path.begin(), v.path.end(), [](const SettingsStep& s) { return s.element; });
    if (touched || element) kept.push_back(v);
    else stale.push_back(v);
  }
  KAVIO_TRY(put_back_values(*doc_, stale));
  values_ = std::move(kept);
  return {};
}

std::expected<void, std::string> RecordedSettings::set(const SettingsPath& path, std::string_view value) {
  touched_.push_back(path);
  // What stands on the way: a table or list this system makes is its own; a
  // value of another kind it replaces is remembered as it was.
  for (std::size_t n = 1; n < path.size(); ++n) {
    const SettingsPath prefix(path.begin(), path.begin() + static_cast<long>(n));
    if (noted(prefix)) continue;
    const SettingsKind kind = doc_->kind(prefix);
    const SettingsKind needed = path[n].element ? SettingsKind::List : SettingsKind::Table;
    if (kind == SettingsKind::Absent) note(prefix, true);
    else if (kind != needed) note(prefix, false);
  }
  note(path, false);
  KAVIO_TRY(doc_->set(path, value));
  written(path);
  return {};
}

std::vector<SettingsPath> RecordedSettings::ours_after() const {
  std::vector<SettingsPath> out;
  for (const auto& v : values_) {
    if (v.created) continue;
    const bool touched = std::find(touched_.begin(), touched_.end(), v.path) != touched_.end();
    // An entry an earlier write left (an element of a list) is this
    // system's only as that write left it.
    if (touched || (v.after_known && doc_->get(v.path) == v.after)) out.push_back(v.path);
  }
  return out;
}

void RecordedSettings::written(const SettingsPath& path) {
  for (auto& v : values_) {
    if (v.path != path) continue;
    v.after_known = true;
    v.after = doc_->get(path);
  }
}

void RecordedSettings::remove(const SettingsPath& path) {
  touched_.push_back(path);
  if (doc_->kind(path) == SettingsKind::Absent && !noted(path)) return;
  note(path, false);
  doc_->remove(path);
  written(path);
}

// ---------------------------------------------------------------------------

struct ConfigChangeSet::Planned {
  fs::path file;
  ConfigFileOptions options;
  bool restore = false;
  std::optional<std::string> current;  // the file's bytes now; nothing when there is none
  Record record;                       // as found (a write's record opens here when it was closed)
  bool new_cycle = false;
  std::optional<std::string> original;  // a new record's original
  RecordedSettings edits;
  // The file as it is now, read by its editor (nothing without a file or
  // where its editor does not read it).
  std::unique_ptr<SettingsText> now;
  // A restore decided without the editor: the bytes to leave (nothing: no file).
  bool decided = false;
  std::optional<std::string> decided_text;
};

ConfigChangeSet::ConfigChangeSet() = default;
ConfigChangeSet::~ConfigChangeSet() = default;

std::expected<RecordedSettings*, std::string> ConfigChangeSet::edit(const fs::path& file,
                                                                    const SettingsReader& reader,
                                                                    ConfigFileOptions options,
                                                                    std::optional<EditStart> start) {
  for (auto& p : planned_) {
    if (p->file == file && !p->restore) return &p->edits;
  }
  if (auto in_place = refuse_no_file_in_place(file); !in_place) {
    return std::unexpected(options.write_error + in_place.error());
  }
  settle_record(file);
  auto plan = std::make_unique<Planned>();
  plan->file = file;
  plan->options = std::move(options);
  plan->current = KAVIO_TRY(read_config_file(file, plan->options.format));
  // What the edits start from, and what a new record keeps as the original.
  std::optional<std::string> base = plan->current;
  if (start) base = std::move(start->text);
  plan->edits.doc_ = KAVIO_TRY(reader(file, base.value_or(std::string())));
  if (plan->current) {
    if (auto now = reader(file, *plan->current)) plan->now = std::move(*now);
  }
  auto record = load_record(file);
  if (record && record->open) {
    plan->record = std::move(*record);
    forget_unlanded_writes(plan->record, plan->current, plan->now.get());
    plan->edits.values_ = plan->record.values;
    // A file that is not this system's last write was changed by someone
    // else; from now on only its values go back, never the original whole.
    const auto& w = plan->record.written;
    if (std::find(w.begin(), w.end(), digest_of(base.value_or(std::string()))) == w.end()) plan->record.changed = true;
  } else {
    plan->new_cycle = true;
    plan->record.open = true;
    std::optional<std::string> original = plan->options.restores_to ? plan->options.restores_to : std::move(base);
    plan->record.existed = original.has_value();
    plan->record.lost = plan->options.lost;
    if (original) plan->record.original = digest_of(*original);
    plan->original = std::move(original);
    struct stat st{};
    if (plan->record.existed && ::stat(file.c_str(), &st) == 0) plan->record.mode = st.st_mode & 07777;
  }
  planned_.push_back(std::move(plan));
  return &planned_.back()->edits;
}

std::expected<bool, std::string> ConfigChangeSet::restore(const fs::path& file, const SettingsReader& reader,
                                                         ConfigFileOptions options) {
  // A folder or the like in the file's place: nothing is given back, the record stays open.
  if (auto in_place = refuse_no_file_in_place(file, InPlaceFor::WayBack); !in_place) {
    return std::unexpected(options.write_error + in_place.error());
  }
  settle_record(file);
  auto record = load_record(file);
  if (!record) return false;
  // Given back already: nothing of this system's is left in it. The mark
  // says so beside it (an older version's way back left none, or one killed
  // part-way), and a proof left there goes.
  if (!record->open) {
    mark_given_back(file);
    return true;
  }
  auto plan = std::make_unique<Planned>();
  plan->file = file;
  plan->options = std::move(options);
  plan->restore = true;
  plan->record = *record;
  plan->current = KAVIO_TRY(read_config_file(file, plan->options.format));
  if (plan->current) {
    if (auto now = reader(file, *plan->current)) plan->now = std::move(*now);
  }
  forget_unlanded_writes(plan->record, plan->current, plan->now.get());
  const auto original = load_original(file, *record);
  const Record& r = plan->record;
  // A file deleted since stays so: nothing of the user's is lost by that way back.
  if (!r.lost.empty() && plan->current) lost_.emplace_back(file, r.lost);

  if (!plan->current) {
    // No file now: none before either, or the user deleted it since. Both stay so.
    plan->decided = true;
  } else if (!r.changed && std::find(r.written.begin(), r.written.end(), digest_of(*plan->current)) != r.written.end() &&
             (original || !r.existed)) {
    // Nobody touched it since this system's write: the original, byte for byte.
    plan->decided = true;
    plan->decided_text = original;
  } else if (original && *original == *plan->current) {
    plan->decided = true;
    plan->decided_text = original;
  } else {
    // Changed since: the user's changes stay, this system's values go back.
    plan->edits.doc_ = plan->now ? std::move(plan->now) : KAVIO_TRY(reader(file, *plan->current));
    std::vector<RecordedValue> values = r.values;
    auto put = plan->options.put_back ? plan->options.put_back(*plan->edits.doc_, values)
                                      : std::expected<void, std::string>();
    if (put) put = put_back_values(*plan->edits.doc_, values);
    if (!put) return std::unexpected(own_write_fault_error(file, plan->options.program, put.error()));
  }
  planned_.push_back(std::move(plan));
  return true;
}

std::string ConfigChangeSet::lost(const fs::path& file) const {
  for (const auto& [f, note] : lost_) {
    if (f == file) return note;
  }
  return std::string();
}

std::expected<void, std::string> ConfigChangeSet::commit() {
  // Every new text first: one that would not read stops the whole set before
  // anything is written.
  std::vector<Step> steps;
  std::size_t tool_files_changed = 0;
  for (auto& plan : planned_) {
    std::optional<std::string> next;
    if (plan->restore && plan->decided) {
      next = plan->decided_text;
    } else {
      if (!plan->restore) {
        if (auto put = plan->edits.put_back_untouched(); !put) {
          return std::unexpected(own_write_fault_error(plan->file, plan->options.program, put.error()));
        }
      }
      auto text = plan->edits.doc_->text();
      if (!text) return std::unexpected(own_write_fault_error(plan->file, plan->options.program, text.error()));
      next = std::move(*text);
    }
    const bool file_changes = next != plan->current && (next || plan->current);
    Step file_step{plan->file, next, true, plan->options.new_file_mode, plan->options.holds_key,
                   plan->options.write_error};
    // Given back, switched before this write, or found holding this
    // system's entries: a copy of the file is none of the user's.
    file_step.ours_now = plan->restore || !plan->new_cycle || plan->options.holds_ours;
    file_step.given_back = !file_step.ours_now && given_back_since_switch(plan->file);
    // The user's whole file comes back with its mode.
    const bool whole_original = plan->restore && plan->decided && plan->decided_text;
    if (whole_original) file_step.mode_after = plan->record.mode;

    if (!file_changes && plan->options.holds_key && plan->current && !plan->restore) {
      // Nothing new to write, but the file holds the key all the same.
      std::error_code ec;
      fs::permissions(plan->file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    }
    if (plan->restore) {
      // The mark that the file is being given back (naming what it holds
      // now) and the proof gone before the file is given back, the mark for
      // good after: a kill in between never leaves a file given back with a
      // proof beside it or without a mark, nor a mark beside a file still
      // switched.
      std::error_code ec;
      const bool marked = plan->file.has_parent_path() && fs::is_directory(plan->file.parent_path(), ec);
      if (marked && file_changes) {
        steps.push_back(Step{given_back_marker_path(plan->file), giving_back_note(plan->current), false});
      }
      if (entry_exists(write_proof_path(plan->file))) {
        steps.push_back(Step{write_proof_path(plan->file), std::nullopt, false});
      }
      if (marked) steps.push_back(Step{given_back_marker_path(plan->file), std::string(kGivenBackNote), false});
      if (file_changes) {
        steps.insert(steps.end() - (marked ? 1 : 0), std::move(file_step));
        ++tool_files_changed;
      } else if (whole_original && plan->record.mode) {
        std::error_code ec;
        fs::permissions(plan->file, static_cast<fs::perms>(*plan->record.mode), fs::perm_options::replace, ec);
      }
      Record closed;
      steps.push_back(Step{record_path(plan->file), record_text(plan->file, closed), false});
      continue;
    }
    Record after = plan->record;
    after.values = plan->edits.values_;
    after.written.push_back(digest_of(next.value_or(std::string())));
    while (after.written.size() > kWrittenKept) after.written.erase(after.written.begin());
    if (plan->new_cycle && plan->original) {
      steps.push_back(Step{original_path(plan->file), *plan->original, false});
    }
    // The record before the file: a kill in between leaves a file whose bytes
    // the record already knows (the last write, or the new one).
    steps.push_back(Step{record_path(plan->file), record_text(plan->file, after), false});
    // So is the proof beside it: no kill leaves a value of this system's in
    // the file that it cannot prove it wrote. Once the file has landed, the
    // write before it goes from the proof.
    auto proof = proof_after_write(plan->file, *plan->edits.doc_, plan->edits.ours_after(), plan->options.proof,
                                   plan->now.get());
    if (proof) steps.push_back(Step{write_proof_path(plan->file), proof->until_landed, false});
    if (file_changes) {
      steps.push_back(std::move(file_step));
      ++tool_files_changed;
    }
    if (proof && proof->landed != proof->until_landed) {
      steps.push_back(Step{write_proof_path(plan->file), std::move(proof->landed), false});
    }
  }
  if (steps.empty()) return {};
  ensure_records_dir();
  // A switched file is no longer one given back: the mark goes before the
  // file changes, so that no kill leaves it beside this system's entries.
  for (const auto& plan : planned_) {
    if (!plan->restore) clear_given_back(plan->file);
  }
  const bool journaled = tool_files_changed > 1;
  if (journaled) KAVIO_TRY(write_journal(steps));
  const auto hook = g_commit_hook.get();
  for (std::size_t done = 0; done < steps.size(); ++done) {
    if (hook && !hook(done)) return std::unexpected(std::string("stopped part-way"));
    KAVIO_TRY(run_step(steps[done]));
  }
  if (journaled) clear_journal();
  // Given back: from now on the file is the user's, whatever they put in it.
  for (const auto& plan : planned_) {
    if (plan->restore) mark_given_back(plan->file);
  }
  planned_.clear();
  return {};
}

void set_config_commit_hook(std::function<bool(std::size_t done)> hook) { g_commit_hook.set(std::move(hook)); }

namespace {
// One step as the journal's index holds it, each member of the type the
// journal writes there; the name of its data file, or nothing (null: the
// file goes).
std::expected<std::pair<Step, std::optional<std::string>>, std::string> journal_step(const json& one) {
  Step s;
  s.path = KAVIO_TRY(required_member<std::string>(one, "path"));
  if (!s.path.is_absolute()) return std::unexpected(std::string("`path` 不是完整路径"));
  s.tool_file = KAVIO_TRY(typed_member_or<bool>(one, "tool", false));
  s.new_mode = KAVIO_TRY(mode_member(one, "mode")).value_or(kOwnFileMode);
  s.holds_key = KAVIO_TRY(typed_member_or<bool>(one, "key", false));
  s.write_error = KAVIO_TRY(typed_member_or<std::string>(one, "error", ""));
  s.ours_now = KAVIO_TRY(typed_member_or<bool>(one, "ours", false));
  s.given_back = KAVIO_TRY(typed_member_or<bool>(one, "given_back", false));
  s.mode_after = KAVIO_TRY(mode_member(one, "chmod"));
  auto data = one.find("data");
  if (data == one.end()) return std::unexpected(std::string("缺少 `data`"));
  if (data->is_null()) return std::pair{std::move(s), std::optional<std::string>()};
  std::string name = KAVIO_TRY(required_member<std::string>(one, "data"));
  if (name.empty() || name == "." || name == ".." || fs::path(name).filename() != name) {
    return std::unexpected(std::string("`data` 不是记录文件夹里的文件名"));
  }
  return std::pair{std::move(s), std::optional<std::string>(std::move(name))};
}

// The steps of the journal, each with the bytes its data file holds. The
// error says why it cannot be followed: an index that is no list of such
// steps (one step read in part would write a wrong file, or take one away),
// or a data file that cannot be read.
std::expected<std::vector<Step>, std::string> journal_steps(const json& index) {
  if (!index.is_array()) return std::unexpected(std::string("内容不是一份切换记录"));
  std::vector<Step> steps;
  for (const auto& one : index) {
    auto read = journal_step(one);
    if (!read) return std::unexpected("内容不是一份切换记录：" + read.error());
    auto& [step, data] = *read;
    if (data) {
      const fs::path file = journal_dir() / *data;
      auto bytes = not_a_plain_file(file).empty() ? read_file(file)
                                                  : std::expected<std::string, std::string>(std::unexpected("不是文件"));
      if (!bytes) return std::unexpected("读不出来：" + bytes.error());
      step.bytes = std::move(*bytes);
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

// A journal that cannot be finished is set aside and told, naming the files
// of the change it held: it never stops the next change.
void set_journal_aside(std::string_view why) {
  std::string files;
  if (auto index = read_json_file_strict(journal_index()); index && index->is_array()) {
    // The files it names, as far as it reads: a member of another type than
    // the journal writes may be what brings it here.
    for (const auto& one : *index) {
      auto path = typed_member<std::string>(one, "path");
      if (typed_member_or<bool>(one, "tool", false).value_or(false) && path && *path) {
        files += (files.empty() ? "" : "、") + **path;
      }
    }
  }
  set_record_aside(journal_dir(),
                   files.empty() ? std::string("上次没做完的那次配置切换没能补完，请再切换一次")
                                 : fmt::format("上次没做完的那次配置切换没能补完（{}），请再切换一次", files),
                   why);
}
}  // namespace

std::expected<void, std::string> recover_config_writes() {
  settle_records_dir(false);
  const fs::path dir = journal_dir();
  if (!entry_exists(dir)) return {};
  if (std::error_code ec; !fs::is_directory(fs::symlink_status(dir, ec))) {
    set_record_aside(dir, "", not_a_plain_file(dir).empty() ? "不是文件夹" : not_a_plain_file(dir));
    return {};
  }
  const fs::path index_path = journal_index();
  if (!entry_exists(index_path)) {
    // Data files of a journal whose index was never written: nothing was changed.
    clear_journal();
    return {};
  }
  // An index is written whole or not at all: one that does not read is not
  // this system's to follow, nor to delete.
  auto index = not_a_plain_file(index_path).empty() ? read_json_file_strict(index_path)
                                                     : std::expected<json, std::string>(std::unexpected("不是文件"));
  if (!index) {
    set_journal_aside("读不出来：" + index.error());
    return {};
  }
  auto steps = journal_steps(*index);
  if (!steps) {
    set_journal_aside(steps.error());
    return {};
  }
  for (const Step& step : *steps) {
    if (auto done = run_step(step); !done) {
      set_journal_aside(done.error());
      return {};
    }
  }
  clear_journal();
  return {};
}

std::expected<std::optional<EditStart>, std::string> start_without_record(const fs::path& file,
                                                                        const UnrecordedWayBackPlan& plan,
                                                                        ConfigFileOptions& options) {
  if (auto in_place = refuse_no_file_in_place(file); !in_place) {
    return std::unexpected(options.write_error + in_place.error());
  }
  settle_record(file);
  // A record, open or closed, says whose the file is; a file deleted since
  // holds nothing.
  if (load_record(file) || !exists_quietly(file)) return std::nullopt;
  const UnrecordedWayBack way = KAVIO_TRY(plan());
  if (!way.ours) return std::nullopt;
  options.holds_ours = true;
  options.lost = way.lost;
  return EditStart{way.text};
}

std::expected<std::string, std::string> give_back_unrecorded(const fs::path& file,
                                                             const std::expected<UnrecordedWayBack, std::string>& way,
                                                             std::string_view error, unsigned new_file_mode) {
  // A folder or the like in the file's place: nothing is given back, no note left.
  if (auto in_place = refuse_no_file_in_place(file, InPlaceFor::WayBack); !in_place) {
    return std::unexpected(std::string(error) + in_place.error());
  }
  KAVIO_TRY_CHECK(way);
  // What is there now. A file that cannot be read is nothing the way back
  // went by: it stays as it is.
  std::optional<std::string> now;
  if (entry_exists(file)) {
    auto read = read_file(file);
    if (!read) return way->lost;
    now = std::move(*read);
  }
  const std::optional<std::string>& text = way->text;
  // A file this system wrote before is the user's once given back: the mark
  // says so, and the proof goes, before the file is given back (the mark
  // naming what it holds now until then).
  const bool marked = way->ours || kavio_copies_beside(file);
  if (now == text) {
    if (marked) mark_given_back(file);
    return way->lost;
  }
  if (marked) mark_giving_back(file, now);
  backup_config_file(file, FirstBackup::Skip);
  if (!text) {
    remember_config_original(file);
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) return std::unexpected(std::string(error) + ec.message());
  } else if (auto w = write_config_verified(file, *text, new_file_mode); !w) {
    return std::unexpected(std::string(error) + w.error());
  }
  if (marked) mark_given_back(file);
  return way->lost;
}

bool config_record_open(const fs::path& file) {
  auto r = load_record(file);
  return r && r->open && exists_quietly(file);
}

std::vector<RecordedValue> config_record_values(const fs::path& file) {
  auto r = load_record(file);
  if (!r || !r->open) return {};
  return r->values;
}

std::optional<std::string> config_record_original(const fs::path& file) {
  auto r = load_record(file);
  if (!r || !r->open) return std::nullopt;
  if (!r->existed) return std::string();
  return load_original(file, *r);
}

bool config_record_closed(const fs::path& file) {
  auto r = load_record(file);
  return r && !r->open;
}

void forget_config_record(const fs::path& file) {
  std::error_code ec;
  fs::remove(record_path(file), ec);
  fs::remove(original_path(file), ec);
}

std::vector<fs::path> recorded_config_files(RecordedFiles which) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(config_records_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".json") continue;
    auto doc = read_json_file_strict(it->path());
    if (!doc || !doc->is_object()) continue;
    auto named = doc->find("file");
    if (named == doc->end() || !named->is_string()) continue;
    const fs::path file = named->get<std::string>();
    // Only the record kept under the file's own name speaks for it.
    if (record_path(file) != it->path()) continue;
    if (which == RecordedFiles::Open) {
      auto r = load_record(file);
      if (!r || !r->open) continue;
    }
    files.push_back(file);
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace kavio
