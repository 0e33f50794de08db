#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "chat/chat.hpp"
#include "journal/journal.hpp"
#include "lib/redact.hpp"
#include "lib/text.hpp"
#include "lib/words.hpp"
#include "lib/utf8.hpp"

namespace kavio {
namespace {

std::string text_member(const ChatEvent& event, const char* key) {
  if (!event.is_object()) return {};
  auto it = event.find(key);
  return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool has_text_member(const ChatEvent& event, const char* key) {
  if (!event.is_object()) return false;
  auto it = event.find(key);
  return it != event.end() && it->is_string();
}

std::string path_target(std::string_view raw, const std::optional<std::string>& workspace) {
  std::string p = normalize_slashes(trim_unicode(raw));
  if (p.empty()) return "…";
  std::string root;
  if (workspace) {
    root = std::string(trim_unicode(*workspace));
    while (!root.empty() && (root.back() == '/' || root.back() == '\\')) root.pop_back();
    root = normalize_slashes(root);
  }
  if (!root.empty()) {
    bool dotdot = false;
    std::size_t start = 0;
    while (start <= p.size()) {
      std::size_t end = p.find('/', start);
      if (end == std::string::npos) end = p.size();
      if (std::string_view(p).substr(start, end - start) == "..") dotdot = true;
      start = end + 1;
    }
    const bool drive = p.size() > 1 && p[1] == ':' &&
                       ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'));
    if (p[0] != '/' && !drive && !dotdot) {
      std::string_view rest = p;
      while (rest.starts_with("./")) rest.remove_prefix(2);
      return fmt::format("<工作区>/{}", rest);
    }
    if (unicode_lower(p).starts_with(unicode_lower(root))) {
      std::string_view rest = std::string_view(p).substr(std::min(root.size(), p.size()));
      while (rest.starts_with('/')) rest.remove_prefix(1);
      return rest.empty() ? std::string("<工作区>") : fmt::format("<工作区>/{}", rest);
    }
  }
  std::string_view last = p;
  if (auto slash = last.rfind('/'); slash != std::string_view::npos) last = last.substr(slash + 1);
  return last.empty() ? std::string("…") : fmt::format("…/{}", last);
}

// A command's first word as the journal keeps it. One that assigns a
// variable before the command (NAME=value, NAME+=value, NAME[i]=value) keeps
// its name and operator and never its value, whatever the name says of it:
// "NAME=***".
std::string first_word(std::string_view word) {
  auto name_start = [](char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto name_char = [&](char c) { return name_start(c) || (c >= '0' && c <= '9'); };
  if (word.empty() || !name_start(word[0])) return std::string(word);
  std::size_t k = 1;
  while (k < word.size() && name_char(word[k])) ++k;
  if (k < word.size() && word[k] == '[') {
    const std::size_t close = word.find(']', k);
    if (close == std::string_view::npos) return std::string(word);
    k = close + 1;
  }
  if (word.substr(k).starts_with("+=")) k += 2;
  else if (word.substr(k).starts_with("=")) k += 1;
  else return std::string(word);
  return std::string(word.substr(0, k)) + "***";
}

}  // namespace

std::string journal_target(const ChatEvent& event, const std::optional<std::string>& workspace) {
  if (has_text_member(event, "path")) return path_target(text_member(event, "path"), workspace);
  if (has_text_member(event, "command")) {
    // Masked whole before it is cut into words: a password with a blank in
    // it, or one that only the words after it name, is known only in the line.
    const std::string command = mask_secrets(text_member(event, "command"));
    const std::vector<std::string_view> words = split_blank_words(command);
    if (words.empty()) return "(空命令)";
    if (words.size() == 1) return first_word(words[0]);
    return fmt::format("{} (+{} 参数)", first_word(words[0]), words.size() - 1);
  }
  return {};
}

void emit_chat_event(const ChatEventSink& sink, const ChatEvent& event) {
  const std::string phase = text_member(event, "phase");
  if (text_member(event, "kind") == "tool" && (phase == "result" || phase == "error")) {
    const bool ok = phase == "result";
    json entry{{"actor", "ai"},
               {"via", "chat"},
               {"agent", "kavio"},
               {"kind", "tool"},
               {"name", has_text_member(event, "name") ? text_member(event, "name") : std::string("?")},
               {"target", clip_journal_text(mask_secrets(journal_target(event, sink.workspace)))},
               {"ok", ok},
               {"ms", 0},
               {"err", nullptr}};
    // Masked before the cut, so that no key is cut too short to be known; the
    // journal masks every entry again, which changes nothing here.
    if (!ok && has_text_member(event, "message")) {
      entry["err"] = clip_journal_text(mask_secrets(text_member(event, "message")));
    }
    journal_record(std::move(entry));
  }
  if (sink.callback) sink.callback(event);
}

}  // namespace kavio
