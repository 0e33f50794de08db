#include "safety/workspace_yaml.hpp"

#include <map>
#include <unordered_map>

#include "lib/try.hpp"
#include "lib/yaml_doc.hpp"

namespace kavio {
namespace {

using yaml_text::YNode;
using YKind = YNode::Kind;

// Merges may name mappings that merge others: bounded in depth and in the
// pairs visited, so that aliases cannot multiply the work.
constexpr int kDeepestMerge = 16;
constexpr std::size_t kMostPairs = 10000;

class WorkspaceReader {
 public:
  explicit WorkspaceReader(const YNode& root) { index(root); }

  // The pairs of a mapping, merges followed; false when it cannot be read exactly.
  bool add_pairs(const YNode& mapping, int depth, std::vector<NpmrcSetting>& out) {
    if (depth > kDeepestMerge) return false;
    for (std::size_t i = 0; i < mapping.pairs(); ++i) {
      if (++pairs_ > kMostPairs) return false;
      const YNode* key = resolved(mapping.key(i));
      const YNode* value = resolved(mapping.val(i));
      if (!key || !value) return false;
      if (key->kind == YKind::Scalar && key->value == "<<") {
        // A merge: the keys of a mapping, or of each mapping of a list,
        // join this one. Quoted, it is a key "<<" to a reader of YAML 1.2;
        // read as a merge all the same, which names more, never less.
        if (value->kind == YKind::Mapping) {
          if (!add_pairs(*value, depth + 1, out)) return false;
          continue;
        }
        if (value->kind != YKind::Sequence) return false;
        for (const YNode& item : value->items) {
          const YNode* source = resolved(item);
          if (!source || source->kind != YKind::Mapping || !add_pairs(*source, depth + 1, out)) return false;
        }
        continue;
      }
      NpmrcSetting s;
      s.value = value_text(*value);
      s.boolean = names_nothing(*value);
      if (is_text(*key)) {
        s.key = key->value;
      } else {
        s.key = key->raw.value_or("?");
        s.key_reading = NpmrcSetting::Key::Unknown;
      }
      out.push_back(std::move(s));
    }
    return true;
  }

 private:
  // Every alias with the node it names: the latest anchor of that name
  // before it (an anchor on a collection counts inside it as well).
  void index(const YNode& n) {
    if (n.kind == YKind::Alias) {
      const auto it = anchors_.find(n.value);
      aliases_[&n] = it == anchors_.end() ? nullptr : it->second;
      return;
    }
    if (!n.anchor.empty()) anchors_[n.anchor] = &n;
    for (const YNode& child : n.items) index(child);
  }

  const YNode* resolved(const YNode& n) const {
    if (n.kind != YKind::Alias) return &n;
    const auto it = aliases_.find(&n);
    return it == aliases_.end() ? nullptr : it->second;
  }

  // A key read as the text it spells: a scalar untagged, with the
  // non-specific tag, or tagged as a string. A plain scalar that a loader
  // types (a number, a date, true) becomes text that names no setting.
  static bool is_text(const YNode& key) {
    return key.kind == YKind::Scalar && (key.tag.empty() || key.tag == "!" || key.tag == "tag:yaml.org,2002:str");
  }

  static bool names_nothing(const YNode& v) {
    if (v.kind != YKind::Scalar || !v.plain || !v.tag.empty()) return false;
    const std::string& t = v.value;
    return yaml_text::yaml_null_text(t) || t == "true" || t == "True" || t == "TRUE" || t == "false" ||
           t == "False" || t == "FALSE";
  }

  static std::string value_text(const YNode& v) {
    if (v.kind == YKind::Scalar) return v.value;
    return v.raw.value_or("");
  }

  std::map<std::string, const YNode*> anchors_;
  std::unordered_map<const YNode*, const YNode*> aliases_;
  std::size_t pairs_ = 0;
};

}  // namespace

std::expected<std::vector<NpmrcSetting>, std::string> workspace_yaml_settings(std::string_view text) {
  const yaml_text::YamlDoc doc = KAVIO_TRY(yaml_text::parse_yaml(text, true));
  std::vector<NpmrcSetting> out;
  // A document that is not a mapping holds no settings.
  if (!doc.present || doc.root.kind != YKind::Mapping) return out;
  WorkspaceReader reader(doc.root);
  if (!reader.add_pairs(doc.root, 0, out)) return std::unexpected(std::string("合并键或锚点读不清"));
  return out;
}

}  // namespace kavio
