/*
 * Keeps two JSON stores in the Kavio home folder, the identity record and the named credentials,
 * and puts a marked block pointing at the manual into the memory files of AI tools. The actions at
 * the end drive the rest: a change creates the folder, takes the store's lock, moves a damaged
 * file aside, loads, edits and writes atomically, in that order. Loading turns a missing or
 * damaged store into an empty one, so the move must come first. Save and secret_set then
 * regenerate the manual; linking works on the memory files alone. Credential values are never
 * returned, only names and a configured flag.
 */
#include "identity/identity.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/set_aside.hpp"
#include "lib/text.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_lock.hpp"
#include "identity/llms_manual.hpp"
#include "platform/fs_probe.hpp"

namespace kavio {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kDefaultName = "Kavio";
constexpr std::string_view kInspectVersion = "1.0.0";
constexpr std::string_view kBlankSecretName = "凭据名不能为空";

// Row order is also the order of the discovery rows and of the changed paths. An empty probe means
// the base folder itself, here the Codex home. The last row probes for its own file, so it is
// eligible only where an AGENTS.md already exists and is never created.
constexpr std::array<MemoryFileTarget, 3> kTargets = {{
    {"claude", "Claude Code", ".claude/CLAUDE.md", ".claude", true},
    {"codex", "Codex", "AGENTS.md", "", true, true},
    {"agents", "AGENTS.md（跨工具通用）", "AGENTS.md", "AGENTS.md", false},
}};

// One read-modify-write of each store at a time, in this process and across
// processes: two credential changes that race must both survive.
std::mutex g_identity_mutex;
// No function here takes both mutexes, so there is no locking order between them to keep.
std::mutex g_secrets_mutex;

fs::path identity_path(const fs::path& home) { return home / "identity.json"; }
fs::path secrets_path(const fs::path& home) { return home / "secrets.json"; }


// A folder that already exists is no error: create_directories then leaves the error code clear.
std::expected<void, std::string> create_home(const fs::path& home) {
  std::error_code ec;
  fs::create_directories(home, ec);
  if (ec) return std::unexpected(fmt::format("create {}: {}", display_path(home), ec.message()));
  return {};
}

// A store that holds text but no record (the user may have edited it by hand)
// is kept beside it instead of being replaced by the next write. The copy of
// the credentials stays private.
std::expected<void, std::string> set_aside_damaged(const fs::path& path, FileVisibility visibility,
                                                   std::string_view consequence) {
  auto text = read_file(path);
  // A missing or blank file holds nothing to keep, so the write may go ahead.
  if (!text || is_blank(*text)) return {};
  auto parsed = parse_json_strict(*text);
  // Valid JSON is not enough: `[1, 2]` parses but is no record, so it is moved aside like broken
  // text.
  if (parsed && parsed->is_object()) return {};
  std::string problem = parsed ? std::string("不是 JSON 对象") : parsed.error();
  auto aside = move_aside(path, fmt::format(".broken-{}", wall_clock_secs()));
  if (!aside) {
    // Returning an error here stops the caller before its write, so the damaged content stays
    // where it is.
    return std::unexpected(fmt::format("{} 读不懂（{}），为免覆盖里面的内容已停止写入；移开它失败: {}",
                                       path.filename().string(), problem, aside.error()));
  }
  if (visibility == FileVisibility::Private) {
    std::error_code ec;
    fs::permissions(*aside, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  }
  report_set_aside("identity", path, *aside, consequence, problem);
  return {};
}

// Where a memory file's new text goes: through a link to the file it names,
// so a memory file kept elsewhere (a dotfiles folder) stays linked.
fs::path write_target(const fs::path& path) {
  // An atomic write ends in a rename, and a rename onto a link replaces the link, not the file
  // behind it. Hence the writer gets the resolved path. If resolving fails, the path is used as it
  // stands.
  std::error_code ec;
  if (!fs::is_symlink(path, ec)) return path;
  fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? path : resolved;
}

// The first complete block: the end marker after a begin marker, with the last
// begin marker before it. A begin marker left alone higher up (a block cut in
// half by hand) stays user text, and so does an end marker before any begin.
std::optional<std::pair<std::size_t, std::size_t>> find_block(std::string_view text) {
  // With B and E standing for one-character markers, "B x B y E" gives first_begin 0 and end 8;
  // the backward search starts at 7 and finds 4, so the result is {4, 9}. The range is half-open,
  // just past the end marker. The subtraction cannot underflow, since end lies at least one begin
  // marker's length after first_begin, and the backward search therefore always finds a marker.
  auto first_begin = text.find(kPointerBeginMarker);
  if (first_begin == std::string_view::npos) return std::nullopt;
  auto end = text.find(kPointerEndMarker, first_begin + kPointerBeginMarker.size());
  if (end == std::string_view::npos) return std::nullopt;
  auto begin = text.rfind(kPointerBeginMarker, end - kPointerBeginMarker.size());
  return std::pair{begin, end + kPointerEndMarker.size()};
}

// Looser than find_block: a begin marker is enough, with or without an end marker after it.
bool has_begin_marker(std::string_view text) { return text.find(kPointerBeginMarker) != std::string_view::npos; }

// A missing key, a value that is no array and an array without texts all give an empty list, and
// elements that are not texts are dropped. For set_pointer_block an empty list means every target,
// not none.
std::vector<std::string> string_items(const json& input, const char* key) {
  std::vector<std::string> out;
  if (!input.is_object()) return out;
  auto it = input.find(key);
  if (it == input.end() || !it->is_array()) return out;
  for (const auto& item : *it) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

json paths_json(const std::vector<fs::path>& paths) {
  json out = json::array();
  for (const auto& p : paths) out.push_back(display_path(p));
  return out;
}

}  // namespace

// ---------------------------------------------------------------- stores

std::string display_path(const fs::path& path) { return utf8_lossy(path.string()); }

// Never fails: without a readable JSON object the caller gets the defaults, with traits already an
// empty object so that it can be used as one. Each member is taken only when it has the right
// type, so `{"name": 5, "owner": "A"}` keeps the default name and still yields the owner.
Identity load_identity(const fs::path& kavio_home) {
  Identity identity;
  identity.traits = json::object();
  auto doc = read_json_file_strict(identity_path(kavio_home));
  if (!doc || !doc->is_object()) return identity;
  auto text = [&](const char* key, std::string& out) {
    if (auto it = doc->find(key); it != doc->end() && it->is_string()) out = it->get<std::string>();
  };
  text("name", identity.name);
  text("owner", identity.owner);
  text("role", identity.role);
  if (auto it = doc->find("traits"); it != doc->end() && it->is_object()) identity.traits = *it;
  text("notes", identity.notes);
  return identity;
}

namespace {

// The one definition of the record's fields and their order, shared by the stored file and the
// compact text behind the state version. Changing it therefore changes the version of an unchanged
// identity.
ordered_json identity_record(const Identity& identity) {
  ordered_json record = ordered_json::object();
  record["name"] = identity.name;
  record["owner"] = identity.owner;
  record["role"] = identity.role;
  // From the sorted object: the keys stay in ascending byte order.
  record["traits"] = identity.traits.is_object() ? ordered_json(identity.traits) : ordered_json::object();
  record["notes"] = identity.notes;
  return record;
}

// The members of the stored identity that this version does not know (a newer
// version's): a save keeps them after the record's own fields.
json unknown_identity_members(const fs::path& path) {
  json extra = json::object();
  auto doc = read_json_file_strict(path);
  if (!doc || !doc->is_object()) return extra;
  for (auto& [name, value] : doc->items()) {
    // This list must match the fields of identity_record. A field added there but not here would
    // count as unknown, and its old stored value would then overwrite the new one in
    // serialize_identity_with.
    if (name != "name" && name != "owner" && name != "role" && name != "traits" && name != "notes") {
      extra[name] = std::move(value);
    }
  }
  return extra;
}

std::expected<std::string, std::string> serialize_identity_with(const Identity& identity, const json& extra) {
  try {
    ordered_json record = identity_record(identity);
    // Assigning by name appends a new member at the end but replaces an existing one, so `extra`
    // must not hold any of the record's own field names.
    for (const auto& [name, value] : extra.items()) record[name] = value;
    return json_pretty(record);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("serialize identity: {}", e.what()));
  }
}

}  // namespace

std::expected<std::string, std::string> serialize_identity(const Identity& identity) {
  return serialize_identity_with(identity, json::object());
}

std::string identity_compact_json(const Identity& identity) { return json_compact(identity_record(identity)); }

// Derived from the stored content alone: saving the same values again gives the same version, and
// a missing file gives that of the default identity. Members unknown to identity_record do not
// count.
std::string identity_state_version() {
  return state_version_of(identity_compact_json(load_identity(kavio_home_dir())));
}

// The fallback is for display only; the stored name is not touched. "  Ada " shows as "Ada", and a
// name of nothing but whitespace shows as the default.
std::string identity_display_name(const Identity& identity) {
  std::string_view name = trim_unicode(identity.name);
  return name.empty() ? std::string(kDefaultName) : std::string(name);
}

// The result is always an object, so callers can index and erase by name. A damaged store looks
// empty here, which is why a writer has to call set_aside_damaged before loading.
json load_secrets(const fs::path& kavio_home) {
  auto doc = read_json_file_strict(secrets_path(kavio_home));
  if (!doc || !doc->is_object()) return json::object();
  return std::move(*doc);
}

// Only a text that is not blank counts as configured: `{"a": "x", "b": " ", "c": 5}` gives true
// for a and false for b and c. The value itself never enters the summary.
std::vector<SecretSummary> secret_summaries(const json& secrets) {
  std::vector<SecretSummary> out;
  if (!secrets.is_object()) return out;
  // The object's keys come in ascending byte order already.
  for (const auto& [name, value] : secrets.items()) {
    out.push_back({name, value.is_string() && !is_blank(value.get_ref<const std::string&>())});
  }
  return out;
}

json secret_summaries_json(const std::vector<SecretSummary>& summaries) {
  json out = json::array();
  // The braces become an object because each inner pair starts with a string; nlohmann would build
  // an array from any other list.
  for (const auto& s : summaries) out.push_back({{"name", s.name}, {"configured", s.configured}});
  return out;
}

std::expected<void, std::string> write_text_atomic(const fs::path& path, std::string_view text,
                                                   FileVisibility visibility) {
  // A bare file name has an empty parent, and then there is no folder to create.
  if (auto parent = path.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(fmt::format("create {}: {}", display_path(parent), ec.message()));
  }
  // A private file gets 0600 even when it already exists with a wider mode. For other files 0644
  // is meant for new ones, and an existing file keeps the mode its owner gave it.
  const bool secret = visibility == FileVisibility::Private;
  auto written =
      write_file_atomic_detailed(path, text, secret ? 0600 : 0644, secret ? ExistingMode::Replace : ExistingMode::Keep);
  if (written) return {};
  const auto& failure = written.error();
  // The two messages name different files: a failed rename concerns the destination, while an
  // earlier step failed on the temporary file.
  if (failure.step == AtomicWriteFailure::Step::Rename) {
    return std::unexpected(fmt::format("rename -> {}: {}", display_path(path), failure.reason));
  }
  return std::unexpected(fmt::format("write {}: {}", display_path(failure.temporary), failure.reason));
}

// ---------------------------------------------------------------- memory files

std::span<const MemoryFileTarget> memory_file_targets() { return kTargets; }

// Ends right at the end marker without a newline, matching the range find_block returns, so
// replacing a block leaves the text around it byte for byte. The prose between the markers must
// contain neither marker, or the block would no longer be found as a whole.
std::string pointer_block() {
  std::string block(kPointerBeginMarker);
  block += '\n';
  block += "本机装有 Kavio —— 一个可被 AI 直接调用的本机能力层（查环境 / 切模型驱动 / 装工具 /\n";
  block += "看用量 / 取诊断日志）。要动这台机器前，先读 `~/.kavio/llms.txt`：那里有完整能力清单、\n";
  block += "调用方式（`kavio-mini.exe action …` 或 MCP）和日志位置，机器生成、随升级自动更新。\n";
  block += kPointerEndMarker;
  return block;
}

// Replaces a complete block in place, so applying this twice gives the same text as once.
// Otherwise the block goes to the end after one empty line: both "abc" and "abc\n" become
// "abc\n\n", the block and a newline. Empty text gives just the block and its newline.
std::string text_with_pointer_block(std::string_view text) {
  if (auto block = find_block(text)) {
    std::string out(text.substr(0, block->first));
    out += pointer_block();
    out += text.substr(block->second);
    return out;
  }
  std::string out(text);
  if (!out.empty()) out += out.ends_with('\n') ? "\n" : "\n\n";
  out += pointer_block();
  out += '\n';
  return out;
}

std::string text_without_pointer_block(std::string_view text) {
  auto block = find_block(text);
  if (!block) return std::string(text);
  // Line breaks on both sides of the block are dropped and the halves rejoined with one empty
  // line, so "a\n\n", block, "\n\nb\n" gives "a\n\nb\n". With nothing after the block the text
  // ends in a single newline, and a text that was only the block becomes empty. Spaces and tabs
  // stay, being user text.
  std::string_view before = text.substr(0, block->first);
  while (!before.empty() && (before.back() == '\n' || before.back() == '\r')) before.remove_suffix(1);
  std::string_view after = text.substr(block->second);
  while (!after.empty() && (after.front() == '\n' || after.front() == '\r')) after.remove_prefix(1);
  std::string out(before);
  if (!after.empty()) {
    out += "\n\n";
    out += after;
  } else if (!out.empty()) {
    out += '\n';
  }
  return out;
}

// replace_extension supplies the leading dot itself, so CLAUDE.md becomes CLAUDE.md.kavio-bak in
// the same folder.
fs::path memory_file_backup_path(const fs::path& file) {
  fs::path backup = file;
  backup.replace_extension("md.kavio-bak");
  return backup;
}

namespace {

// Where a target's memory file and probe are.
struct TargetPlace {
  fs::path file;
  // Its existence is taken as the sign that the tool is present.
  fs::path probe;
  std::optional<std::string> unusable;  // Codex's folder is something else (CODEX_HOME names a file)
};

// For a user home of /home/u the claude row gives the file /home/u/.claude/CLAUDE.md and the probe
// /home/u/.claude. A Codex row starts from the Codex home instead, and only such a row can be
// unusable.
TargetPlace place_of(const MemoryFileTarget& target, const fs::path& user_home) {
  const fs::path base = target.in_codex_home ? codex_home_dir_in(user_home) : user_home;
  TargetPlace place{base / target.file, target.probe.empty() ? base : base / target.probe, std::nullopt};
  if (target.in_codex_home) place.unusable = codex_home_problem(base);
  return place;
}

// The probe alone would not do for Codex: it is the base folder itself, so a CODEX_HOME that names
// a file would pass the existence test.
bool eligible_at(const TargetPlace& place) { return !place.unusable && exists_quietly(place.probe); }

}  // namespace

// Gives a row for every target, eligible or not. `linked` is read from the file independently of
// eligibility, so a block left behind by a removed tool still shows.
json pointer_discovery(const fs::path& user_home) {
  json rows = json::array();
  for (const auto& target : kTargets) {
    const TargetPlace place = place_of(target, user_home);
    const fs::path& file = place.file;
    const bool eligible = eligible_at(place);
    auto text = read_file(file);
    // Each branch is wrapped in json because the conditional operator needs one common type. The
    // unusable folder comes before the "not installed" text, as it is the more exact reason.
    json reason = eligible         ? json(nullptr)
                  : place.unusable ? json(*place.unusable)
                                   : json(fmt::format("这台机器上没装 {}", target.label));
    rows.push_back({{"id", target.id},
                    {"label", target.label},
                    {"path", display_path(file)},
                    {"eligible", eligible},
                    {"linked", text && has_begin_marker(*text)},
                    {"reason", std::move(reason)}});
  }
  return rows;
}

// Returns the paths written, in target order. The first failure ends the run with its error, and
// files handled before it stay changed. Repeating the call is harmless, since linking replaces an
// existing block and unlinking skips files without a marker.
std::expected<std::vector<std::string>, std::string> set_pointer_block(const fs::path& user_home, bool linked,
                                                                       const std::vector<std::string>& filter) {
  std::vector<std::string> changed;
  for (const auto& target : kTargets) {
    const TargetPlace place = place_of(target, user_home);
    const fs::path& file = place.file;
    // An empty filter selects every target; an id that matches no row is ignored without an error.
    if (!filter.empty() && std::find(filter.begin(), filter.end(), target.id) == filter.end()) continue;
    // Removal does not ask for eligibility, so a block can still be taken out when the tool's
    // folder fails the probe.
    if (!linked) {
      // A block linked before CODEX_HOME named another folder is in ~/.codex.
      std::vector<fs::path> files{file};
      // Without the comparison the same file would be handled twice whenever the Codex home is the
      // usual one.
      if (const fs::path usual = default_codex_home_in(user_home) / target.file; target.in_codex_home && usual != file) {
        files.push_back(usual);
      }
      for (const fs::path& one : files) {
        auto text = read_file(one);
        if (!text || !has_begin_marker(*text)) continue;
        KAVIO_TRY(write_text_atomic(write_target(one), text_without_pointer_block(*text)));
        changed.push_back(display_path(one));
      }
      continue;
    }
    if (!eligible_at(place)) continue;
    const bool exists = exists_quietly(file);
    if (!exists && !target.create_if_missing) continue;
    std::string text;
    if (exists) {
      // A file that is there but cannot be read is never replaced by the block
      // alone: its content would be lost.
      auto read = read_file(file);
      KAVIO_TRY_CHECK(read);
      text = std::move(*read);
      const fs::path backup = memory_file_backup_path(file);
      // The backup keeps the user's text from before the first block. It is skipped once a marker
      // is present or a backup exists, so a later link cannot overwrite that copy with newer text.
      if (!has_begin_marker(text) && !exists_quietly(backup) && !is_blank(text)) {
        (void)write_text_atomic(backup, text);
      }
    }
    // Written even when the block was already there and the text comes out the same, so the result
    // lists each file written, not only those that differ.
    KAVIO_TRY(write_text_atomic(write_target(file), text_with_pointer_block(text)));
    changed.push_back(display_path(file));
  }
  return changed;
}

// ---------------------------------------------------------------- actions

ActionResult identity_inspect_action(const json&) {
  const fs::path home = kavio_home_dir();
  const Identity identity = load_identity(home);
  json secrets = secret_summaries_json(secret_summaries(load_secrets(home)));
  json discovery = pointer_discovery(profile_home_dir());
  // Both manual files must exist; one alone counts as not published.
  const bool published = exists_quietly(home / "llms.txt") && exists_quietly(home / "llms-full.txt");
  std::size_t linked = 0, eligible = 0;
  for (const auto& row : discovery) {
    if (row["linked"].get<bool>()) ++linked;
    if (row["eligible"].get<bool>()) ++eligible;
  }
  // This list is empty exactly when `ready` is true: an unpublished manual adds one entry, and no
  // linked file adds one of the two others, depending on whether any target is eligible. For
  // example, a published manual with two eligible and no linked targets gives one blocker and
  // ready false.
  json blockers = json::array();
  if (!published) blockers.push_back("说明书还没生成 —— 跑 identity.publish");
  if (linked == 0 && eligible > 0) {
    blockers.push_back(fmt::format(
        "{} 个 AI 工具的记忆文件里都没有指向说明书的指针 —— 它们不会自己想到去读 ~/.kavio/llms.txt。跑 identity.link 挂上",
        eligible));
  }
  if (linked == 0 && eligible == 0) {
    blockers.push_back("这台机器上没发现任何 AI 工具（Claude Code / Codex），没有可挂指针的地方");
  }
  return json{{"spec_version", kInspectVersion},
              {"ready", published && linked > 0},
              {"blockers", std::move(blockers)},
              {"discovery", std::move(discovery)},
              {"linked_count", linked},
              {"identity",
               {{"name", identity_display_name(identity)},
                {"owner", identity.owner},
                {"role", identity.role},
                {"traits", identity.traits},
                {"notes", identity.notes}}},
              {"files",
               {{"identity", display_path(identity_path(home))},
                {"secrets", display_path(secrets_path(home))},
                {"llms", display_path(home / "llms.txt")},
                {"llms_full", display_path(home / "llms-full.txt")},
                {"logs_dir", display_path(home / "logs")}}},
              {"published", published},
              {"secrets", std::move(secrets)}};
}

ActionResult identity_save_action(const json& input) {
  const fs::path home = kavio_home_dir();
  {
    KAVIO_TRY(create_home(home));
    // `change` lives until the closing brace and covers the load as well as the write. Loading
    // before it would let a second save overwrite what the first one stored.
    auto change = begin_store_change(g_identity_mutex, identity_path(home));
    KAVIO_TRY_CHECK(change);
    KAVIO_TRY(set_aside_damaged(identity_path(home), FileVisibility::Default, "其中原有的身份信息没有并入这次保存"));
    Identity identity = load_identity(home);
    if (input.is_object()) {
      // Only members present with the right type replace stored ones, so an input of just `owner`
      // leaves the rest as it was. Traits are replaced whole, not merged: stored `{"a": 1}` and
      // input `{"b": 2}` leave `{"b": 2}`.
      auto take = [&](const char* key, std::string& field) {
        if (auto it = input.find(key); it != input.end() && it->is_string()) field = it->get<std::string>();
      };
      take("name", identity.name);
      take("owner", identity.owner);
      take("role", identity.role);
      take("notes", identity.notes);
      if (auto it = input.find("traits"); it != input.end() && it->is_object()) identity.traits = *it;
    }
    // The unknown members are read from the file, so this has to happen before the write below.
    auto text = serialize_identity_with(identity, unknown_identity_members(identity_path(home)));
    KAVIO_TRY_CHECK(text);
    KAVIO_TRY(write_text_atomic(identity_path(home), *text));
  }
  // Runs once the store change has ended. A failure here makes the action fail although the
  // identity is already on disk.
  auto files = regenerate_manual();
  KAVIO_TRY_CHECK(files);
  return json{{"saved", true}, {"files", paths_json(*files)}};
}

ActionResult identity_publish_action(const json&) {
  auto files = regenerate_manual();
  KAVIO_TRY_CHECK(files);
  return json{{"files", paths_json(*files)}};
}

ActionResult identity_link_action(const json& input) {
  // Linking is the default: a missing `linked`, or one that is no boolean, attaches the block.
  bool linked = true;
  if (input.is_object()) {
    if (auto it = input.find("linked"); it != input.end() && it->is_boolean()) linked = it->get<bool>();
  }
  // Looked up once, so the change and the discovery reported after it concern the same folder.
  const fs::path user_home = profile_home_dir();
  auto changed = set_pointer_block(user_home, linked, string_items(input, "targets"));
  KAVIO_TRY_CHECK(changed);
  return json{{"changed", *changed}, {"discovery", pointer_discovery(user_home)}};
}

ActionResult identity_secret_set_action(const json& input) {
  std::string name;
  if (input.is_object()) {
    if (auto it = input.find("name"); it != input.end() && it->is_string()) {
      name = trim_unicode(it->get_ref<const std::string&>());
    }
  }
  // Refused before the folder or store is touched. Past this point the input is known to be an
  // object, since only that branch can fill the name.
  if (name.empty()) return std::unexpected(std::string(kBlankSecretName));
  const fs::path home = kavio_home_dir();
  {
    KAVIO_TRY(create_home(home));
    auto change = begin_store_change(g_secrets_mutex, secrets_path(home));
    KAVIO_TRY_CHECK(change);
    KAVIO_TRY(set_aside_damaged(secrets_path(home), FileVisibility::Private, "其中原有的密钥没有并入这次保存"));
    json secrets = load_secrets(home);
    const json* value = nullptr;
    if (auto it = input.find("value"); it != input.end()) value = &*it;
    // Anything but a text that is not blank, so also a missing or null value, removes the entry,
    // and removing an absent name does nothing. The name is trimmed but the value is stored as
    // given: " k " with " v " stores " v " under "k".
    if (value && value->is_string() && !is_blank(value->get_ref<const std::string&>())) {
      secrets[name] = *value;
    } else {
      secrets.erase(name);
    }
    std::string text;
    try {
      text = json_pretty(secrets);
    } catch (const std::exception& e) {
      // The serialiser's message names a position, never the value.
      return std::unexpected(fmt::format("serialize secrets: {}", e.what()));
    }
    KAVIO_TRY(write_text_atomic(secrets_path(home), text, FileVisibility::Private));
  }
  // The manual lists the names; a failure to rewrite it does not undo the change.
  (void)regenerate_manual();
  // Read back from disk after the change has ended, so the list shows what is stored by then,
  // possibly including another process's change.
  return json{{"secrets", secret_summaries_json(secret_summaries(load_secrets(home)))}};
}

// Save alone is bound with a state version function; the others pass only their handler. The
// adapters drop the text and progress arguments, which no action here uses.
void bind_identity_actions() {
  bind_action("runtime.identity.inspect",
              [](const std::string&, json input, const ProgressSink&) { return identity_inspect_action(input); });
  bind_action(
      "runtime.identity.save",
      [](const std::string&, json input, const ProgressSink&) { return identity_save_action(input); },
      identity_state_version);
  bind_action("runtime.identity.publish",
              [](const std::string&, json input, const ProgressSink&) { return identity_publish_action(input); });
  bind_action("runtime.identity.link",
              [](const std::string&, json input, const ProgressSink&) { return identity_link_action(input); });
  bind_action("runtime.identity.secret_set",
              [](const std::string&, json input, const ProgressSink&) { return identity_secret_set_action(input); });
}

}  // namespace kavio
