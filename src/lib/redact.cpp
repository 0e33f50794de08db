#include "lib/redact.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "lib/home.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"

extern char** environ;

namespace kavio {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_token_char(char c) { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '_' || c == '-'; }

constexpr std::size_t kMinSecretBytes = 8;

// Each token (a run of letters, digits, "_" and "-") that `masked` picks
// becomes "***"; everything else is copied.
template <class Pred>
std::string mask_tokens(std::string_view s, Pred masked) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (!is_token_char(s[i])) {
      out += s[i++];
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && is_token_char(s[j])) ++j;
    std::string_view token = s.substr(i, j - i);
    if (masked(token)) out += "***";
    else out.append(token);
    i = j;
  }
  return out;
}

}  // namespace

bool is_key_like(std::string_view token) {
  static constexpr std::array<std::string_view, 12> prefixes = {
      "sk-", "sk_", "ghp_", "gho_", "ghs_", "ghu_", "ghr_", "github_pat_", "xox", "AKIA", "AIza", "hf_"};
  for (auto p : prefixes) {
    if (token.size() >= 16 && token.starts_with(p)) return true;
  }
  // 28 characters and more: keys of some providers are that short.
  if (token.size() < 28) return false;
  bool letter = std::any_of(token.begin(), token.end(), is_ascii_alpha);
  bool digit = std::any_of(token.begin(), token.end(), is_ascii_digit);
  return letter && digit;
}

std::string mask_key_tokens(std::string_view s) { return mask_tokens(s, is_key_like); }

SecretMask::SecretMask(std::vector<std::string> secrets) {
  for (auto& s : secrets) add(std::move(s));
}

void SecretMask::add(std::string secret) {
  if (secret.size() < kMinSecretBytes) return;
  if (std::find(secrets_.begin(), secrets_.end(), secret) != secrets_.end()) return;
  secrets_.push_back(std::move(secret));
  // Longest first, so that a key holding another key is masked whole.
  std::stable_sort(secrets_.begin(), secrets_.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string SecretMask::apply(std::string_view text) const {
  std::string out(text);
  for (const auto& secret : secrets_) {
    std::size_t at = 0;
    while ((at = out.find(secret, at)) != std::string::npos) {
      out.replace(at, secret.size(), "***");
      at += 3;
    }
  }
  return mask_secrets(out);
}

std::vector<std::string> secret_environment_values() {
  static constexpr std::array<std::string_view, 5> markers = {"key", "token", "secret", "pass", "pwd"};
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name = ascii_lower(entry.substr(0, eq));
    // The shell's working folders, not secrets.
    if (name == "pwd" || name == "oldpwd") continue;
    bool secret = std::any_of(markers.begin(), markers.end(),
                              [&](std::string_view m) { return name.find(m) != std::string::npos; });
    if (secret && entry.size() - eq - 1 >= kMinSecretBytes) out.emplace_back(entry.substr(eq + 1));
  }
  return out;
}

}  // namespace kavio

namespace kavio {
namespace {

bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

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
  for (char c : name) lower_name += lower_ascii(c);
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    bool match = i + name.size() <= s.size();
    for (size_t k = 0; match && k < name.size(); ++k) match = lower_ascii(s[i + k]) == lower_name[k];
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

// A key with the providers' "sk" prefix, however short: the look-based rule
// above needs 16 characters, which a cut or an odd key may not have. GitHub's
// tokens (ghp_, gho_, ghs_, ghu_, ghr_) likewise from 8 characters after the
// prefix: no word of prose or code is spelt so.
bool is_prefixed_key(std::string_view token) {
  if (token.size() > 3 && (token[0] == 's' || token[0] == 'S') && (token[1] == 'k' || token[1] == 'K') &&
      (token[2] == '-' || token[2] == '_')) {
    return true;
  }
  return token.size() >= 12 && token.starts_with("gh") &&
         std::string_view("opsur").find(token[2]) != std::string_view::npos && token[3] == '_';
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (is_ascii_alnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string mask_secrets(std::string_view text) {
  return mask_tokens(mask_key_tokens(mask_credentials(text)), is_prefixed_key);
}

std::string redact_text(std::string_view text) {
  // Credentials first: the e-mail rule would otherwise read "password@host"
  // as an address and leave the user part beside it.
  std::string out = mask_tokens(mask_key_tokens(mask_emails(mask_credentials(text))), is_prefixed_key);
  if (auto name = user_name()) {
    out = mask_name(out, *name);
    // The name as it appears in URLs and file addresses (%E5%BC%A0…).
    const std::string encoded = percent_encode(*name);
    if (encoded != *name) out = mask_name(out, encoded);
  }
  return out;
}

}  // namespace kavio
