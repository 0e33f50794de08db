#pragma once
// This system's own record of what it wrote into another program's settings
// files, and the way back ("official").
//
// For each file it writes, the record (under ~/.kavio/config-records, readable
// by the user alone: values in it may be keys) keeps
// - the file as it was before this system's first write since it last gave
//   the file back, or that there was no file then (the "original");
// - digests of the last two texts it wrote, so that a file nobody changed
//   since is recognised by its bytes, never by text a user could type;
// - every value it set or took out, by its path in the document, with the
//   value it had before that first write, or that it had none; tables and
//   lists it had to create on the way are marked as its own.
//
// The way back, per file:
// - a file whose bytes are one of this system's last writes gets the original
//   back byte for byte (and goes again when there was none);
// - a file changed since keeps those changes, and each recorded value gets
//   back what it held before (whatever its type), or goes when it had none,
//   unless someone changed that value itself since this system wrote it (then
//   the change stays); tables and lists this system created go when they are
//   left empty; a file the user deleted since stays deleted;
// - a file given back whole gets the mode it had back too (a file that
//   receives a key is narrowed to its owner while switched).
// The record is then closed: the next write starts afresh from the file as it
// is at that moment.
//
// Each write also leaves beside the file the proof of what it wrote there
// (write_proof.hpp), which the way back without a record goes by; giving the
// file back takes it away.
//
// Every file of one ConfigChangeSet changes as one. Each new text is worked
// out and read back with the program's own rules before anything is written
// (a text that would not read is this system's fault: nothing is written);
// when more than one file changes, the new texts go to a journal first, and a
// change that a killed process left half done is finished by
// recover_config_writes before the next change starts, so a pair such as
// pi's settings.json and models.json never stays half switched.
//
// What it does not promise: a value put back keeps its value, not always its
// spelling (a file the user changed is edited, not restored); a file changed
// by another program between the read-back and the next change is taken as
// the user's change. Concurrent change sets must be kept apart by the caller
// (the driver switch's lock).
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/config_write.hpp"
#include "providers/write_proof.hpp"
#include "providers/writers/settings_text.hpp"

namespace kavio {

// Reads a file's text (empty when there is no file) as its program reads it.
// The error is the refusal of a file its program could not read either.
using SettingsReader =
    std::function<std::expected<std::unique_ptr<SettingsText>, std::string>(const std::filesystem::path& file,
                                                                             std::string text)>;

// Whether a copy of `file` is a file of its tool's (users_backup): its text
// reads with `reader`, the tool's own rules, as a table at the top, or as no
// document at all (only comments: empty settings). A text, a number or a
// list at the top is no settings file, whatever the reader lets through.
ToolFileCheck reads_as_settings(const std::filesystem::path& file, SettingsReader reader);

struct RecordedValue;

struct ConfigFileOptions {
  // Who reads the file, for the message of a text this system could not make
  // readable ("Claude Code").
  std::string program;
  // What the file holds, for the refusal of one that cannot be read ("JSON").
  std::string format = "JSON";
  // The mode of a file created now; 0600 for files that hold keys.
  unsigned new_file_mode = 0644;
  // The file receives a key: an existing one is narrowed to its owner first.
  bool holds_key = false;
  // Before the writer's error text: "写 settings.json 失败: ".
  std::string write_error;
  // When a new record opens: the bytes the way back returns to, where they
  // are not what the edits start from. A file its program could not read
  // either is set aside and started afresh; the way back then gives back
  // those bytes, never "no file".
  std::optional<std::string> restores_to;
  // Set by start_without_record: the file holds this system's entries though
  // no record says so (a copy of it is no copy of the user's), and what the
  // way back the edits start from could not give back, which the new record
  // keeps for its own way back to name.
  bool holds_ours = false;
  std::string lost;
  // What the proof of the write kept beside the file (write_proof.hpp) is
  // told beyond the values set: the key this write puts there, the values
  // that tell it, the places where its entries are known by identity.
  ProofMarks proof;
  // The way back of a record, for values the writer knows its own entries in
  // better than by what it wrote (a list whose element of this system's is
  // known by its id, whatever the tool changed in it since): called with the
  // file as it is now, before the record's values are put back; it puts
  // back those it takes care of and takes them out of `values`.
  std::function<std::expected<void, std::string>(SettingsText& doc, std::vector<RecordedValue>& values)>
      put_back;
};

// The way back of a file this system holds no record of (written by an older
// version, or the record lost with ~/.kavio), as the rules of its tool work it
// out from the file and the copies beside it: the user's file from a true copy
// (users_backup), else the file with this system's entries taken out.
struct UnrecordedWayBack {
  // The file holds entries this system knows for its own (its fixed ids, a
  // key or address it writes, a mark only its switch writes).
  bool ours = false;
  // What the file is to hold; nothing: no file. A way back that finds
  // nothing to go by in the file (one its program cannot read) leaves its
  // bytes here: "no file" is a decision, never a default.
  std::optional<std::string> text;
  // What could not be given back, as the reply names it (lost_values_note);
  // "" when nothing was lost.
  std::string lost;
  // The user's copy beside the file (users_backup) comes back whole.
  bool copy_back = false;
};
using UnrecordedWayBackPlan = std::function<std::expected<UnrecordedWayBack, std::string>()>;

// What a writer's edits start from where it is not the file as it is: a
// text (an empty one is an empty file, which the way back then leaves), or
// no file (which the way back then leaves too).
struct EditStart {
  std::optional<std::string> text;  // nothing: no file
};

// Where a writer is about to open a new record of `file`: when this system
// holds no record of it at all and the file holds its entries (`plan`, the
// way back "official" would take without a record, says so), the edits start
// from what that way back leaves (the `start` of ConfigChangeSet::edit: its
// text, or no file), `options` carry what it could not give back, and the new
// record returns there: "official" then gives back the user's file, or names
// the loss as it would have, never this system's own state as the user's.
// Nothing (the edits start from the file as it is) where a record is kept,
// open or closed, where there is no file, and where nothing in it is this
// system's. The error is the plan's.
std::expected<std::optional<EditStart>, std::string> start_without_record(const std::filesystem::path& file,
                                                                        const UnrecordedWayBackPlan& plan,
                                                                        ConfigFileOptions& options);

// "Official" for a file without a record: leaves `file` as its way back
// says (nothing: no file), the copy of its state before that marked as this
// system's (the file holds its entries), and answers what could not be given
// back. Nothing is written where the bytes are already so, and a file that
// cannot be read stays as it is; a folder (or the like) in the file's place
// is refused (refuse_no_file_in_place), no note left. `error` comes before a
// failure's text; `new_file_mode` is the mode of a file that is not there now.
std::expected<std::string, std::string> give_back_unrecorded(const std::filesystem::path& file,
                                                             const std::expected<UnrecordedWayBack, std::string>& way,
                                                             std::string_view error, unsigned new_file_mode);

struct RecordedValue {
  SettingsPath path;
  std::optional<std::string> before;  // nothing: there was none
  bool created = false;               // a table or list this system made on the way
  // What this system's last write left there (as get() answers it; nothing:
  // it took the value out), when known: records of older versions do not
  // say. A value that no longer reads so was changed by someone else since,
  // and that change stays.
  bool after_known = false;
  std::optional<std::string> after;
};

// One file's edits within a change set: what set() and remove() change is
// recorded with what it held before this system's first write.
class RecordedSettings {
 public:
  SettingsKind kind(const SettingsPath& path) const { return doc_->kind(path); }
  std::size_t count(const SettingsPath& path) const { return doc_->count(path); }
  std::optional<std::string> get(const SettingsPath& path) const { return doc_->get(path); }
  std::expected<void, std::string> set(const SettingsPath& path, std::string_view value);
  void remove(const SettingsPath& path);

 private:
  friend class ConfigChangeSet;
  void note(const SettingsPath& path, bool created);
  // Notes what a write left at `path`.
  void written(const SettingsPath& path);
  bool noted(const SettingsPath& path) const;
  // Values an earlier write set that this one leaves alone go back to what
  // they held before: a write gives the same file whatever came before it.
  std::expected<void, std::string> put_back_untouched();
  // The places of this system's values in the file once written, and of
  // those it took out, in the order they were set (tables made on the way
  // aside): what the proof holds.
  std::vector<SettingsPath> ours_after() const;
  std::unique_ptr<SettingsText> doc_;
  std::vector<RecordedValue> values_;
  std::vector<SettingsPath> touched_;  // paths this write set or took out
};

class ConfigChangeSet {
 public:
  ConfigChangeSet();
  ~ConfigChangeSet();
  ConfigChangeSet(const ConfigChangeSet&) = delete;
  ConfigChangeSet& operator=(const ConfigChangeSet&) = delete;

  // Opens `file` for this system's edits: its text as it is now, read with
  // `reader`. The error is the reader's (a file its program cannot read is
  // not touched) or that of a file that cannot be read at all. `start`, when
  // given, stands for the file: a text with an earlier change of this
  // system's taken out first, or no file, which is then also what the way
  // back returns to.
  std::expected<RecordedSettings*, std::string> edit(const std::filesystem::path& file, const SettingsReader& reader,
                                                     ConfigFileOptions options,
                                                     std::optional<EditStart> start = std::nullopt);

  // Plans the way back for `file` (nothing to do when it was given back
  // already). False when this system holds no record of it at all: nothing
  // is planned, and a caller with files written before records were kept may
  // apply its older rules. `options.write_error` prefixes a failed write. A
  // folder (or the like) in the file's place is refused before anything is
  // planned: the record stays open (refuse_no_file_in_place).
  std::expected<bool, std::string> restore(const std::filesystem::path& file, const SettingsReader& reader,
                                           ConfigFileOptions options);

  // Works out every new text, then writes them all as one: the backups of
  // each file first, the texts through the verified write. An error names
  // the file; what was written before it stays (the driver switch's undo
  // puts it back).
  std::expected<void, std::string> commit();

  // What the record of `file` planned back by restore() could not give back
  // ("" for nothing): the note kept by the writer that opened it from a way
  // back without a record (ConfigFileOptions::lost), while the file is
  // there. The reply of the way back names it, as the way back without a
  // record would have.
  std::string lost(const std::filesystem::path& file) const;

 private:
  struct Planned;
  std::vector<std::unique_ptr<Planned>> planned_;
  std::vector<std::pair<std::filesystem::path, std::string>> lost_;
};

// Puts each of `values` back into `doc`, the newest first: a value that held
// one gets it back, one that held none goes, and a table or list this system
// created goes when it is left empty. A value that no longer holds what this
// system wrote there (after_known) is someone else's change and stays.
std::expected<void, std::string> put_back_values(SettingsText& doc, const std::vector<RecordedValue>& values);

// A tool's file as its way back without a record sees it.
struct UnrecordedFile {
  std::filesystem::path path;
  SettingsReader reader;
  // The program and format (for a refusal), the put_back of a record's way
  // back (which serves here as well).
  ConfigFileOptions options;
  // The file in the reply: the program ("" where `name` says enough) and
  // the file's name ("settings.json", "agents/main/agent/models.json").
  std::string program;
  std::string name;
  // Which copies beside it may be the user's file (users_backup): nothing
  // for the tool's reader alone (reads_as_settings); `also_ours` for marks
  // of the tool's own.
  ToolFileCheck is_tool_file;
  ToolFileCheck also_ours;
  // For a file whose write holds no key, written as one change with a file
  // that does (pi's settings.json beside its models.json): whether the write
  // of that file is in force. Its own write counts only along with it.
  std::function<bool()> along;
};

// The way back of a file without a record, the one for every tool and every
// file wherever the proof of this system's writes stands beside it
// (write_proof.hpp): it starts from the user's newest copy (users_backup: the
// file as the last switch took it), and, editing the file in place (layout,
// order, comments and final line feed kept), gives each value the proof says
// this system wrote there back as that copy holds it, or takes it out where
// it held none (tables made for them go when left empty); a value known by
// identity goes through the writer's put_back. Everything else stays, and
// what stands at the places the switch writes and is not proven is named.
// The copy's bytes come back where nothing but the proven values differs
// from it; no file, where there was none and nothing is left. Without a
// copy (and no note that there was no file), the values still go and the
// reply names each place whose earlier value cannot be known.
//
// Nothing where no proof stands (an older version's file, the proof lost),
// where there is no file or its program cannot read it, or where the copy
// cannot be read as a document: then the caller's older rules decide.
std::expected<std::optional<UnrecordedWayBack>, std::string> way_back_by_proof(const UnrecordedFile& f);

// A settings file as it stood before this system's writes: `text` with every
// value the open record of `file` holds put back, as the way back would. A
// writer that sets something only where the user had nothing decides from
// this, never from what an earlier switch left (which the commit puts back
// when this write leaves it alone).
std::expected<std::unique_ptr<SettingsText>, std::string> settings_before_writes(const std::filesystem::path& file,
                                                                               const SettingsReader& reader,
                                                                               std::string text);

// Finishes a change set a killed process left half done. Call it before a
// change, under the driver switch's lock. An error leaves the journal in
// place for the next attempt.
std::expected<void, std::string> recover_config_writes();

// Whether this system has written values into `file` that it has not given
// back yet, and the file is still there.
bool config_record_open(const std::filesystem::path& file);
// The values of the open record of `file` (empty without one), for callers
// that ask what this system set there.
std::vector<RecordedValue> config_record_values(const std::filesystem::path& file);
// The user's bytes the open record of `file` returns to: the file before this
// system's first write of the cycle ("" when there was none). Nothing without
// an open record, or when the kept copy no longer matches what was recorded.
std::optional<std::string> config_record_original(const std::filesystem::path& file);
// Whether this system holds a record of `file` that is closed: it gave the
// file back since its last write, so the file is the user's own.
bool config_record_closed(const std::filesystem::path& file);
// Forgets `file`: its record and original go (the clean-up, once the file is
// the user's own again).
void forget_config_record(const std::filesystem::path& file);

std::filesystem::path config_records_dir();

// The files this system keeps a record of, as each record names the file it
// changed (wherever that was, whatever the environment says now): those whose
// record is open (values not given back yet), or every one.
enum class RecordedFiles { Open, Any };
std::vector<std::filesystem::path> recorded_config_files(RecordedFiles which);

// Called before each write of a commit with the number of writes done so
// far; answering false stops the commit there, as a kill would (tests).
void set_config_commit_hook(std::function<bool(std::size_t done)> hook);

// The text of a refusal this system owes the user: the new text it made for
// `file` would not read back as meant, so nothing was written. Never the
// user's fault; `detail` never quotes the file.
std::string own_write_fault_error(const std::filesystem::path& file, std::string_view program,
                                  std::string_view detail);

}  // namespace kavio
