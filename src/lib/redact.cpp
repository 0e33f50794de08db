#include "lib/redact.hpp"

#include <algorithm>
#include <array>

#include "lib/utf8.hpp"

extern char** environ;

namespace kavio {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_token_char(char c) { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '_' || c == '-'; }

constexpr std::size_t kMinSecretBytes = 8;

}  // namespace

bool is_key_like(std::string_view token) {
  static constexpr std::array<std::string_view, 9> prefixes = {
      "sk-", "sk_", "ghp_", "gho_", "github_pat_", "xox", "AKIA", "AIza", "hf_"};
  for (auto p : prefixes) {
    if (token.size() >= 16 && token.starts_with(p)) return true;
  }
  if (token.size() < 32) return false;
  bool letter = std::any_of(token.begin(), token.end(), is_ascii_alpha);
  bool digit = std::any_of(token.begin(), token.end(), is_ascii_digit);
  return letter && digit;
}

std::string mask_key_tokens(std::string_view s) {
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
    if (is_key_like(token)) out += "***";
    else out.append(token);
    i = j;
  }
  return out;
}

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
  return mask_key_tokens(out);
}

std::vector<std::string> secret_environment_values() {
  static constexpr std::array<std::string_view, 4> markers = {"key", "token", "secret", "password"};
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name = ascii_lower(entry.substr(0, eq));
    bool secret = std::any_of(markers.begin(), markers.end(),
                              [&](std::string_view m) { return name.find(m) != std::string::npos; });
    if (secret && entry.size() - eq - 1 >= kMinSecretBytes) out.emplace_back(entry.substr(eq + 1));
  }
  return out;
}

}  // namespace kavio
