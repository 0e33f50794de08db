#include "journal/diagnostics.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>

#include "lib/home.hpp"
#include "lib/redact.hpp"
#include "lib/text.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_local_char(char c) {
  return is_ascii_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}
bool is_domain_char(char c) { return is_ascii_alnum(c) || c == '.' || c == '-'; }

// The end of the e-mail address whose "@" is at `at`, with its start in `start`;
// nothing when the text around it is no address.
std::optional<size_t> email_end(std::string_view s, size_t at, size_t& start) {
  size_t l = at;
  while (l > 0 && is_local_char(s[l - 1])) --l;
  if (l == at) return std::nullopt;
  size_t r = at + 1;
  while (r < s.size() && is_domain_char(s[r])) ++r;
  std::string_view domain = s.substr(at + 1, r - at - 1);
  while (!domain.empty() && (domain.back() == '.' || domain.back() == '-')) domain.remove_suffix(1);
  if (domain.empty() || !is_ascii_alnum(domain.front())) return std::nullopt;
  size_t dot = domain.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view tld = domain.substr(dot + 1);
  if (tld.size() < 2 || !std::all_of(tld.begin(), tld.end(), is_ascii_alpha)) return std::nullopt;
  start = l;
  return at + 1 + domain.size();
}

std::string mask_emails(std::string_view s) {
  std::string out;
  size_t copied = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '@') continue;
    size_t start = 0;
    auto end = email_end(s, i, start);
    if (!end || start < copied) continue;
    out.append(s.substr(copied, start - copied));
    out += "***@***";
    copied = *end;
    i = *end - 1;
  }
  out.append(s.substr(copied));
  return out;
}

std::string mask_name(std::string_view s, std::string_view name) {
  std::string lower_name;
  for (char c : name) lower_name += ascii_lower(c);
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    bool match = i + name.size() <= s.size();
    for (size_t k = 0; match && k < name.size(); ++k) match = ascii_lower(s[i + k]) == lower_name[k];
    if (match) {
      out += "用户";
      i += name.size();
    } else {
      out += s[i++];
    }
  }
  return out;
}

std::optional<std::string> user_name() {
  auto name = env_var("USERNAME");
  if (!name || name->empty()) name = env_var("USER");
  if (!name) return std::nullopt;
  if (truncate_chars(*name, 1).size() == name->size()) return std::nullopt;  // fewer than two characters
  return name;
}

}  // namespace

std::string redact_text(std::string_view text) {
  std::string out = mask_key_tokens(mask_emails(text));
  if (auto name = user_name()) out = mask_name(out, *name);
  return out;
}

std::vector<LogFileTail> recent_log_files(std::uint64_t tail_bytes) {
  struct Found {
    fs::path path;
    fs::file_time_type mtime;
  };
  std::vector<Found> found;
  std::error_code ec;
  for (fs::directory_iterator it(logs_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->path().extension() != ".log" || !it->is_regular_file(e2)) continue;
    auto mtime = it->last_write_time(e2);
    if (e2) continue;
    found.push_back({it->path(), mtime});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.mtime > b.mtime; });
  std::vector<LogFileTail> out;
  for (const auto& f : found) {
    out.push_back({f.path.stem().string(), read_file_tail(f.path, tail_bytes).value_or("")});
  }
  return out;
}

}  // namespace kavio
