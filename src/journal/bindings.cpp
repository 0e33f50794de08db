#include "journal/bindings.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "actions/actions.hpp"
#include "lib/text.hpp"
#include "platform/atomic_file.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

struct ScanState {
  const std::vector<ActionSpec>* specs = nullptr;
  std::map<std::string, std::vector<std::string>> controls;  // action id -> labels
  json stale = json::array();
  std::set<std::string> commands;
};

// Walks the folder in the order the file system gives, calling `visit` with the
// file name and text of every readable UTF-8 .ts/.tsx file. Folders reached
// through links are entered once, so a link loop cannot trap the walk.
void walk_sources(const fs::path& dir, std::set<std::pair<dev_t, ino_t>>& seen,
                  const std::function<void(const std::string&, const std::string&)>& visit) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if (!seen.insert({st.st_dev, st.st_ino}).second) return;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    const fs::path& path = it->path();
    if (it->is_directory(e2)) {
      walk_sources(path, seen, visit);
      continue;
    }
    auto ext = path.extension();
    if (ext != ".ts" && ext != ".tsx") continue;
    auto text = read_file(path);
    if (!text || !is_valid_utf8(*text)) continue;
    std::string name = path.filename().string();
    visit(name.empty() ? "?" : name, *text);
  }
}

void walk(const std::string& src, const std::function<void(const std::string&, const std::string&)>& visit) {
  std::set<std::pair<dev_t, ino_t>> seen;
  walk_sources(fs::path(src), seen, visit);
}

std::string label_at(const std::string& file, const std::string& text, size_t pos) {
  auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(pos), '\n');
  return file + ":" + std::to_string(line);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

void scan_ui_sources(const std::string& file, const std::string& text, ScanState& state) {
  static constexpr std::string_view quoted = "data-action-id=\"";
  for (size_t pos = text.find(quoted); pos != std::string::npos; pos = text.find(quoted, pos + 1)) {
    size_t begin = pos + quoted.size();
    size_t close = text.find('"', begin);
    if (close == std::string::npos) continue;
    std::string value = text.substr(begin, close - begin);
    std::string label = label_at(file, text, pos);
    bool known = std::any_of(state.specs->begin(), state.specs->end(),
                             [&](const ActionSpec& s) { return s.id == value; });
    if (known) state.controls[value].push_back(label);
    else state.stale.push_back({{"id", value}, {"at", label}});
  }
  static constexpr std::string_view constant = "data-action-id={ACTION.";
  for (size_t pos = text.find(constant); pos != std::string::npos; pos = text.find(constant, pos + 1)) {
    size_t begin = pos + constant.size();
    size_t close = text.find('}', begin);
    if (close == std::string::npos) continue;
    std::string name(trim_unicode(std::string_view(text).substr(begin, close - begin)));
    std::string label = label_at(file, text, pos);
    auto spec = std::find_if(state.specs->begin(), state.specs->end(),
                             [&](const ActionSpec& s) { return action_const_name(s.id) == name; });
    if (spec != state.specs->end()) state.controls[spec->id].push_back(label);
    else state.stale.push_back({{"id", "ACTION." + name}, {"at", label}});
  }
}

void scan_ui_invokes(const std::string& text, ScanState& state) {
  static constexpr std::string_view word = "invoke";
  for (size_t pos = text.find(word); pos != std::string::npos; pos = text.find(word, pos + 1)) {
    size_t i = pos + word.size();
    if (i < text.size() && text[i] == '<') {
      size_t close = text.find('>', i);
      if (close == std::string::npos) continue;
      i = close + 1;
    }
    if (i >= text.size() || text[i] != '(') continue;
    ++i;
    while (i < text.size() && is_space(text[i])) ++i;
    if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) continue;
    size_t begin = i + 1;
    size_t close = text.find_first_of("\"'", begin);
    if (close == std::string::npos || close == begin) continue;
    std::string name = text.substr(begin, close - begin);
    bool plain = std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
    if (plain) state.commands.insert(name);
  }
}

}  // namespace

std::string action_const_name(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  for (char c : id) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 && b < 0xC0) continue;  // rest of a character already replaced
    if (c >= 'a' && c <= 'z') out += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
    else out += '_';
  }
  return out;
}

json action_bindings_report(const std::string& src) {
  std::vector<ActionSpec> specs = list_action_specs();
  ScanState state;
  state.specs = &specs;
  walk(src, [&](const std::string& file, const std::string& text) { scan_ui_sources(file, text, state); });
  walk(src, [&](const std::string&, const std::string& text) { scan_ui_invokes(text, state); });

  json bound = json::array();
  for (const auto& [id, labels] : state.controls) bound.push_back({{"id", id}, {"controls", labels}});
  json unbound = json::array();
  for (const auto& spec : specs) {
    if (!state.controls.contains(spec.id)) unbound.push_back(spec.id);
  }
  json commands = json::array();
  for (const auto& c : state.commands) commands.push_back(c);
  return json{{"ok", state.stale.empty()},
              {"src", src},
              {"actions", specs.size()},
              {"ui_commands", commands},
              {"ui_commands_count", state.commands.size()},
              {"bound", bound},
              {"unbound", unbound},
              {"stale", state.stale}};
}

}  // namespace kavio
