/*
 * Keeps a .env text as a list of lines and edits single lines, so untouched ones keep their bytes.
 * Two readings work side by side: a plain search for a line starting with NAME= picks the line
 * that kind, get, set and remove act on, while a character reader following dotenv syntax yields
 * the variables with decoded values. set checks a new line with the reader before storing it, and
 * text() runs it over the original and the edited text to confirm that only the described edits
 * changed what is read.
 */
#include "providers/writers/env_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "providers/writers/hermes.hpp"

namespace kavio {

// The type the editor's state holds (named: the state is not file-local).
namespace env_text {
// A line holds either was or expect: env_lines fills was for lines read, EnvText::set fills expect
// for lines it writes. text() uses this to decide what each line should read as.
struct EnvLine {
  std::string text;                // without its line break
  std::string brk;                 // its line break as written ("" for a last line without one)
  std::optional<std::size_t> was;  // its index among the lines as read
  // A line set by an edit: the variable it must read as.
  std::optional<std::pair<std::string, std::string>> expect;
};

}  // namespace env_text

namespace {

using env_text::EnvLine;

// Leaves out line breaks, so that blanks() cannot run from one line into the next; env_any_space
// takes them too.
bool env_space(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }
bool env_any_space(char c) { return env_space(c) || c == '\r' || c == '\n'; }

std::string_view env_trim_start(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size() && env_any_space(t[i])) ++i;
  return t.substr(i);
}

// python-dotenv's reader, rule for rule: a binding is
//   blanks · [export ] · key · blanks · [= blanks value] · [blanks # comment] · blanks · line break
// and a line that does not follow it is skipped to its end.
class DotenvReader {
 public:
  explicit DotenvReader(std::string_view t) : t_(t) {}

  std::vector<detail::EnvBinding> all() {
    std::vector<detail::EnvBinding> out;
    for (;;) {
      while (pos_ < t_.size() && env_any_space(t_[pos_])) ++pos_;
      if (pos_ >= t_.size()) return out;
      // Points at the first character after the blanks: for "  A=1" it is 2, not 0. That still
      // lies on the binding's own line, which is what text() needs to map it back.
      const std::size_t start = pos_;
      detail::EnvBinding b;
      bool is_comment = false;
      if (binding(b, is_comment)) {
        if (!is_comment) {
          b.offset = start;
          out.push_back(std::move(b));
        }
      } else {
        // Skipping goes on from where binding() stopped, not from start. One break character is
        // taken here; the "\n" of a "\r\n" falls to the blank loop above.
        skipped_ = true;
        // The rest of the line: "\r" alone ends it, as the reader's pattern does.
        while (pos_ < t_.size() && t_[pos_] != '\r' && t_[pos_] != '\n') ++pos_;
        if (pos_ < t_.size()) ++pos_;
      }
    }
  }
  // Whether all() met a line it could not read (and skipped).
  bool skipped() const { return skipped_; }

 private:
  // A NUL byte in the text looks the same as the end here, so code that must tell them apart also
  // asks at_end().
  char peek() const { return pos_ < t_.size() ? t_[pos_] : '\0'; }
  bool at_end() const { return pos_ >= t_.size(); }
  void blanks() {
    while (!at_end() && env_space(t_[pos_])) ++pos_;
  }

  bool binding(detail::EnvBinding& b, bool& is_comment) {
    // The word counts as a prefix only with a blank after it: "export=1" is a variable named
    // export, and "exportA=1" one named exportA.
    if (t_.substr(pos_).starts_with("export") && pos_ + 6 < t_.size() && env_space(t_[pos_ + 6])) {
      pos_ += 6;
      blanks();
    }
    if (peek() == '#') {
      is_comment = true;
    } else if (peek() == '\'') {
      std::size_t close = t_.find('\'', pos_ + 1);
      // An empty quoted name is refused. The closing quote is searched for in the whole remaining
      // text, not just on this line.
      if (close == std::string_view::npos || close == pos_ + 1) return false;
      b.name = std::string(t_.substr(pos_ + 1, close - pos_ - 1));
      pos_ = close + 1;
    } else {
      std::size_t from = pos_;
      while (!at_end() && t_[pos_] != '=' && t_[pos_] != '#' && !env_any_space(t_[pos_])) ++pos_;
      if (pos_ == from) return false;
      b.name = std::string(t_.substr(from, pos_ - from));
    }
    blanks();
    if (!is_comment && peek() == '=') {
      ++pos_;
      // Stays on the line, so "A=" followed by a line "B=1" gives A an empty value instead of
      // taking the next line. Without "=", b.value stays unset, which differs from empty.
      blanks();
      auto v = value();
      if (!v) return false;
      b.value = std::move(*v);
    }
    // A comment to the end of the line, then the line break.
    std::size_t save = pos_;
    blanks();
    if (peek() == '#') {
      while (!at_end() && t_[pos_] != '\r' && t_[pos_] != '\n') ++pos_;
    } else {
      pos_ = save;
    }
    blanks();
    if (at_end()) return true;
    if (t_[pos_] == '\r') {
      ++pos_;
      if (peek() == '\n') ++pos_;
      return true;
    }
    if (t_[pos_] == '\n') {
      ++pos_;
      return true;
    }
    // Something other than a comment follows the binding, as in "A B=1" or a quoted value with
    // text after it. The whole binding is refused, and all() skips the rest of the line.
    return false;
  }

  std::optional<std::string> quoted(char quote) {
    // The reader's pattern takes the first quote not escaped by a backslash;
    // without one, it backs off to the last escaped quote and ends there.
    std::size_t i = pos_ + 1;
    std::optional<std::size_t> last_escaped;
    for (; i < t_.size() && t_[i] != quote; ++i) {
      if (t_[i] == '\\' && i + 1 < t_.size() && t_[i + 1] == quote) last_escaped = ++i;
    }
    if (i >= t_.size()) {
      if (!last_escaped) return std::nullopt;
      i = *last_escaped;
    }
    std::string raw(t_.substr(pos_ + 1, i - pos_ - 1));
    pos_ = i + 1;
    // The escapes each quoting knows; any other backslash stays as written.
    std::string out;
    for (std::size_t k = 0; k < raw.size(); ++k) {
      if (raw[k] == '\\' && k + 1 < raw.size()) {
        const char e = raw[k + 1];
        // Zero means "no known escape"; none of the escapes below decodes to it.
        char decoded = 0;
        // Both quotings decode these two; \" and the letter escapes need double quotes. So '\n' in
        // single quotes stays a backslash and an n.
        if (e == '\\' || e == '\'') decoded = e;
        else if (quote == '"' && e == '"') decoded = e;
        else if (quote == '"') {
          switch (e) {
            case 'a': decoded = '\a'; break;
            case 'b': decoded = '\b'; break;
            case 'f': decoded = '\f'; break;
            case 'n': decoded = '\n'; break;
            case 'r': decoded = '\r'; break;
            case 't': decoded = '\t'; break;
            case 'v': decoded = '\v'; break;
            default: break;
          }
        }
        if (decoded) {
          out += decoded;
          // Passes over the escaped character so it is not decoded again: \\n gives a backslash
          // and an n, not a line break.
          ++k;
          continue;
        }
      }
      out += raw[k];
    }
    return out;
  }

  std::optional<std::string> value() {
    const char c = peek();
    if (c == '\'' || c == '"') return quoted(c);
    if (c == '\0' && at_end()) return std::string();
    if (c == '\r' || c == '\n') return std::string();
    std::size_t from = pos_;
    while (!at_end() && t_[pos_] != '\r' && t_[pos_] != '\n') ++pos_;
    std::string_view part = t_.substr(from, pos_ - from);
    // A blank run followed by "#" starts a comment.
    for (std::size_t i = 0; i < part.size(); ++i) {
      if (!env_any_space(part[i])) continue;
      std::size_t j = i;
      while (j < part.size() && env_any_space(part[j])) ++j;
      // "a #b" gives a, while "a#b" stays whole. The blanks after "=" are already gone by now, so
      // "A= #b" has the value #b.
      if (j < part.size() && part[j] == '#') {
        part = part.substr(0, i);
        break;
      }
      i = j - 1;
    }
    while (!part.empty() && env_any_space(part.back())) part.remove_suffix(1);
    return std::string(part);
  }

  // Only a view: the text must outlive the reader. The bindings own their strings and may outlive
  // both.
  std::string_view t_;
  std::size_t pos_ = 0;
  bool skipped_ = false;
};

// Splits at "\r\n", "\n" or a lone "\r", the same breaks the reader ends a line at; text() relies
// on that match. env_join gives back the exact input. Empty text has no lines, and a final break
// adds no empty one.
std::vector<EnvLine> env_lines(std::string_view t) {
  std::vector<EnvLine> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < t.size();) {
    std::size_t b = t[i] == '\r' ? (i + 1 < t.size() && t[i + 1] == '\n' ? 2 : 1) : t[i] == '\n' ? 1 : 0;
    if (!b) {
      ++i;
      continue;
    }
    out.push_back(EnvLine{std::string(t.substr(start, i - start)), std::string(t.substr(i, b)), out.size(), {}});
    i += b;
    start = i;
  }
  if (start < t.size()) out.push_back(EnvLine{std::string(t.substr(start)), "", out.size(), {}});
  return out;
}

std::string env_join(const std::vector<EnvLine>& lines) {
  std::string out;
  for (const auto& l : lines) out += l.text + l.brk;
  return out;
}

std::optional<std::size_t> env_active(const std::vector<EnvLine>& lines, std::string_view name) {
  std::vector<std::string_view> views;
  views.reserve(lines.size());
  for (const auto& l : lines) views.emplace_back(l.text);
  return detail::env_place(views, name).replace;
}

bool env_name_path(const SettingsPath& path) { return path.size() == 1 && !path[0].element && !path[0].key.empty(); }

}  // namespace

namespace detail {

// The prefix includes "=", so A does not match "AB=1", nor "A =1" or "export A=1". Both fields may
// be set when a commented line comes first, so callers must look at replace before below.
EnvPlace env_place(const std::vector<std::string_view>& lines, std::string_view name) {
  const std::string prefix = std::string(name) + "=";
  EnvPlace place;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto t = env_trim_start(lines[i]);
    if (t.starts_with(prefix)) {
      place.replace = i;
      return place;
    }
    // Only the first commented line is kept, but the search goes on, since an active line further
    // down wins.
    if (!place.below) {
      std::size_t j = 0;
      while (j < t.size() && t[j] == '#') ++j;
      if (j > 0 && env_trim_start(t.substr(j)).starts_with(prefix)) place.below = i;
    }
  }
  return place;
}

std::vector<EnvBinding> read_dotenv(std::string_view text) { return DotenvReader(text).all(); }

// all() has to run before skipped() means anything. Empty text passes, having neither skipped
// lines nor bindings.
bool is_dotenv_text(std::string_view text) {
  DotenvReader reader(text);
  const auto bindings = reader.all();
  return !reader.skipped() &&
         std::all_of(bindings.begin(), bindings.end(), [](const EnvBinding& b) { return b.value.has_value(); });
}

}  // namespace detail

// Unlike EnvText::set, this does not check that the value can be read back. With lines "# A=x" and
// "B=2", setting A puts the new line at index 1, between them.
std::string upsert_env_line(std::string_view text, std::string_view name, std::string_view value) {
  auto lines = detail::split_config_lines(text);
  const std::vector<std::string_view> views(lines.begin(), lines.end());
  const detail::EnvPlace place = detail::env_place(views, name);
  const std::string line = std::string(name) + "=" + std::string(value);
  if (place.replace) lines[*place.replace] = line;
  else if (place.below) lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*place.below) + 1, line);
  else lines.push_back(line);
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

struct EnvText::State {
  std::string original;
  std::vector<EnvLine> lines;
  std::string eol = "\n";
  bool edited = false;
};

EnvText::EnvText(std::string text) : state_(std::make_unique<State>()) {
  state_->lines = env_lines(text);
  // The first line's break decides for the lines added later; a mixed file is not evened out.
  if (!state_->lines.empty() && state_->lines.front().brk == "\r\n") state_->eol = "\r\n";
  state_->original = std::move(text);
}
// Defaulted here because State is complete only in this file, and unique_ptr needs that to delete
// it. A moved-from object has no state and may only be assigned to or destroyed.
EnvText::EnvText(EnvText&&) noexcept = default;
EnvText& EnvText::operator=(EnvText&&) noexcept = default;
EnvText::~EnvText() = default;

SettingsKind EnvText::kind(const SettingsPath& path) const {
  if (path.empty()) return SettingsKind::Table;
  if (!env_name_path(path)) return SettingsKind::Absent;
  return env_active(state_->lines, path[0].key) ? SettingsKind::Value : SettingsKind::Absent;
}

// Counts distinct names as the reader sees them, so "export A=1" and a bare name count too. The
// lines are joined first because a quoted value may span several.
std::size_t EnvText::count(const SettingsPath& path) const {
  if (!path.empty()) return 0;
  std::set<std::string> names;
  for (const auto& b : detail::read_dotenv(env_join(state_->lines))) names.insert(b.name);
  return names.size();
}

std::optional<std::string> EnvText::get(const SettingsPath& path) const {
  if (!env_name_path(path)) return std::nullopt;
  auto at = env_active(state_->lines, path[0].key);
  if (!at) return std::nullopt;
  auto t = env_trim_start(state_->lines[*at].text);
  // The line was matched after the same trim, so cutting the name and "=" stays in range. What
  // follows comes back raw: A="x" # c gives "x" # c.
  return std::string(t.substr(path[0].key.size() + 1));
}

std::expected<void, std::string> EnvText::set(const SettingsPath& path, std::string_view value) {
  if (!env_name_path(path)) return std::unexpected(".env 里只有一层变量名：" + describe_settings_path(path));
  const std::string& name = path[0].key;
  const std::string line = name + "=" + std::string(value);
  // The value must read as one value of this one variable, on this one line.
  auto read = detail::read_dotenv(line);
  // The line break test is needed on its own: a quoted value with a break inside could read as one
  // good binding, yet would not fit in one EnvLine. A refusal leaves the lines unchanged.
  if (value.find_first_of("\r\n") != std::string_view::npos || read.size() != 1 || read[0].name != name ||
      !read[0].value) {
    return std::unexpected(fmt::format("{} 的值不是 .env 能读的写法", name));
  }
  auto& lines = state_->lines;
  std::vector<std::string_view> views;
  for (const auto& l : lines) views.emplace_back(l.text);
  const detail::EnvPlace place = detail::env_place(views, name);
  // expect holds the decoded value (x for "x"), since text() compares it with what the reader
  // decodes.
  EnvLine fresh{line, state_->eol, std::nullopt, std::pair{name, *read[0].value}};
  if (place.replace) {
    fresh.brk = lines[*place.replace].brk;
    lines[*place.replace] = std::move(fresh);
  } else {
    const std::size_t at = place.below ? *place.below + 1 : lines.size();
    // Without this, a last line "A=1" and a new "B=2" would join into "A=1B=2".
    if (at > 0 && lines[at - 1].brk.empty()) lines[at - 1].brk = state_->eol;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(fresh));
  }
  state_->edited = true;
  return {};
}

// Takes out one line only; if the name has another active line further down, get() finds that one
// afterwards.
void EnvText::remove(const SettingsPath& path) {
  if (!env_name_path(path)) return;
  auto at = env_active(state_->lines, path[0].key);
  if (!at) return;
  state_->lines.erase(state_->lines.begin() + static_cast<std::ptrdiff_t>(*at));
  state_->edited = true;
}

std::expected<std::string, std::string> EnvText::text() const {
  const State& s = *state_;
  if (!s.edited) return s.original;
  std::string out = env_join(s.lines);

  // What each line should read as: a line kept reads as it did, a line set
  // reads as its variable.
  const auto before = detail::read_dotenv(s.original);
  const auto original_lines = env_lines(s.original);
  std::vector<std::size_t> original_starts;
  for (std::size_t i = 0, off = 0; i < original_lines.size(); ++i) {
    original_starts.push_back(off);
    off += original_lines[i].text.size() + original_lines[i].brk.size();
  }
  auto line_of = [&](std::size_t offset) {
    return static_cast<std::size_t>(std::upper_bound(original_starts.begin(), original_starts.end(), offset) -
                                    original_starts.begin()) - 1;
  };
  // One slot per line is enough, because a binding runs to a line break or the end of the text.
  // Comments, skipped lines and the later lines of a quoted value stay empty and add nothing to
  // want.
  std::vector<std::optional<std::size_t>> binding_on(original_lines.size());
  for (std::size_t i = 0; i < before.size(); ++i) binding_on[line_of(before[i].offset)] = i;
  std::vector<std::pair<std::string, std::optional<std::string>>> want;
  for (const auto& l : s.lines) {
    if (l.expect) {
      want.emplace_back(l.expect->first, l.expect->second);
    } else if (l.was && binding_on[*l.was]) {
      const auto& b = before[*binding_on[*l.was]];
      want.emplace_back(b.name, b.value);
    }
  }
  const auto got = detail::read_dotenv(out);
  // Going to the longer size catches lost and extra variables. If A="x and B=2" are two lines of
  // one value and A is set to 1, the second line now reads as a variable B, and the text is
  // refused.
  for (std::size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
    if (i >= want.size() || i >= got.size() || want[i].first != got[i].name || want[i].second != got[i].value) {
      const std::string& name = i < want.size() ? want[i].first : got[i].name;
      return std::unexpected(fmt::format("改动后读回的 {} 和要写入的不一致", name));
    }
  }
  return out;
}

}  // namespace kavio
