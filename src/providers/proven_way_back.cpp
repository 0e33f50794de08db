// The way back of a file without a record, by the proof of this system's
// writes (config_record.hpp: way_back_by_proof).
#include <algorithm>

#include "lib/try.hpp"
#include "platform/fs_probe.hpp"
#include "providers/config_record.hpp"
#include "providers/official_check.hpp"
#include "providers/write_proof.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

bool path_listed(const std::vector<SettingsPath>& list, const SettingsPath& path) {
  return std::find(list.begin(), list.end(), path) != list.end();
}

// The values to put back for this system's places `taken`, as a record of
// the same writes would hold them: before each place, the tables its write
// made on the way (where `before`, the user's copy, had none) and the values
// of another kind it replaced there; then the place itself with what the
// copy held (nothing: it goes). A value that stands as written is known as
// the write left it; one known by identity goes back whatever became of it.
std::vector<RecordedValue> values_from_copy(const std::vector<SettingsPath>& taken, const ProvenWrites& pw,
                                            const SettingsText& doc, const SettingsText* before) {
  std::vector<RecordedValue> values;
  std::vector<SettingsPath> noted;
  // What the switch took out comes back, where it is still out.
  for (const SettingsPath& place : pw.taken_out) {
    auto was = before ? before->get(place) : std::nullopt;
    if (!was) continue;
    RecordedValue value{place, std::move(was), false};
    value.after_known = true;
    values.push_back(std::move(value));
  }
  for (const SettingsPath& place : taken) {
    for (std::size_t n = 1; before && n < place.size(); ++n) {
      const SettingsPath prefix(place.begin(), place.begin() + static_cast<long>(n));
      if (path_listed(noted, prefix) || path_listed(taken, prefix)) continue;
      noted.push_back(prefix);
      const SettingsKind kind = before->kind(prefix);
      const SettingsKind needed = place[n].element ? SettingsKind::List : SettingsKind::Table;
      if (kind == SettingsKind::Absent) values.push_back(RecordedValue{prefix, std::nullopt, true});
      else if (kind != needed) values.push_back(RecordedValue{prefix, before->get(prefix), false});
    }
    RecordedValue value{place, before ? before->get(place) : std::nullopt, false};
    if (path_listed(pw.proven, place)) {
      value.after_known = true;
      value.after = doc.get(place);
    }
    values.push_back(std::move(value));
  }
  return values;
}

// Whether the file is the copy with nothing but the proven values set over
// it: made again on the copy, they give the file's bytes.
bool only_proven_changed(const UnrecordedFile& f, const std::string& copy, const std::string& raw,
                         const std::vector<SettingsPath>& taken, const ProvenWrites& pw, const SettingsText& doc) {
  auto again = f.reader(f.path, copy);
  if (!again) return false;
  for (const SettingsPath& place : taken) {
    auto value = doc.get(place);
    if (!path_listed(pw.proven, place) || !value || !(*again)->set(place, *value)) return false;
  }
  for (const SettingsPath& place : pw.taken_out) (*again)->remove(place);
  auto text = (*again)->text();
  return text && *text == raw;
}

}  // namespace

std::expected<std::optional<UnrecordedWayBack>, std::string> way_back_by_proof(const UnrecordedFile& f) {
  const fs::path& file = f.path;
  if (!proof_stands(file)) return std::nullopt;
  auto raw = read_config_file(file, f.options.format);
  if (!raw || !*raw) return std::nullopt;
  auto read = f.reader(file, **raw);
  if (!read) return std::nullopt;
  SettingsText& doc = **read;
  const ProvenWrites pw = proven_writes(file, doc);
  if (!pw.stands) return std::nullopt;

  // The user's newest copy, or the note that there was no file.
  const std::optional<std::string> copy =
      users_backup(file, f.is_tool_file ? f.is_tool_file : reads_as_settings(file, f.reader), f.also_ours);
  const bool no_file_before = !copy && entry_exists(no_original_marker_path(file));
  std::unique_ptr<SettingsText> before;
  if (copy || no_file_before) {
    auto copy_doc = f.reader(file, copy.value_or(std::string()));
    if (!copy_doc) return std::nullopt;
    before = std::move(*copy_doc);
  }

  std::vector<SettingsPath> taken;
  if (!f.along || f.along()) {
    for (const SettingsPath& place : pw.places) {
      if (path_listed(pw.proven, place) || path_listed(pw.by_identity, place)) taken.push_back(place);
    }
  }
  // What stands where the switch writes, unproven: left, and named where it
  // is not what the user's copy holds there.
  std::vector<std::string> left;
  for (const SettingsPath& place : pw.places) {
    if (path_listed(taken, place) || doc.kind(place) == SettingsKind::Absent) continue;
    if (before && before->get(place) == doc.get(place)) continue;
    left.push_back(describe_settings_path(place));
  }
  const std::string left_note = unproven_values_note(f.program, f.name, left);

  UnrecordedWayBack way;
  way.text = **raw;
  way.ours = !taken.empty();
  if (!way.ours) {
    way.lost = left_note;
    return way;
  }
  if (copy && only_proven_changed(f, *copy, **raw, taken, pw, doc)) {
    way.text = copy;
    way.copy_back = true;
    return way;
  }
  if (no_file_before && only_proven_changed(f, std::string(), **raw, taken, pw, doc)) {
    way.text.reset();
    return way;
  }

  std::vector<std::string> unknown;  // taken out, what was there before not known
  if (!before) {
    for (const SettingsPath& place : taken) unknown.push_back(describe_settings_path(place));
  }
  std::vector<RecordedValue> values = values_from_copy(taken, pw, doc, before.get());
  auto put = f.options.put_back ? f.options.put_back(doc, values) : std::expected<void, std::string>();
  if (put) put = put_back_values(doc, values);
  if (!put) return std::unexpected(own_write_fault_error(file, f.options.program, put.error()));
  auto text = doc.text();
  if (!text) return std::unexpected(own_write_fault_error(file, f.options.program, text.error()));
  way.text = std::move(*text);
  way.copy_back = copy && way.text == copy;
  // There was no file: one holding nothing goes again.
  if (no_file_before && doc.kind({}) != SettingsKind::List && doc.kind({}) != SettingsKind::Value &&
      doc.count({}) == 0) {
    way.text.reset();
  }
  way.lost = joined_notes({unknown.empty() ? std::string() : lost_values_note(f.program, f.name, unknown), left_note});
  return way;
}

}  // namespace kavio
