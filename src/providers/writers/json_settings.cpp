#include "providers/writers/json_settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "lib/json.hpp"
#include "lib/try.hpp"
#include "providers/writers/json_scan.hpp"
#include "providers/writers/json_text.hpp"

namespace kavio {

using detail::JsonNode;
using detail::JsonNodeKind;
using detail::JsonScan;
using detail::kNoPos;

// The slots are held by JsonSettingsText::State: a named namespace, so that
// the class's members do not name types of this file alone.
namespace detail {

struct JsonSlotEntry;

// The document as edited, built only along the paths the edits took: what no
// edit reached stays a reference into the text (Form::Text).
struct JsonSlot {
  enum class Form : std::uint8_t {
    Absent,  // nothing (only the root, or a member just made for a set)
    Text,    // the text's value `node`, untouched
    Object,  // an object whose members are tracked one by one
    Array,   // an array whose elements are tracked one by one
    Value,   // a value that set() gave, whole
  };
  Form form = Form::Absent;
  // Text: the value in the text. Object, Array: the text's container these
  // entries were opened from; kNoPos for one made by an edit.
  std::uint32_t node = kNoPos;
  ordered_json value;
  std::vector<JsonSlotEntry> entries;  // the text's ones first, in their order; added ones after
  std::unordered_map<std::string, std::uint32_t> names;  // Object: name -> its last entry
};

struct JsonSlotEntry {
  std::string name;                // Object members
  std::uint32_t child = kNoPos;    // its place among the text container's children; kNoPos when added
  std::uint32_t earlier = kNoPos;  // Object: the entry before it with the same name
  bool gone = false;
  JsonSlot slot;
};

}  // namespace detail

namespace {

using Slot = detail::JsonSlot;
using SlotEntry = detail::JsonSlotEntry;

Slot text_slot(std::uint32_t node) {
  Slot s;
  s.form = Slot::Form::Text;
  s.node = node;
  return s;
}

Slot given_slot(ordered_json v) {
  Slot s;
  s.form = Slot::Form::Value;
  s.value = std::move(v);
  return s;
}

// What set() is given may be a value only some programs take: one put back
// where it was read. The new text's read-back holds it to the file's dialect.
constexpr JsonDialect kValueDialect{false, false, false, "", true, true};

// A value as set() takes it: exactly one JSON value.
std::expected<ordered_json, std::string> read_given_value(std::string_view text) {
  auto scan = detail::scan_json(std::string(text), kValueDialect);
  if (!scan) return std::unexpected("值不是有效的 JSON（" + scan.error() + "）");
  if (!scan->has_root()) return std::unexpected(std::string("值是空的"));
  return scan->ordered_value(0);
}

SettingsKind kind_of_json(const ordered_json& v) {
  if (v.is_object()) return SettingsKind::Table;
  if (v.is_array()) return SettingsKind::List;
  return SettingsKind::Value;
}

// ---------------------------------------------------------------------------
// The text changed where the slots say. The layout rules of a new or removed
// entry come from its container: its indent, whether it keeps one entry per
// line, whether it ends with a trailing comma.

struct TextEdit {
  std::uint32_t begin, end;
  std::string text;
};

class SettingsPatcher {
 public:
  explicit SettingsPatcher(const JsonScan& scan) : d_(scan), s_(scan.text) {
    starts_.reserve(static_cast<std::size_t>(std::count(s_.begin(), s_.end(), '\n')) + 1);
    starts_.push_back(0);
    for (std::size_t p = 0; p < s_.size(); ++p) {
      if (s_[p] == '\n') starts_.push_back(static_cast<std::uint32_t>(p + 1));
    }
    // New lines end as the file's first one does.
    if (starts_.size() > 1 && starts_[1] >= 2 && s_[starts_[1] - 2] == '\r') eol_ = "\r\n";
    if (d_.has_root() && d_.nodes[0].container() && d_.nodes[0].count > 0) {
      const JsonNode& root = d_.nodes[0];
      const std::uint32_t first = child(root, 0).entry_begin();
      if (starts_line(first)) {
        std::string inner(indent_of(first)), outer(indent_of(root.begin));
        if (inner.size() > outer.size() && inner.starts_with(outer)) unit_ = inner.substr(outer.size());
      }
      colon_ = colon_gap(root, colon_);
      comma_ = comma_gap(root, comma_);
    }
  }

  std::vector<TextEdit> edits;

  // `s` stands where the text has the value `node`.
  void patch(const Slot& s, std::uint32_t node, bool multiline) {
    if (s.form == Slot::Form::Text) return;
    const JsonNode& n = d_.nodes[node];
    if (s.form == Slot::Form::Object && s.node == node) {
      object(s, n, multiline);
    } else if (s.form == Slot::Form::Array && s.node == node) {
      array(s, n, multiline);
    } else if (s.form == Slot::Form::Absent) {
      const std::string indent(indent_of(n.begin));
      edits.push_back({n.begin, n.end, kept_comments(n.begin, n.end, indent)});
    } else {
      replace(n, value_of(s), multiline);
    }
  }

  // A whole document after a text that held none.
  std::string appended(const Slot& root) const {
    std::string out(s_);
    if (!out.empty() && !out.ends_with('\n')) out += eol_;
    return out + render(value_of(root), "", true) + eol_;
  }

  // The value a slot stands for, in its members' order.
  ordered_json value_of(const Slot& s) const {
    switch (s.form) {
      case Slot::Form::Absent:
        return ordered_json();
      case Slot::Form::Text:
        return d_.ordered_value(s.node);
      case Slot::Form::Value:
        return s.value;
      case Slot::Form::Object: {
        ordered_json out = ordered_json::object();
        auto& members = out.get_ref<ordered_json::object_t&>();
        for (std::uint32_t k = 0; k < s.entries.size(); ++k) {
          const SlotEntry& e = s.entries[k];
          // Only the name's last entry counts, and it stands where the
          // program lists it: at its first.
          if (e.gone || s.names.at(e.name) != k) continue;
          members.emplace_back(e.name, value_of(e.slot));
        }
        return out;
      }
      case Slot::Form::Array: {
        ordered_json out = ordered_json::array();
        for (const SlotEntry& e : s.entries) {
          if (!e.gone) out.push_back(value_of(e.slot));
        }
        return out;
      }
    }
    return ordered_json();
  }

 private:
  const JsonScan& d_;
  std::string_view s_;
  std::vector<std::uint32_t> starts_;  // where each line begins
  std::string unit_ = "  ";
  std::string eol_ = "\n";
  // Between a name and its value, and after a comma on one line: as the file
  // writes them, so that a compact file stays compact.
  std::string colon_ = ": ";
  std::string comma_ = " ";

  std::string colon_gap(const JsonNode& n, const std::string& otherwise) const {
    if (n.kind != JsonNodeKind::Object || n.count == 0) return otherwise;
    const JsonNode& c = child(n, 0);
    const std::size_t key_end = c.key + d_.key_token(c).size();
    const std::string_view gap = s_.substr(key_end, c.begin - key_end);
    return gap.find_first_not_of(" \t:") == std::string_view::npos ? std::string(gap) : otherwise;
  }
  std::string comma_gap(const JsonNode& n, const std::string& otherwise) const {
    for (std::uint32_t k = 0; k + 1 < n.count; ++k) {
      const JsonNode& c = child(n, k);
      if (c.comma == kNoPos) break;
      const std::size_t next = child(n, k + 1).entry_begin();
      const std::string_view gap = s_.substr(c.comma + 1, next - c.comma - 1);
      if (gap.find_first_not_of(" \t") == std::string_view::npos) return std::string(gap);
    }
    return otherwise;
  }

  const JsonNode& child(const JsonNode& n, std::uint32_t k) const { return d_.nodes[d_.child(n, k)]; }

  std::size_t line_of(std::size_t pos) const {
    return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), pos) - starts_.begin()) - 1;
  }
  std::size_t line_start(std::size_t pos) const { return starts_[line_of(pos)]; }
  std::size_t text_start(std::size_t line_begin) const {
    return (line_begin == 0 && s_.starts_with(detail::kByteOrderMark)) ? detail::kByteOrderMark.size() : line_begin;
  }
  bool starts_line(std::size_t pos) const {
    const std::size_t from = text_start(line_start(pos));
    std::size_t k = pos;
    while (k > from && (s_[k - 1] == ' ' || s_[k - 1] == '\t')) --k;
    return k == from;
  }
  std::string_view indent_of(std::size_t pos) const {
    const std::size_t b = text_start(line_start(pos));
    std::size_t e = b;
    while (e < s_.size() && (s_[e] == ' ' || s_[e] == '\t')) ++e;
    return s_.substr(b, e - b);
  }
  const std::pair<std::uint32_t, std::uint32_t>* comment_at(std::size_t pos) const {
    auto it = std::lower_bound(d_.comments.begin(), d_.comments.end(),
                               std::pair<std::uint32_t, std::uint32_t>{static_cast<std::uint32_t>(pos), 0});
    return (it != d_.comments.end() && it->first == pos) ? &*it : nullptr;
  }
  // The end of the line when only blanks (and, if `comments_too`, comments
  // closed on this line) follow `pos`; kNoPos otherwise.
  std::size_t quiet_to_line_end(std::size_t pos, bool comments_too) const {
    std::size_t i = pos;
    while (i < s_.size()) {
      const char c = s_[i];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i;
      } else if (c == '\n') {
        return (i > pos && s_[i - 1] == '\r') ? i - 1 : i;
      } else if (auto com = comments_too ? comment_at(i) : nullptr) {
        if (s_.substr(com->first, com->second - com->first).find('\n') != std::string_view::npos) return kNoPos;
        i = com->second;
      } else {
        return kNoPos;
      }
    }
    return i;
  }
  // The comments inside [b, e), each as it was, ready to stand where that text was.
  std::string kept_comments(std::size_t b, std::size_t e, std::string_view indent) const {
    std::string out;
    for (auto it = std::lower_bound(d_.comments.begin(), d_.comments.end(),
                                    std::pair<std::uint32_t, std::uint32_t>{static_cast<std::uint32_t>(b), 0});
         it != d_.comments.end() && it->second <= e; ++it) {
      out += s_.substr(it->first, it->second - it->first);
      out += s_.substr(it->first, 2) == "//" ? eol_ + std::string(indent) : std::string(" ");
    }
    return out;
  }

  // A value on one line, spaced as the file spaces its names and commas.
  void one_line(const ordered_json& v, std::string& out) const {
    if (v.is_object() && !v.empty()) {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : v.items()) {
        if (!first) out += "," + comma_;
        first = false;
        out += detail::json_name_text(key);
        out += colon_;
        one_line(member, out);
      }
      out += '}';
    } else if (v.is_array() && !v.empty()) {
      out += '[';
      bool first = true;
      for (const auto& element : v) {
        if (!first) out += "," + comma_;
        first = false;
        one_line(element, out);
      }
      out += ']';
    } else {
      out += detail::json_value_text(v);
    }
  }

  std::string render(const ordered_json& v, std::string_view indent, bool multiline) const {
    std::string text;
    if (!multiline) {
      one_line(v, text);
    } else {
      const bool tabs = unit_.find_first_not_of('\t') == std::string::npos;
      text = detail::json_value_text(v, static_cast<int>(unit_.size()), tabs ? '\t' : ' ');
    }
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
      if (c != '\n') {
        out += c;
        continue;
      }
      out += eol_;
      out += indent;
    }
    return out;
  }

  bool is_multiline(const JsonNode& n) const {
    if (n.count == 0) return line_of(n.begin) != line_of(n.end - 1);
    return line_of(child(n, 0).entry_begin()) != line_of(n.begin);
  }

  std::string inner_indent(const JsonNode& n) const {
    for (std::uint32_t k = 0; k < n.count; ++k) {
      if (starts_line(child(n, k).entry_begin())) return std::string(indent_of(child(n, k).entry_begin()));
    }
    return std::string(indent_of(n.begin)) + unit_;
  }

  void replace(const JsonNode& n, const ordered_json& after, bool multiline) {
    const std::string indent(indent_of(n.begin));
    edits.push_back({n.begin, n.end, kept_comments(n.begin, n.end, indent) + render(after, indent, multiline)});
  }

  // An entry cut out with its comma, its whole line when it had one to itself;
  // comments inside it stay.
  void cut(const JsonNode& n, std::uint32_t k, const std::vector<bool>& gone) {
    const JsonNode& c = child(n, k);
    std::size_t b = c.entry_begin();
    std::size_t e = c.comma != kNoPos ? c.comma + 1 : c.end;
    const std::string indent(indent_of(b));
    std::string kept = kept_comments(b, e, indent);
    const std::size_t le = quiet_to_line_end(e, false);
    if (starts_line(b) && le != kNoPos) {
      b = text_start(line_start(b));
      e = le < s_.size() ? le + (s_[le] == '\r' ? 2 : 1) : le;
      if (!kept.empty()) {
        kept = indent + kept;
        while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\t')) kept.pop_back();
        if (!kept.ends_with('\n')) kept += eol_;
      }
    } else if (c.comma != kNoPos) {
      // Among others on a line: the blanks after its comma go with it.
      while (e < s_.size() && (s_[e] == ' ' || s_[e] == '\t')) ++e;
    } else if (k > 0 && !gone[k - 1]) {
      // The last on a line: the blanks before it go (and reshape takes the
      // comma before them).
      while (b > 0 && (s_[b - 1] == ' ' || s_[b - 1] == '\t')) --b;
    }
    edits.push_back({static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(e), kept});
  }

  // Entries removed (`gone`) and added (`added`, with `added_keys` in an
  // object) in one container; the kept ones stay where they are.
  void reshape(const JsonNode& n, bool multiline, const std::vector<bool>& gone,
               const std::vector<ordered_json>& added, const std::vector<std::string>& added_keys) {
    const std::uint32_t count = n.count;
    std::ptrdiff_t last_kept = -1;
    for (std::uint32_t k = 0; k < count; ++k) {
      if (gone[k]) cut(n, k, gone);
      else last_kept = k;
    }
    const bool trailing_style = count > 0 && child(n, count - 1).comma != kNoPos;
    const std::string inner = inner_indent(n);
    const std::string colon = colon_gap(n, colon_), gap = comma_gap(n, comma_);
    std::vector<std::string> texts;
    for (std::size_t k = 0; k < added.size(); ++k) {
      std::string v = render(added[k], inner, multiline);
      texts.push_back(added_keys.empty() ? v : detail::json_name_text(added_keys[k]) + colon + v);
    }
    if (last_kept >= 0) {
      const auto lk = static_cast<std::uint32_t>(last_kept);
      const JsonNode& kept = child(n, lk);
      const bool has_comma = kept.comma != kNoPos;
      if (texts.empty()) {
        if (lk + 1 < count && has_comma) {
          // Every entry after the kept one went. On one line, the blanks
          // before the first of them came with them, and go (the cut of a
          // last entry alone takes them itself).
          const JsonNode& next = child(n, lk + 1);
          std::uint32_t end = kept.comma + 1;
          if (next.comma != kNoPos && !starts_line(next.entry_begin())) {
            while (end < next.entry_begin() && (s_[end] == ' ' || s_[end] == '\t')) ++end;
          }
          if (!trailing_style) edits.push_back({kept.comma, end, ""});
          else if (end > kept.comma + 1) edits.push_back({kept.comma + 1, end, ""});
        }
        return;
      }
      const std::uint32_t value_end = kept.end;
      const std::uint32_t after = has_comma ? kept.comma + 1 : value_end;
      std::string insert;
      if (multiline) {
        for (std::size_t k = 0; k < texts.size(); ++k) {
          insert += eol_ + inner + texts[k] + ((k + 1 < texts.size() || trailing_style) ? "," : "");
        }
        std::size_t at = quiet_to_line_end(after, true);
        if (at == kNoPos) at = after;
        if (!has_comma && at == value_end) {
          insert = "," + insert;
        } else if (!has_comma) {
          edits.push_back({value_end, value_end, ","});
        }
        edits.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(at), insert});
      } else {
        insert = has_comma ? gap : "," + gap;
        for (std::size_t k = 0; k < texts.size(); ++k) insert += (k ? "," + gap : "") + texts[k];
        if (trailing_style) insert += ",";
        edits.push_back({after, after, insert});
      }
      return;
    }
    if (texts.empty()) return;
    const std::uint32_t close = n.end - 1;
    const std::string outer(indent_of(n.begin));
    std::string insert;
    if (!multiline) {
      for (std::size_t k = 0; k < texts.size(); ++k) insert += (k ? "," + gap : "") + texts[k];
      edits.push_back({close, close, insert});
    } else if (starts_line(close) && line_start(close) > n.begin) {
      for (std::size_t k = 0; k < texts.size(); ++k) {
        insert += inner + texts[k] + (k + 1 < texts.size() ? "," : "") + eol_;
      }
      const auto at = static_cast<std::uint32_t>(line_start(close));
      edits.push_back({at, at, insert});
    } else {
      for (std::size_t k = 0; k < texts.size(); ++k) {
        insert += eol_ + inner + texts[k] + (k + 1 < texts.size() ? "," : "");
      }
      edits.push_back({close, close, insert + eol_ + outer});
    }
  }

  // An empty container takes one entry per line when its place does.
  void object(const Slot& s, const JsonNode& n, bool parent_multiline) {
    const bool multiline = n.count == 0 ? parent_multiline : is_multiline(n);
    std::vector<bool> gone(n.count, false);
    std::vector<ordered_json> added;
    std::vector<std::string> added_keys;
    for (std::uint32_t k = 0; k < s.entries.size(); ++k) {
      const SlotEntry& e = s.entries[k];
      if (e.child != kNoPos) {
        if (e.gone) gone[e.child] = true;
        else patch(e.slot, d_.child(n, e.child), multiline);
      } else if (!e.gone && s.names.at(e.name) == k) {
        added.push_back(value_of(e.slot));
        added_keys.push_back(e.name);
      }
    }
    if (!added.empty() || std::find(gone.begin(), gone.end(), true) != gone.end()) {
      reshape(n, multiline, gone, added, added_keys);
    }
  }

  void array(const Slot& s, const JsonNode& n, bool parent_multiline) {
    const bool multiline = n.count == 0 ? parent_multiline : is_multiline(n);
    std::vector<bool> gone(n.count, false);
    std::vector<ordered_json> added;
    for (const SlotEntry& e : s.entries) {
      if (e.child != kNoPos) {
        if (e.gone) gone[e.child] = true;
        else patch(e.slot, d_.child(n, e.child), multiline);
      } else if (!e.gone) {
        added.push_back(value_of(e.slot));
      }
    }
    if (!added.empty() || std::find(gone.begin(), gone.end(), true) != gone.end()) {
      reshape(n, multiline, gone, added, {});
    }
  }
};

// The text with the edits made, in one pass.
std::expected<std::string, std::string> apply_edits(std::string_view text, std::vector<TextEdit> edits) {
  std::stable_sort(edits.begin(), edits.end(), [](const TextEdit& a, const TextEdit& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
  });
  std::size_t size = text.size();
  for (const auto& e : edits) size += e.text.size();
  std::string out;
  out.reserve(size);
  std::size_t pos = 0;
  for (const auto& e : edits) {
    if (e.begin < pos || e.end < e.begin) return std::unexpected(std::string("改动互相重叠"));
    out.append(text.substr(pos, e.begin - pos));
    out += e.text;
    pos = e.end;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

struct JsonSettingsText::State {
  std::shared_ptr<const JsonScan> scan;
  Slot root;
  // Object nodes of the text looked into without an edit: name -> the node of
  // its last member.
  mutable std::unordered_map<std::uint32_t, std::unordered_map<std::string, std::uint32_t>> text_names;

  explicit State(std::shared_ptr<const JsonScan> s) : scan(std::move(s)) {
    if (scan->has_root()) root = text_slot(0);
  }

  // -- reading: a place in the document, whatever holds it

  struct At {
    const Slot* slot = nullptr;                     // an Object or Array slot
    std::uint32_t node = kNoPos;                    // a value of the text
    const ordered_json* given = nullptr;            // a part of a value that set() gave
    bool absent() const { return !slot && node == kNoPos && !given; }
  };

  static At at(const Slot& s) {
    switch (s.form) {
      case Slot::Form::Absent:
        return {};
      case Slot::Form::Text:
        return {nullptr, s.node, nullptr};
      case Slot::Form::Value:
        return {nullptr, kNoPos, &s.value};
      case Slot::Form::Object:
      case Slot::Form::Array:
        return {&s, kNoPos, nullptr};
    }
    return {};
  }

  const std::unordered_map<std::string, std::uint32_t>& names_of(std::uint32_t node) const {
    auto [it, fresh] = text_names.try_emplace(node);
    if (fresh) {
      const JsonNode& n = scan->nodes[node];
      it->second.reserve(n.count);
      for (std::uint32_t k = 0; k < n.count; ++k) {
        const std::uint32_t c = scan->child(n, k);
        it->second.insert_or_assign(scan->name(scan->nodes[c]), c);
      }
    }
    return it->second;
  }

  SettingsKind kind(At a) const {
    if (a.slot) return a.slot->form == Slot::Form::Object ? SettingsKind::Table : SettingsKind::List;
    if (a.given) return kind_of_json(*a.given);
    if (a.node == kNoPos) return SettingsKind::Absent;
    switch (scan->nodes[a.node].kind) {
      case JsonNodeKind::Object:
        return SettingsKind::Table;
      case JsonNodeKind::Array:
        return SettingsKind::List;
      default:
        return SettingsKind::Value;
    }
  }

  // `indexed`: look names up through an index (for the path's own steps);
  // otherwise walk the members (an element's few, while matching a list).
  At member(At a, const std::string& name, bool indexed) const {
    if (a.slot) {
      if (a.slot->form != Slot::Form::Object) return {};
      auto it = a.slot->names.find(name);
      if (it == a.slot->names.end() || a.slot->entries[it->second].gone) return {};
      return at(a.slot->entries[it->second].slot);
    }
    if (a.given) {
      if (!a.given->is_object()) return {};
      auto it = a.given->find(name);
      return it == a.given->end() ? At{} : At{nullptr, kNoPos, &*it};
    }
    if (a.node == kNoPos || scan->nodes[a.node].kind != JsonNodeKind::Object) return {};
    if (!indexed) return {nullptr, scan->last_member(scan->nodes[a.node], name), nullptr};
    const auto& names = names_of(a.node);
    auto it = names.find(name);
    return it == names.end() ? At{} : At{nullptr, it->second, nullptr};
  }

  bool is_text(At a, const std::string& wanted) const {
    if (a.given) return a.given->is_string() && a.given->get_ref<const std::string&>() == wanted;
    if (a.node != kNoPos) return scan->string_value(scan->nodes[a.node]) == wanted;
    return false;
  }

  bool matches(At element, const std::pair<std::string, std::string>& where) const {
    return is_text(member(element, where.first, false), where.second);
  }

  At element(At a, const std::pair<std::string, std::string>& where) const {
    if (a.slot) {
      if (a.slot->form != Slot::Form::Array) return {};
      for (const SlotEntry& e : a.slot->entries) {
        if (!e.gone && matches(at(e.slot), where)) return at(e.slot);
      }
      return {};
    }
    if (a.given) {
      if (!a.given->is_array()) return {};
      for (const auto& e : *a.given) {
        if (matches({nullptr, kNoPos, &e}, where)) return {nullptr, kNoPos, &e};
      }
      return {};
    }
    if (a.node == kNoPos || scan->nodes[a.node].kind != JsonNodeKind::Array) return {};
    const JsonNode& n = scan->nodes[a.node];
    for (std::uint32_t k = 0; k < n.count; ++k) {
      if (matches({nullptr, scan->child(n, k), nullptr}, where)) return {nullptr, scan->child(n, k), nullptr};
    }
    return {};
  }

  At walk(const SettingsPath& path) const {
    At a = at(root);
    for (const auto& step : path) {
      if (a.absent()) break;
      a = step.element ? element(a, *step.element) : member(a, step.key, true);
    }
    return a;
  }

  std::size_t count(At a) const {
    if (a.slot) {
      std::size_t n = 0;
      if (a.slot->form == Slot::Form::Object) {
        for (const auto& [name, k] : a.slot->names) n += a.slot->entries[k].gone ? 0 : 1;
      } else {
        for (const SlotEntry& e : a.slot->entries) n += e.gone ? 0 : 1;
      }
      return n;
    }
    if (a.given) return a.given->is_object() || a.given->is_array() ? a.given->size() : 0;
    if (a.node == kNoPos) return 0;
    const JsonNode& n = scan->nodes[a.node];
    if (n.kind == JsonNodeKind::Object) return names_of(a.node).size();
    return n.kind == JsonNodeKind::Array ? n.count : 0;
  }

  json value(At a) const {
    if (a.given) return json(*a.given);
    if (a.node != kNoPos) return scan->value(a.node);
    if (!a.slot) return json();
    if (a.slot->form == Slot::Form::Array) {
      json out = json::array();
      for (const SlotEntry& e : a.slot->entries) {
        if (!e.gone) out.push_back(value(at(e.slot)));
      }
      return out;
    }
    json out = json::object();
    for (const auto& [name, k] : a.slot->names) {
      if (!a.slot->entries[k].gone) out[name] = value(at(a.slot->entries[k].slot));
    }
    return out;
  }

  // -- editing: slots opened along the path

  void open_object(Slot& s) {
    if (s.form == Slot::Form::Object) return;
    Slot out;
    out.form = Slot::Form::Object;
    if (s.form == Slot::Form::Text && scan->nodes[s.node].kind == JsonNodeKind::Object) {
      const JsonNode& n = scan->nodes[s.node];
      out.node = s.node;
      out.entries.reserve(n.count);
      out.names.reserve(n.count);
      for (std::uint32_t k = 0; k < n.count; ++k) {
        const std::uint32_t c = scan->child(n, k);
        out.entries.push_back(SlotEntry{scan->name(scan->nodes[c]), k, kNoPos, false, text_slot(c)});
      }
    } else if (s.form == Slot::Form::Value && s.value.is_object()) {
      for (auto& [name, v] : s.value.get_ref<ordered_json::object_t&>()) {
        out.entries.push_back(SlotEntry{name, kNoPos, kNoPos, false, given_slot(std::move(v))});
      }
    }
    for (std::uint32_t k = 0; k < out.entries.size(); ++k) {
      auto [it, fresh] = out.names.try_emplace(out.entries[k].name, k);
      if (!fresh) {
        out.entries[k].earlier = it->second;
        it->second = k;
      }
    }
    s = std::move(out);
  }

  void open_array(Slot& s) {
    if (s.form == Slot::Form::Array) return;
    Slot out;
    out.form = Slot::Form::Array;
    if (s.form == Slot::Form::Text && scan->nodes[s.node].kind == JsonNodeKind::Array) {
      const JsonNode& n = scan->nodes[s.node];
      out.node = s.node;
      out.entries.reserve(n.count);
      for (std::uint32_t k = 0; k < n.count; ++k) {
        out.entries.push_back(SlotEntry{{}, k, kNoPos, false, text_slot(scan->child(n, k))});
      }
    } else if (s.form == Slot::Form::Value && s.value.is_array()) {
      for (auto& v : s.value.get_ref<ordered_json::array_t&>()) {
        out.entries.push_back(SlotEntry{{}, kNoPos, kNoPos, false, given_slot(std::move(v))});
      }
    }
    s = std::move(out);
  }

  SlotEntry* live_member(Slot& object, const std::string& name) {
    auto it = object.names.find(name);
    if (it == object.names.end() || object.entries[it->second].gone) return nullptr;
    return &object.entries[it->second];
  }

  SlotEntry* live_element(Slot& array, const std::pair<std::string, std::string>& where) {
    for (SlotEntry& e : array.entries) {
      if (!e.gone && matches(at(e.slot), where)) return &e;
    }
    return nullptr;
  }

  // The slot a set() writes through at `step`, made when missing.
  Slot& make_step(Slot& s, const SettingsStep& step) {
    if (step.element) {
      open_array(s);
      if (SlotEntry* e = live_element(s, *step.element)) return e->slot;
      ordered_json made = ordered_json::object();
      made[step.element->first] = step.element->second;
      s.entries.push_back(SlotEntry{{}, kNoPos, kNoPos, false, given_slot(std::move(made))});
      return s.entries.back().slot;
    }
    open_object(s);
    auto it = s.names.find(step.key);
    if (it != s.names.end()) {
      SlotEntry& e = s.entries[it->second];
      // A member taken out and set again goes back where it was.
      if (e.gone) {
        e.gone = false;
        e.slot = Slot{};
      }
      return e.slot;
    }
    s.names.emplace(step.key, static_cast<std::uint32_t>(s.entries.size()));
    s.entries.push_back(SlotEntry{step.key, kNoPos, kNoPos, false, Slot{}});
    return s.entries.back().slot;
  }

  // The entry at `step` when there is one (opening what is on the way).
  SlotEntry* find_step(Slot& s, const SettingsStep& step) {
    const SettingsKind k = kind(at(s));
    if (step.element) {
      if (k != SettingsKind::List) return nullptr;
      open_array(s);
      return live_element(s, *step.element);
    }
    if (k != SettingsKind::Table) return nullptr;
    open_object(s);
    return live_member(s, step.key);
  }

  void assign(Slot& s, ordered_json v) {
    // The same value again changes nothing, not even its spelling.
    if (s.form != Slot::Form::Absent && detail::same_json(value(at(s)), json(v))) return;
    s = given_slot(std::move(v));
  }

  // -- the whole-document form (json_text.hpp): `s` holds `before` now.
  void change(Slot& s, const ordered_json& before, const ordered_json& after) {
    if (before == after && detail::same_json(json(before), json(after))) return;
    if (before.is_object() && after.is_object()) {
      open_object(s);
      std::unordered_map<std::string_view, const ordered_json*> then, now;
      then.reserve(before.size());
      now.reserve(after.size());
      for (const auto& [name, v] : before.items()) then.emplace(name, &v);
      for (const auto& [name, v] : after.items()) now.emplace(name, &v);
      for (const auto& [name, v] : before.items()) {
        auto it = now.find(name);
        if (it == now.end()) {
          remove_member(s, name);
        } else if (SlotEntry* e = live_member(s, name)) {
          change(e->slot, v, *it->second);
        }
      }
      for (const auto& [name, v] : after.items()) {
        if (!then.contains(name)) make_step(s, SettingsStep::member(name)) = given_slot(v);
      }
      return;
    }
    if (before.is_array() && after.is_array()) {
      open_array(s);
      if (before.size() == after.size()) {
        for (std::size_t k = 0; k < before.size(); ++k) change(s.entries[k].slot, before[k], after[k]);
        return;
      }
      // Elements taken out, the others in their order.
      std::vector<bool> kept(before.size(), false);
      std::size_t j = 0;
      for (std::size_t k = 0; k < before.size() && j < after.size(); ++k) {
        if (before[k] == after[j]) {
          kept[k] = true;
          ++j;
        }
      }
      if (j == after.size() && after.size() < before.size()) {
        for (std::size_t k = 0; k < before.size(); ++k) {
          if (!kept[k]) s.entries[k] = SlotEntry{{}, s.entries[k].child, kNoPos, true, Slot{}};
        }
        return;
      }
      // Elements added at the end.
      if (after.size() > before.size() && std::equal(before.begin(), before.end(), after.begin())) {
        for (std::size_t k = before.size(); k < after.size(); ++k) {
          s.entries.push_back(SlotEntry{{}, kNoPos, kNoPos, false, given_slot(after[k])});
        }
        return;
      }
    }
    s = given_slot(after);
  }

  static void remove_member(Slot& object, const std::string& name) {
    auto it = object.names.find(name);
    if (it == object.names.end()) return;
    // Every entry of the name goes: an earlier one left would become the
    // one the program reads.
    for (std::uint32_t k = it->second; k != kNoPos;) {
      SlotEntry& e = object.entries[k];
      const std::uint32_t earlier = e.earlier;
      e.gone = true;
      e.slot = Slot{};
      k = earlier;
    }
  }

  // -- the read-back: the new text's document against the slots. It walks
  // the new text as it goes rather than building it (a second tree of a big
  // file costs as much as the first): each returns where the value at `pos`
  // ends, or kNone when it is not the one meant.

  static constexpr std::size_t kNone = std::string_view::npos;

  static std::optional<json> read_span(const detail::JsonTokens& t, std::size_t b, std::size_t e) {
    return detail::read_checked_json(t.plain(b, e));
  }

  // An untouched value is copied as it was: the same bytes (the new text has
  // been checked, so the same bytes are the same value, once the value
  // there ends where the old one did), else the same tokens one by one.
  std::size_t same_tokens(std::uint32_t node, const detail::JsonTokens& t, std::size_t pos) const {
    const JsonNode& n = scan->nodes[node];
    const std::size_t size = n.end - n.begin;
    if (t.text().compare(pos, size, std::string_view(scan->text).substr(n.begin, size)) == 0 &&
        (n.kind != JsonNodeKind::Other || t.token_end(pos) == pos + size)) {
      return pos + size;
    }
    const detail::JsonTokens old(scan->text);
    for (std::size_t i = n.begin, j = pos;;) {
      const std::size_t oe = old.token_end(i), ne = t.token_end(j);
      if (old.text().substr(i, oe - i) != t.text().substr(j, ne - j)) return kNone;
      if (oe >= n.end) return ne;
      i = old.skip(oe);
      j = t.skip(ne);
    }
  }

  std::size_t same_at(const Slot& s, const detail::JsonTokens& t, std::size_t pos) const {
    const std::string_view text = t.text();
    if (pos >= text.size()) return kNone;
    switch (s.form) {
      case Slot::Form::Absent:
        return kNone;
      case Slot::Form::Text: {
        if (std::size_t end = same_tokens(s.node, t, pos); end != kNone) return end;
        // Not written the same way: the same value still will do.
        const std::size_t end = t.value_end(pos);
        auto read = read_span(t, pos, end);
        return read && detail::same_json(scan->value(s.node), *read) ? end : kNone;
      }
      case Slot::Form::Value: {
        const std::size_t end = t.value_end(pos);
        auto read = read_span(t, pos, end);
        return read && detail::same_json(json(s.value), *read) ? end : kNone;
      }
      case Slot::Form::Array: {
        if (text[pos] != '[') return kNone;
        std::size_t i = t.skip(pos + 1);
        for (const SlotEntry& e : s.entries) {
          if (e.gone) continue;
          if (i >= text.size() || text[i] == ']') return kNone;
          const std::size_t end = same_at(e.slot, t, i);
          if (end == kNone) return kNone;
          i = t.skip(end);
          if (i < text.size() && text[i] == ',') i = t.skip(i + 1);
        }
        return i < text.size() && text[i] == ']' ? i + 1 : kNone;
      }
      case Slot::Form::Object: {
        if (text[pos] != '{') return kNone;
        // Each member compared where it stands; a name given twice counts
        // by its last value.
        std::unordered_map<std::string, bool> last;
        std::size_t i = t.skip(pos + 1);
        while (i < text.size() && text[i] != '}') {
          const std::size_t key_end = t.token_end(i);
          std::string name = detail::json_string_token(text.substr(i, key_end - i));
          i = t.skip(t.skip(key_end) + 1);  // past the colon
          auto meant = s.names.find(name);
          std::size_t end = kNone;
          if (meant != s.names.end() && !s.entries[meant->second].gone) {
            end = same_at(s.entries[meant->second].slot, t, i);
          }
          last.insert_or_assign(std::move(name), end != kNone);
          i = t.skip(end != kNone ? end : t.value_end(i));
          if (i < text.size() && text[i] == ',') i = t.skip(i + 1);
        }
        if (i >= text.size()) return kNone;
        std::size_t live = 0;
        for (const auto& [name, k] : s.names) live += s.entries[k].gone ? 0 : 1;
        if (live != last.size()) return kNone;
        for (const auto& [name, same] : last) {
          if (!same) return kNone;
        }
        return i + 1;
      }
    }
    return kNone;
  }

  std::expected<std::string, std::string> text() const {
    SettingsPatcher patcher(*scan);
    std::string out;
    if (!scan->has_root()) {
      if (root.form == Slot::Form::Absent) return scan->text;
      out = patcher.appended(root);
    } else {
      patcher.patch(root, 0, true);
      if (patcher.edits.empty()) return scan->text;
      out = KAVIO_TRY(apply_edits(scan->text, std::move(patcher.edits)));
    }
    // What the program will read must be exactly what was meant.
    if (auto readable = detail::check_json(out, scan->dialect); !readable) {
      return std::unexpected("改写后的内容读不回来（" + readable.error() + "）");
    }
    const detail::JsonTokens t(out);
    const std::size_t start = t.skip(out.starts_with(detail::kByteOrderMark) ? detail::kByteOrderMark.size() : 0);
    const bool meant = root.form == Slot::Form::Absent ? start == out.size()
                                                       : start < out.size() && same_at(root, t, start) != kNone;
    if (!meant) return std::unexpected(std::string("改写后读回的内容与预期不符"));
    return out;
  }
};

JsonSettingsText::JsonSettingsText(std::unique_ptr<State> state) : state_(std::move(state)) {}
JsonSettingsText::JsonSettingsText(JsonSettingsText&&) noexcept = default;
JsonSettingsText& JsonSettingsText::operator=(JsonSettingsText&&) noexcept = default;
JsonSettingsText::~JsonSettingsText() = default;

std::expected<JsonSettingsText, std::string> JsonSettingsText::read(std::string text, const JsonDialect& dialect) {
  auto scan = KAVIO_TRY(detail::scan_json(std::move(text), dialect));
  return JsonSettingsText(std::make_unique<State>(std::make_shared<const JsonScan>(std::move(scan))));
}

SettingsKind JsonSettingsText::kind(const SettingsPath& path) const { return state_->kind(state_->walk(path)); }

std::size_t JsonSettingsText::count(const SettingsPath& path) const { return state_->count(state_->walk(path)); }

std::optional<std::string> JsonSettingsText::get(const SettingsPath& path) const {
  const State::At a = state_->walk(path);
  if (a.absent()) return std::nullopt;
  return detail::json_value_text(state_->value(a));
}

std::expected<void, std::string> JsonSettingsText::set(const SettingsPath& path, std::string_view value) {
  const std::string place = path.empty() ? std::string("顶层") : describe_settings_path(path);
  auto given = read_given_value(value);
  if (!given) return std::unexpected(place + " 的" + given.error());
  if (!path.empty() && path.back().element) {
    const auto& [field, equals] = *path.back().element;
    auto it = given->is_object() ? given->find(field) : given->end();
    if (!given->is_object() || it == given->end() || !it->is_string() ||
        it->get_ref<const std::string&>() != equals) {
      return std::unexpected(fmt::format("{} 的值应当是 {} 为 \"{}\" 的对象", place, field, equals));
    }
  }
  Slot* s = &state_->root;
  for (const auto& step : path) s = &state_->make_step(*s, step);
  state_->assign(*s, std::move(*given));
  return {};
}

void JsonSettingsText::remove(const SettingsPath& path) {
  if (path.empty()) {
    state_->root = Slot{};
    return;
  }
  Slot* s = &state_->root;
  for (std::size_t k = 0; k + 1 < path.size(); ++k) {
    SlotEntry* e = state_->find_step(*s, path[k]);
    if (!e) return;
    s = &e->slot;
  }
  const SettingsStep& last = path.back();
  if (last.element) {
    if (SlotEntry* e = state_->find_step(*s, last)) *e = SlotEntry{{}, e->child, kNoPos, true, Slot{}};
  } else if (state_->kind(State::at(*s)) == SettingsKind::Table) {
    state_->open_object(*s);
    State::remove_member(*s, last.key);
  }
}

std::expected<std::string, std::string> JsonSettingsText::text() const { return state_->text(); }

std::expected<std::string, std::string> patch_json_text(const JsonText& doc, const ordered_json& after) {
  std::shared_ptr<const JsonScan> scan = doc.scan;
  if (!scan) {
    scan = std::make_shared<const JsonScan>(KAVIO_TRY(detail::scan_json(doc.text, doc.dialect)));
  }
  JsonSettingsText edit(std::make_unique<JsonSettingsText::State>(scan));
  auto& state = *edit.state_;
  if (!scan->has_root()) {
    state.root = given_slot(after);
  } else {
    state.change(state.root, doc.value, after);
  }
  return edit.text();
}

}  // namespace kavio
