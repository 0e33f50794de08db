/*
 * Edits one or two levels of a YAML file line by line, so that comments and layout outside the
 * edited entries stay as they were. Each accepted edit is made twice: on the text, at positions
 * found by parsing it afresh, and on `expected`, a tree of what the file should then say. Queries
 * answer from that tree. text() parses the edited text once more and hands it out only if it reads
 * the same as the tree, so a change to how one side edits needs the same change on the other.
 */
#include "providers/writers/yaml_block_text.hpp"

#include <fmt/format.h>

#include <map>
#include <set>
#include <vector>

#include "lib/try.hpp"
#include "lib/yaml_doc.hpp"
#include "providers/text_escape.hpp"

namespace kavio {

namespace {

using namespace yaml_text;
using YKind = YNode::Kind;

// Counts spaces only, so a tab ends the indent. A line of nothing but spaces gives its whole
// length, which is then no valid index into it.
std::size_t yaml_indent(std::string_view line) {
  std::size_t n = line.find_first_not_of(' ');
  return n == std::string_view::npos ? line.size() : n;
}

// Only an untagged plain scalar can be null: a quoted "null" is text, and so is one with a tag.
bool is_null_node(const YNode& n) {
  return n.kind == YKind::Scalar && n.plain && n.tag.empty() && yaml_null_text(n.value);
}

// A key as a mapping tells its keys apart.
std::string yaml_key_id(const YNode& k);

// The leading "s" keeps a text key apart from the other ids yaml_key_id gives: "~" for null, "*"
// for an alias, "c" for a list or mapping used as a key. It is exactly one character, which text()
// relies on when it cuts it off to name an entry.
std::string yaml_name_id(std::string_view name) { return "s" + std::string(name); }

// ---------------------------------------------------------------------------
// Values as one line of YAML.

// A plain scalar that reads the same inside "{…}" or "[…]".
bool plain_in_flow(std::string_view v) {
  if (v.empty() || v.front() == ' ' || v.back() == ' ') return false;
  // Stricter than YAML needs: a leading "?" or ":" is refused whatever follows it. A refusal costs
  // nothing but quotes, as flow_text then writes the value double-quoted.
  if (std::string_view("?:,[]{}#&*!|>'\"%@`").find(v.front()) != std::string_view::npos) return false;
  if (v.front() == '-' && (v.size() == 1 || v[1] == ' ')) return false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (std::string_view(",[]{}").find(c) != std::string_view::npos) return false;
    if (c == ':' && (i + 1 == v.size() || v[i + 1] == ' ')) return false;
    // v[i - 1] exists here, because a leading "#" was already refused above.
    if (c == '#' && v[i - 1] == ' ') return false;
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  return !yaml_has_break(v);
}

// Writes a node and all below it as one line. `in_flow` is false only for a value standing
// straight after "key: "; children always get true, since commas and brackets end a plain text
// there. The plain text `a, b` is kept as written after a key, but becomes "a, b" in double quotes
// as an item of a list.
std::string flow_text(const YNode& n, bool in_flow) {
  std::string props;
  if (!n.anchor.empty()) props += "&" + n.anchor + " ";
  if (!n.tag.empty()) props += "!<" + n.tag + "> ";
  switch (n.kind) {
    case YKind::Alias:
      return "*" + n.value;
    case YKind::Scalar:
      // As written (its properties included), unless a plain text would read
      // differently between brackets.
      if (n.raw && !n.block && (!in_flow || !n.plain || plain_in_flow(n.value))) return *n.raw;
      if (n.plain && n.tag.empty() && yaml_null_text(n.value)) return props + "null";
      if (n.plain && plain_in_flow(n.value)) return props + n.value;
      return props + yaml_double_quoted(n.value);
    case YKind::Sequence: {
      std::string out = props + "[";
      for (std::size_t i = 0; i < n.items.size(); ++i) out += (i ? ", " : "") + flow_text(n.items[i], true);
      return out + "]";
    }
    case YKind::Mapping: {
      std::string out = props + "{";
      for (std::size_t i = 0; i < n.pairs(); ++i) {
        out += (i ? ", " : "") + flow_text(n.key(i), true) + ": " + flow_text(n.val(i), true);
      }
      return out + "}";
    }
  }
  return props;
}

std::string yaml_key_id(const YNode& k) {
  if (k.kind == YKind::Scalar) return is_null_node(k) ? std::string("~") : yaml_name_id(k.value);
  if (k.kind == YKind::Alias) return "*" + k.value;
  return "c" + flow_text(k, true);
}

// A mapping's entries as a reader keeps them: a key given twice holds its last value.
std::map<std::string, const YNode*> yaml_dict(const YNode& m) {
  // Later pairs overwrite earlier ones under the same id. The pointers lead into `m`, so the map
  // must not outlive it or be used after its items change.
  std::map<std::string, const YNode*> out;
  for (std::size_t i = 0; i < m.pairs(); ++i) out[yaml_key_id(m.key(i))] = &m.val(i);
  return out;
}

// Compares meaning and not spelling: `~` equals `null`, the order of a mapping's entries is
// ignored, and repeated keys count by their last value. The arguments are not interchangeable,
// because only `want` may be an empty block that matches a null in `got`.
bool same_value(const YNode& want, const YNode& got) {
  if (is_null_node(want) && is_null_node(got)) return true;
  // A block left without entries is a bare `name:` line.
  if (want.kind == YKind::Mapping && want.block && want.pairs() == 0 && is_null_node(got)) return true;
  if (want.kind != got.kind || want.tag != got.tag) return false;
  switch (want.kind) {
    case YKind::Alias:
      return want.value == got.value;
    case YKind::Scalar:
      // `plain` is part of the value: an unquoted 5 is a number to a reader and a quoted "5" is
      // text, though both have the same `value`.
      return want.value == got.value && want.plain == got.plain;
    case YKind::Sequence:
      if (want.items.size() != got.items.size()) return false;
      for (std::size_t i = 0; i < want.items.size(); ++i) {
        if (!same_value(want.items[i], got.items[i])) return false;
      }
      return true;
    case YKind::Mapping: {
      auto a = yaml_dict(want), b = yaml_dict(got);
      if (a.size() != b.size()) return false;
      for (const auto& [id, value] : a) {
        auto it = b.find(id);
        if (it == b.end() || !same_value(*value, *it->second)) return false;
      }
      return true;
    }
  }
  return false;
}

// The last entry named `name` of a mapping; -1 when there is none.
std::ptrdiff_t yaml_find(const YNode& m, std::string_view name) {
  if (m.kind != YKind::Mapping) return -1;
  const std::string id = yaml_name_id(name);
  // Searches from the end so that the entry found is the one yaml_dict keeps when a key is
  // repeated.
  for (std::size_t i = m.pairs(); i > 0; --i) {
    if (yaml_key_id(m.key(i - 1)) == id) return static_cast<std::ptrdiff_t>(i - 1);
  }
  return -1;
}

YNode yaml_plain(std::string_view text) {
  YNode n;
  n.plain = true;
  n.value = std::string(text);
  n.raw = n.value;
  return n;
}

YNode yaml_new_block() {
  YNode n;
  n.kind = YKind::Mapping;
  n.block = true;
  return n;
}

// Takes out every entry of that name. Going from the end keeps the positions still to be visited
// valid after an erase. Keys and values alternate in `items`, so the pair at index 1 is items 2
// and 3.
void yaml_erase(YNode& m, std::string_view name) {
  const std::string id = yaml_name_id(name);
  for (std::size_t i = m.pairs(); i > 0; --i) {
    if (yaml_key_id(m.key(i - 1)) == id) {
      m.items.erase(m.items.begin() + static_cast<std::ptrdiff_t>(2 * (i - 1)),
                    m.items.begin() + static_cast<std::ptrdiff_t>(2 * i));
    }
  }
}

// The entry moves to the end even when it existed before. That does no harm, since same_value
// ignores order.
void yaml_put(YNode& m, std::string_view name, YNode value) {
  yaml_erase(m, name);
  m.items.push_back(yaml_plain(name));
  m.items.push_back(std::move(value));
}

// A value given to set(): one line that reads as one YAML value after "key: ".
std::expected<YNode, std::string> yaml_value_of(std::string_view value) {
  if (yaml_has_break(value)) return std::unexpected(std::string("值不能跨行"));
  // Parsing the value behind a made-up key shows how it will read in the file. Text that would add
  // a second entry, or fail to parse there, is refused before anything is changed.
  auto doc = parse_yaml("k: " + std::string(value), false);
  if (!doc || !doc->present || doc->root.kind != YKind::Mapping || doc->root.pairs() != 1 ||
      doc->root.key(0).value != "k") {
    return std::unexpected(std::string("不是一个 YAML 值"));
  }
  YNode v = doc->root.val(0);
  if (v.block) return std::unexpected(std::string("不是一个 YAML 值"));
  return v;
}

// Walks keys only and gives nothing for a step into a list element. The result points into `doc`
// and is valid only until that tree is edited.
const YNode* yaml_at(const YamlDoc& doc, const SettingsPath& path) {
  if (!doc.present) return nullptr;
  const YNode* node = &doc.root;
  for (const auto& step : path) {
    if (step.element) return nullptr;
    auto i = yaml_find(*node, step.key);
    if (i < 0) return nullptr;
    node = &node->val(static_cast<std::size_t>(i));
  }
  return node;
}

// Edits reach a top-level entry or a key directly below one, so a path has one or two steps,
// neither of them a list element.
bool yaml_edit_path(const SettingsPath& path) {
  if (path.empty() || path.size() > 2) return false;
  for (const auto& step : path) {
    if (step.element) return false;
  }
  return true;
}

// Whether a top-level entry is a block of entries (or a bare `name:`).
bool is_block_value(const YNode& n) {
  return (n.kind == YKind::Mapping && n.block) || is_bare(n);
}

// The key is quoted when it needs to be, but `value` must already be YAML, as it goes in
// unchanged. An empty value gives the bare `name:` line that opens a block.
std::string yaml_entry_line(std::size_t indent, std::string_view key, std::string_view value, std::string_view eol) {
  std::string line(indent, ' ');
  line += yaml_scalar(key);
  line += ':';
  if (!value.empty()) line += " " + std::string(value);
  return line + std::string(eol);
}

}  // namespace

// ---------------------------------------------------------------------------

std::string yaml_scalar(std::string_view value) {
  auto plain_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-_./:@+=~%,?&").find(c) != std::string_view::npos;
  };
  // Text must start with a letter to stay plain, so "8080" and "-1" are quoted and cannot turn
  // into numbers, while gpt-4 stays as it is.
  bool plain = !value.empty() && ((value.front() >= 'a' && value.front() <= 'z') ||
                                  (value.front() >= 'A' && value.front() <= 'Z'));
  for (char c : value) plain = plain && plain_char(c);
  // A colon inside is harmless because spaces are not allowed in plain text here; only one at the
  // end would read as a key.
  if (plain && value.back() == ':') plain = false;
  if (plain) {
    // Words YAML readers turn into booleans or null.
    std::string lower;
    for (char c : value) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (std::string_view word : {"y", "n", "yes", "no", "true", "false", "on", "off", "null"}) {
      if (lower == word) plain = false;
    }
  }
  if (plain) return std::string(value);
  return yaml_double_quoted(value);
}

// `text` and `expected` must describe the same document after each edit. `created` and `inserted`
// remember what this editor added, so that removing it again leaves no empty block behind and new
// keys keep their order.
struct YamlBlockText::State {
  std::string text;
  bool edited = false;
  YamlDoc expected;  // the document the edits describe
  std::string eol = "\n";
  std::set<std::string> created;                             // blocks this editor added
  std::map<std::string, std::vector<std::string>> inserted;  // keys put right below a block's line, in order
  std::optional<std::string> fault;                          // an edit left a text that does not read

  // The text as it reads now, for the next edit; nothing once an edit broke it.
  std::optional<YamlDoc> current() {
    // Once set, `fault` stays: later edits leave the text alone and text() reports the first
    // failure.
    if (fault) return std::nullopt;
    auto doc = parse_yaml(text, false);
    if (!doc) {
      fault = "改动后的内容无法解析（" + doc.error() + "）";
      return std::nullopt;
    }
    return std::move(*doc);
  }

  // Puts `lines` (each ending with a line break) after line `after`.
  void insert_after(const YamlLines& l, std::size_t after, std::string lines) {
    if (after + 1 < l.count()) {
      text.insert(l.start[after + 1], lines);
      return;
    }
    // After the last line, which has no line break: it gets one first, unless
    // it is empty (the text is empty or ends with a line break).
    if (l.end[after] > l.start[after]) lines = eol + lines;
    text += lines;
  }

  // The byte of the ":" after a key; nothing for a key written another way.
  std::optional<std::size_t> colon_after(const YamlLines& l, const YNode& key) const {
    // Starts from the end of the key as parsed, so a colon inside a quoted key is not taken for
    // the separator. A key in the `? key` form has no colon there and yields nothing.
    std::size_t off = yaml_offset(text, l, key.end_line, key.end_column);
    while (off < text.size() && (text[off] == ' ' || text[off] == '\t')) ++off;
    if (off < text.size() && text[off] == ':') return off;
    return std::nullopt;
  }

  // The lines of one entry: its key's line to the last line of its value,
  // with the comment lines indented deeper right below it.
  std::pair<std::size_t, std::size_t> entry_lines(const YamlLines& l, const YNode& key, const YNode& value) const {
    std::size_t first = key.line;
    // A value without content has no lines of its own to count, so the key's line stands in for
    // it.
    std::size_t last = std::max(key.last_line, value.content ? value.last_line : key.line);
    while (last + 1 < l.count()) {
      std::string_view next = yaml_line_text(text, l, last + 1);
      std::size_t indent = yaml_indent(next);
      // With the key at column 2, a comment at column 4 goes with the entry; one at column 2
      // stays, as does anything after a blank line.
      if (yaml_blank(next) || indent <= key.column || next[indent] != '#') break;
      ++last;
    }
    return {first, last};
  }

  // Both line numbers are inclusive, and the break after `last` goes too, so no blank line is left
  // behind.
  void erase_lines(const YamlLines& l, std::size_t first, std::size_t last) {
    text.erase(l.start[first], l.next[last] - l.start[first]);
  }

  // Replaces the value of an entry with `value` (one line); an entry whose
  // value takes more lines becomes one line.
  std::expected<void, std::string> replace_value(const YamlLines& l, const YNode& key, const YNode& old,
                                                 std::string_view value) {
    auto colon = colon_after(l, key);
    if (!colon) return std::unexpected(std::string("这个键的写法无法逐行修改"));
    const std::string with = value.empty() ? std::string() : " " + std::string(value);
    // Inserting right after the colon keeps a comment on that line: `name:  # note` becomes `name:
    // 5  # note`.
    if (!old.content) {
      text.insert(*colon + 1, with);
    } else if (old.line == key.line && old.last_line == key.line && !old.block) {
      // A new value takes exactly the old one's place, keeping the spacing before it and any
      // comment after it. An empty one starts the cut at the colon, so no space is left hanging.
      std::size_t from = value.empty() ? *colon + 1 : yaml_offset(text, l, old.line, old.column);
      std::size_t to = yaml_offset(text, l, old.end_line, old.end_column);
      text.replace(from, to - from, value);
    } else {
      // Here everything from the colon to the end of the old value's last line goes, comments in
      // between included. The final line break stays.
      text.replace(*colon + 1, l.end[old.last_line] - (*colon + 1), with);
    }
    return {};
  }

  // Top-level keys must share one column, so a new one copies the first key's; a document without
  // entries starts at 0.
  std::size_t root_indent(const YamlDoc& d) const {
    return d.present && d.root.kind == YKind::Mapping && d.root.pairs() ? d.root.key(0).column : 0;
  }

  // Where a new top-level entry goes: after the last line of the last one.
  std::size_t root_end(const YamlDoc& d) const { return d.present ? d.root.last_line : d.lines.count() - 1; }

  std::expected<void, std::string> check_root(const YamlDoc& d) const {
    // A root such as `{a: 1}` or a list has no line per entry to edit. An empty document passes,
    // because the first entry makes it a block.
    if (d.present && !(d.root.kind == YKind::Mapping && d.root.block)) {
      return std::unexpected(std::string("最外层不是逐行书写的映射，无法逐项修改"));
    }
    return {};
  }

  std::expected<void, std::string> set_entry(const std::string& block, const std::string& key, std::string_view value) {
    auto d = current();
    // A broken text counts as success here; the failure surfaces when text() is called.
    if (!d) return {};
    KAVIO_TRY(check_root(*d));
    const YamlLines& l = d->lines;
    const std::size_t indent = root_indent(*d);
    auto at = d->present ? yaml_find(d->root, block) : -1;
    if (at < 0) {
      insert_after(l, root_end(*d), yaml_entry_line(indent, block, "", eol) + yaml_entry_line(indent + 2, key, value, eol));
      created.insert(block);
      inserted[block] = {key};
      return {};
    }
    const YNode& head = d->root.key(static_cast<std::size_t>(at));
    const YNode& body = d->root.val(static_cast<std::size_t>(at));
    auto& mine = inserted[block];
    if (body.kind == YKind::Mapping && body.block) {
      if (auto i = yaml_find(body, key); i >= 0) {
        return replace_value(l, body.key(static_cast<std::size_t>(i)), body.val(static_cast<std::size_t>(i)), value);
      }
      insert_after(l, head.line + mine.size(), yaml_entry_line(body.key(0).column, key, value, eol));
      mine.push_back(key);
      return {};
    }
    if (!is_bare(body)) {
      // An inline value or a list: the block takes its place.
      KAVIO_TRY(replace_value(l, head, body, ""));
    }
    // The replacement may have shifted or removed lines, so the line table is built again. `head`
    // is still right, because only text after its colon changed. The block is not marked as
    // created: its name was there before and stays when the key is removed.
    const YamlLines after = yaml_lines(text);
    insert_after(after, head.line, yaml_entry_line(head.column + 2, key, value, eol));
    mine = {key};
    return {};
  }

  void remove_entry(const std::string& block, const std::string& key) {
    // Each round parses again and removes one entry, until the name is gone. Removing just the
    // last of a repeated key would bring an earlier value back into force.
    for (;;) {
      auto d = current();
      if (!d || !d->present || d->root.kind != YKind::Mapping) return;
      auto at = yaml_find(d->root, block);
      if (at < 0) return;
      const YNode& body = d->root.val(static_cast<std::size_t>(at));
      if (body.kind == YKind::Mapping && body.block) {
        if (auto i = yaml_find(body, key); i >= 0) {
          auto [first, last] =
              entry_lines(d->lines, body.key(static_cast<std::size_t>(i)), body.val(static_cast<std::size_t>(i)));
          erase_lines(d->lines, first, last);
          // Keeps the count of inserted lines true for the next insertion by set_entry.
          std::erase(inserted[block], key);
          continue;
        }
      }
      // A block that was there before the edits keeps its bare `name:` line even when its last key
      // goes.
      if (created.contains(block) && is_bare(body)) {
        auto [first, last] = entry_lines(d->lines, d->root.key(static_cast<std::size_t>(at)), body);
        erase_lines(d->lines, first, last);
        created.erase(block);
        inserted.erase(block);
      }
      return;
    }
  }

  std::expected<void, std::string> set_block(const std::string& block, std::string_view value) {
    auto d = current();
    if (!d) return {};
    KAVIO_TRY(check_root(*d));
    auto at = d->present ? yaml_find(d->root, block) : -1;
    // The block now holds a value the caller gave as a whole, so its line must no longer be
    // treated as an empty shell to clean up, nor its keys be counted.
    created.erase(block);
    inserted.erase(block);
    if (at < 0) {
      insert_after(d->lines, root_end(*d), yaml_entry_line(root_indent(*d), block, value, eol));
      return {};
    }
    return replace_value(d->lines, d->root.key(static_cast<std::size_t>(at)), d->root.val(static_cast<std::size_t>(at)),
                         value);
  }

  void remove_block(const std::string& block) {
    created.erase(block);
    inserted.erase(block);
    // Repeats for the same reason as remove_entry: an earlier block of the same name would
    // otherwise take effect.
    for (;;) {
      auto d = current();
      if (!d || !d->present || d->root.kind != YKind::Mapping) return;
      auto at = yaml_find(d->root, block);
      if (at < 0) return;
      auto [first, last] =
          entry_lines(d->lines, d->root.key(static_cast<std::size_t>(at)), d->root.val(static_cast<std::size_t>(at)));
      erase_lines(d->lines, first, last);
    }
  }

  YNode& expected_root() {
    if (!expected.present) {
      expected.root = yaml_new_block();
      expected.present = true;
    }
    return expected.root;
  }
};

YamlBlockText::YamlBlockText(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defined here because State is complete only in this file, and
// unique_ptr needs that to delete it. A moved-from object has no state and may only be assigned to
// or destroyed.
YamlBlockText::YamlBlockText(YamlBlockText&&) noexcept = default;
YamlBlockText& YamlBlockText::operator=(YamlBlockText&&) noexcept = default;
YamlBlockText::~YamlBlockText() = default;

std::expected<YamlBlockText, std::string> YamlBlockText::read(std::string text) {
  YamlDoc doc = KAVIO_TRY(parse_yaml(text, true));
  auto state = std::make_unique<State>();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::size_t b = yaml_break_at(text, i)) {
      // The first line break decides for all added lines. Other breaks than "\r\n", or none at
      // all, give "\n".
      if (b == 2 && text[i] == '\r') state->eol = "\r\n";
      break;
    }
  }
  state->expected = std::move(doc);
  state->text = std::move(text);
  return YamlBlockText(std::move(state));
}

// Below the top level a mapping is a table however it is written; at the top level the form
// counts. `a: {b: 1}` makes `a` a value, while the same entry on its own line below `a:` makes it
// a table.
SettingsKind YamlBlockText::kind(const SettingsPath& path) const {
  if (path.empty()) {
    if (!state_->expected.present) return SettingsKind::Absent;
    const YNode& root = state_->expected.root;
    return root.kind == YKind::Mapping ? SettingsKind::Table
           : root.kind == YKind::Sequence ? SettingsKind::List
                                          : SettingsKind::Value;
  }
  const YNode* n = yaml_at(state_->expected, path);
  if (!n) return SettingsKind::Absent;
  if (path.size() == 1) {
    // A block is a table; an inline value (a flow mapping too) is one value.
    if (is_block_value(*n)) return SettingsKind::Table;
    return n->kind == YKind::Sequence ? SettingsKind::List : SettingsKind::Value;
  }
  return n->kind == YKind::Mapping    ? SettingsKind::Table
         : n->kind == YKind::Sequence ? SettingsKind::List
                                      : SettingsKind::Value;
}

std::size_t YamlBlockText::count(const SettingsPath& path) const {
  const SettingsKind k = kind(path);
  const YNode* n = path.empty() ? (state_->expected.present ? &state_->expected.root : nullptr)
                                : yaml_at(state_->expected, path);
  if (!n) return 0;
  // Repeated keys count once, and a bare `name:` line is a table with 0 entries.
  if (k == SettingsKind::Table) return n->kind == YKind::Mapping ? yaml_dict(*n).size() : 0;
  if (k == SettingsKind::List) return n->items.size();
  return 0;
}

std::optional<std::string> YamlBlockText::get(const SettingsPath& path) const {
  const YNode* n = path.empty() ? (state_->expected.present ? &state_->expected.root : nullptr)
                                : yaml_at(state_->expected, path);
  if (!n) return std::nullopt;
  // A bare top-level name reads as an empty table, a bare key below it as an empty text.
  if (is_bare(*n)) return path.size() == 1 ? std::string("{}") : std::string();
  if (n->raw && !n->block) return *n->raw;
  // A block is folded into one line: `a: 1` and `b: 2` on lines of their own come back as `{a: 1,
  // b: 2}`.
  return flow_text(*n, false);
}

std::expected<void, std::string> YamlBlockText::set(const SettingsPath& path, std::string_view value) {
  if (!yaml_edit_path(path)) {
    return std::unexpected("YAML 文件里只能改顶层条目和它下面一层：" + describe_settings_path(path));
  }
  // The value is checked before the text is touched, and the text is edited before the tree, so a
  // refused edit leaves the tree unchanged.
  YNode node = KAVIO_TRY(yaml_value_of(value));
  State& s = *state_;
  const std::string& block = path[0].key;
  if (path.size() == 1) {
    KAVIO_TRY(s.set_block(block, value));
    yaml_put(s.expected_root(), block, std::move(node));
  } else {
    KAVIO_TRY(s.set_entry(block, path[1].key, value));
    YNode& root = s.expected_root();
    auto at = yaml_find(root, block);
    // Mirrors set_entry, where a list, an inline value or a bare name gives way to a new block.
    // The position is looked up again because yaml_put moves the entry to the end.
    if (at < 0 || !(root.val(static_cast<std::size_t>(at)).kind == YKind::Mapping &&
                    root.val(static_cast<std::size_t>(at)).block)) {
      yaml_put(root, block, yaml_new_block());
      at = yaml_find(root, block);
    }
    yaml_put(root.val(static_cast<std::size_t>(at)), path[1].key, std::move(node));
  }
  s.edited = true;
  return {};
}

void YamlBlockText::remove(const SettingsPath& path) {
  // Removing what is not there does not count as an edit, so text() can still return the file byte
  // for byte.
  if (!yaml_edit_path(path) || kind(path) == SettingsKind::Absent) return;
  State& s = *state_;
  const std::string& block = path[0].key;
  YNode& root = s.expected_root();
  if (path.size() == 1) {
    s.remove_block(block);
    yaml_erase(root, block);
  } else {
    // Must be read before remove_entry, which drops the mark when it removes the emptied block.
    // The tree then loses the block under the same condition as the text.
    const bool ours = s.created.contains(block);
    s.remove_entry(block, path[1].key);
    auto at = yaml_find(root, block);
    if (at >= 0) {
      YNode& body = root.val(static_cast<std::size_t>(at));
      if (body.kind == YKind::Mapping) yaml_erase(body, path[1].key);
      if (ours && body.kind == YKind::Mapping && body.pairs() == 0) yaml_erase(root, block);
    }
  }
  s.edited = true;
}

std::expected<std::string, std::string> YamlBlockText::text() const {
  const State& s = *state_;
  if (!s.edited) return s.text;
  if (s.fault) return std::unexpected(*s.fault);
  auto got = parse_yaml(s.text, true);
  if (!got) return std::unexpected("改动后的内容无法解析（" + got.error() + "）");
  const YamlDoc& want = s.expected;
  // A root block whose entries were all removed equals an empty document, since the text then has
  // nothing left to parse.
  const bool want_any = want.present && !(want.root.kind == YKind::Mapping && want.root.block && want.root.pairs() == 0);
  if (want_any != got->present) return std::unexpected(std::string("改动后读回的内容和要写入的不一致"));
  if (!want_any) return s.text;
  if (want.root.kind == YKind::Mapping && got->root.kind == YKind::Mapping) {
    // Name the entry that differs (never its value).
    auto a = yaml_dict(want.root), b = yaml_dict(got->root);
    for (const auto& [id, value] : a) {
      auto it = b.find(id);
      if (it == b.end() || !same_value(*value, *it->second)) {
        return std::unexpected(fmt::format("改动后读回的 {} 和要写入的不一致", id.substr(1)));
      }
    }
    // All wanted entries were found by now, so a different size can only mean extra ones in the
    // text.
    if (a.size() != b.size()) return std::unexpected(std::string("改动后读回的内容多出了条目"));
    return s.text;
  }
  if (!same_value(want.root, got->root)) return std::unexpected(std::string("改动后读回的内容和要写入的不一致"));
  return s.text;
}

}  // namespace kavio
