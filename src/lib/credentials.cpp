// Credentials found by where they stand rather than by how they look: a value
// named as a secret is masked whatever its shape, since a short password, a
// letter-only token or a key with "+" and "/" in it slips past every rule that
// goes by look. Each pass is one forward scan that never steps back further
// than a bounded window, so a long text of near-misses costs what a short one
// does per byte; no pattern engine, whose backtracking can turn quadratic.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/redact.hpp"

namespace kavio {
namespace {
namespace credscan {

constexpr std::string_view kMask = "***";
// How far past a "/", "?" or "#" a URL's password may still run before its "@",
// and how close an AWS key id or secret name stands to the secret it goes with.
constexpr std::size_t kPasswordWindow = 256;
constexpr std::size_t kAwsWindow = 256;
constexpr std::size_t kLongestPemLabel = 64;

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool alnum(char c) { return alpha(c) || digit(c); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool blank(char c) { return c == ' ' || c == '\t'; }
bool line_end(char c) { return c == '\n' || c == '\r'; }
bool space(char c) { return blank(c) || line_end(c) || c == '\f' || c == '\v'; }
bool quote(char c) { return c == '"' || c == '\'' || c == '`'; }

// Stretches of a text to replace by "***", ascending and apart.
class Cuts {
 public:
  void add(std::size_t begin, std::size_t end) {
    if (begin >= end) return;
    if (!list_.empty() && list_.back().second > begin) return;
    list_.emplace_back(begin, end);
  }
  std::string apply(std::string_view s) const {
    std::string out;
    out.reserve(s.size());
    std::size_t copied = 0;
    for (const auto& [begin, end] : list_) {
      out.append(s.substr(copied, begin - copied));
      out += kMask;
      copied = end;
    }
    out.append(s.substr(copied));
    return out;
  }
  bool empty() const { return list_.empty(); }

 private:
  std::vector<std::pair<std::size_t, std::size_t>> list_;
};

bool at(std::string_view s, std::size_t i, std::string_view what) {
  return s.substr(std::min(i, s.size())).starts_with(what);
}
bool escaped_quote_at(std::string_view s, std::size_t i) { return at(s, i, "\\\""); }
// Whether `run` begins with `word` (lower case) in any letter case.
bool folded_starts_with(std::string_view run, std::string_view word) {
  if (run.size() < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (lower(run[k]) != word[k]) return false;
  }
  return true;
}

std::size_t skip_blanks(std::string_view s, std::size_t i) {
  while (i < s.size() && blank(s[i])) ++i;
  return i;
}

// ---- private keys

// The body of every PEM private key, also one written into a JSON text with
// "\n" escapes, and one cut off before its END line (then to the text's end).
void private_key_cuts(std::string_view s, Cuts& cuts) {
  static constexpr std::string_view kBegin = "-----BEGIN ";
  for (std::size_t b = s.find(kBegin); b != std::string_view::npos; b = s.find(kBegin, b + 1)) {
    const std::size_t label = b + kBegin.size();
    const std::size_t close = s.substr(label, kLongestPemLabel + 5).find("-----");
    if (close == std::string_view::npos || !s.substr(label, close).ends_with("PRIVATE KEY")) continue;
    std::size_t body = label + close + 5;
    std::size_t end = s.find("-----END", body);
    const bool closed = end != std::string_view::npos;
    if (!closed) end = s.size();
    // The line breaks around the body stay, so the markers keep their lines.
    for (std::string_view brk : {"\r\n", "\n", "\\n"}) {
      if (at(s, body, brk)) {
        body += brk.size();
        break;
      }
    }
    if (closed) {
      for (std::string_view brk : {"\r\n", "\n", "\\n"}) {
        if (end >= body + brk.size() && s.substr(end - brk.size(), brk.size()) == brk) {
          end -= brk.size();
          break;
        }
      }
    }
    cuts.add(body, end);
    if (!closed) return;
    b = end;
  }
}

// ---- passwords before "@host"

bool scheme_char(char c) { return alnum(c) || c == '+' || c == '-' || c == '.'; }
// Where a word of free text ends: prose, a shell line, a JSON text (escaped too).
bool word_end(char c) { return space(c) || quote(c) || c == '<' || c == '>' || c == '\\'; }
bool ends_authority(char c) { return word_end(c) || c == '/' || c == '?' || c == '#'; }

// A host after "@": a name with a dot, "localhost", an address in brackets, or
// a name with a numeric port; ended by the word's end or a path, query or
// fragment. Stops at the next "@", so the checks of one word stay linear.
bool host_follows(std::string_view s, std::size_t i) {
  if (i >= s.size()) return false;
  if (s[i] == '[') return true;
  std::size_t e = i;
  bool dot = false;
  for (; e < s.size() && (alnum(s[e]) || s[e] == '-' || s[e] == '.'); ++e) {
    if (s[e] == '.') dot = true;
  }
  if (e == i) return false;
  auto ends_host = [&](std::size_t k) {
    return k >= s.size() || word_end(s[k]) || s[k] == '/' || s[k] == '?' || s[k] == '#' || s[k] == ',' || s[k] == ')';
  };
  if (e < s.size() && s[e] == ':') {
    std::size_t p = e + 1;
    while (p < s.size() && digit(s[p])) ++p;
    if (p > e + 1 && p - e - 1 <= 5 && ends_host(p)) return true;
  }
  if (!ends_host(e) && !(e < s.size() && s[e] == ':')) return false;
  return dot || s.substr(i, e - i) == "localhost";
}

// "scheme://user:password@host": the password (up to the last "@" before the
// host, so one holding "@", "/", "#" or ":" goes whole); a user part alone,
// often a token, goes whole.
void url_password_cuts(std::string_view s, Cuts& cuts) {
  for (std::size_t mark = s.find("://"); mark != std::string_view::npos; mark = s.find("://", mark + 3)) {
    std::size_t b = mark;
    while (b > 0 && scheme_char(s[b - 1])) --b;
    while (b < mark && !alpha(s[b])) ++b;  // a scheme begins with a letter
    if (b == mark) continue;
    const std::size_t start = mark + 3;
    std::size_t end = start;
    while (end < s.size() && !ends_authority(s[end])) ++end;
    const std::string_view authority = s.substr(start, end - start);
    std::size_t sign = authority.rfind('@');
    if (sign != std::string_view::npos) {
      sign += start;
    } else {
      // No "@" before the first "/", "?" or "#": a password holding one of
      // those cut the authority short. A number after the colon is a port.
      const std::size_t colon = authority.find(':');
      if (colon == std::string_view::npos || end >= s.size() || word_end(s[end])) continue;
      const std::string_view rest = authority.substr(colon + 1);
      if (rest.empty() || std::all_of(rest.begin(), rest.end(), digit)) continue;
      const std::size_t limit = std::min(s.size(), end + kPasswordWindow);
      // Up to the word's end or the next address.
      for (std::size_t k = end; k < limit && !word_end(s[k]) && !at(s, k, "://"); ++k) {
        if (s[k] == '@' && k + 1 < s.size() && (alnum(s[k + 1]) || s[k + 1] == '[')) sign = k;
      }
      if (sign == std::string_view::npos) continue;
    }
    const std::size_t colon = s.substr(start, sign - start).find(':');
    cuts.add(colon == std::string_view::npos ? start : start + colon + 1, sign);
  }
}

bool user_char(char c) { return alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-' || c == '~'; }

// "user:password@host" without a scheme (a proxy setting, a connection
// string): in each word, from the first ":" to the last "@" before a host.
void bare_password_cuts(std::string_view s, Cuts& cuts) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (word_end(s[i])) {
      ++i;
      continue;
    }
    std::size_t r = i;
    while (r < s.size() && !word_end(s[r])) ++r;
    const std::string_view word = s.substr(i, r - i);
    const std::size_t colon = word.find(':');
    std::size_t sign = std::string_view::npos;
    if (colon != std::string_view::npos && word.find("://") == std::string_view::npos) {
      for (std::size_t k = colon + 1; k < word.size(); ++k) {
        if (word[k] == '@' && host_follows(s, i + k + 1)) sign = k;
      }
    }
    if (sign != std::string_view::npos) {
      std::size_t u = colon;
      while (u > 0 && user_char(word[u - 1])) --u;
      std::string user(word.substr(u, colon - u));
      std::transform(user.begin(), user.end(), user.begin(), lower);
      // "mailto:bob@…" and npm's "npm:pkg@1.2.3" name no password.
      if (!user.empty() && user != "mailto" && user != "npm") cuts.add(i + colon + 1, i + sign);
    }
    i = r;
  }
}

// ---- values named as secrets

enum class SecretName {
  None,
  Value,          // a token, a password: one word unless quoted or on a header line
  Line,           // a cookie header: the rest of the line, whatever the separator
  Authorization,  // the rest of the line, a leading scheme word ("Basic") kept
};

bool name_char(char c) { return alnum(c) || c == '_' || c == '-' || c == '.'; }

// Whether the letters and digits of `run`, lower-cased and read without its
// separators and without a number at its end, end with `word`; `at` gets
// where in `run` the word begins. No copy: this runs for every word of a text.
bool folded_ends_with(std::string_view run, std::string_view word, std::size_t& at) {
  std::size_t i = run.size();
  while (i > 0 && !alpha(run[i - 1])) --i;  // the number and separators at the end
  for (std::size_t k = word.size(); k > 0; --k) {
    while (i > 0 && !alnum(run[i - 1])) --i;
    if (i == 0 || lower(run[i - 1]) != word[k - 1]) return false;
    --i;
  }
  at = i;
  return true;
}

// What a name says of its value. Separators and letter case do not count
// (GITHUB_TOKEN, apiKey, x-api-key, PGPASSWORD, spring.datasource.password),
// nor a number at the end (password2). The secret word must end the name:
// token_count, max_tokens and password_file hold no secret.
SecretName secret_name(std::string_view run) {
  std::size_t at = 0;
  if (folded_ends_with(run, "authorization", at)) {
    // As a word of its own only: HTTP_AUTHORIZATION, Proxy-Authorization,
    // proxyAuthorization; "preauthorization" is prose.
    if (at == 0 || !alpha(run[at - 1]) || (run[at] == 'A' && run[at - 1] >= 'a' && run[at - 1] <= 'z')) {
      return SecretName::Authorization;
    }
    return SecretName::None;
  }
  if (folded_ends_with(run, "cookie", at)) return SecretName::Line;
  static constexpr std::array<std::string_view, 10> kSecretEnds = {
      "password", "passwd", "pwd", "passphrase", "secret", "token", "apikey", "accesskey", "secretkey", "privatekey"};
  for (auto end : kSecretEnds) {
    if (folded_ends_with(run, end, at)) return SecretName::Value;
  }
  // The registry credentials of .npmrc ("_auth") and of container tools ("auth").
  if (folded_ends_with(run, "auth", at)) {
    while (at > 0 && !alnum(run[at - 1])) --at;
    if (at == 0) return SecretName::Value;
  }
  return SecretName::None;
}

// The end of a quoted text whose first character inside is at `i`: the
// closing quote (backslash escapes skipped), else the line's end.
std::size_t quoted_end(std::string_view s, std::size_t i, char q) {
  while (i < s.size() && s[i] != q && !line_end(s[i])) i += s[i] == '\\' ? 2 : 1;
  return std::min(i, s.size());
}

// The same for a text quoted with \" inside another JSON text: there an
// escaped quote of the inner text is written \\\" and must not end it.
std::size_t escaped_quoted_end(std::string_view s, std::size_t i) {
  while (i < s.size() && !line_end(s[i])) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      ++i;
    } else if (s[i + 1] == '"') {
      return i;
    } else if (s[i + 1] == '\\') {
      // An escape of the inner text: the character after it belongs to it.
      i += 2;
      i += (i + 1 < s.size() && s[i] == '\\') ? 2 : 1;
    } else {
      i += 2;
    }
  }
  return std::min(i, s.size());
}

// A value opened by a quote at `v` (", ', `, \", or a TOML """ / '''): what is
// inside, and where the scan goes on.
struct Quoted {
  std::size_t begin, end, next;
};
Quoted quoted_at(std::string_view s, std::size_t v) {
  if (escaped_quote_at(s, v)) {
    const std::size_t e = escaped_quoted_end(s, v + 2);
    return {v + 2, e, std::min(s.size(), e + 2)};
  }
  const char q = s[v];
  const std::string triple(3, q);
  if (q != '`' && at(s, v, triple)) {
    const std::size_t e = std::min(s.find(triple, v + 3), s.size());
    return {v + 3, e, std::min(s.size(), e + 3)};
  }
  const std::size_t e = quoted_end(s, v + 1, q);
  return {v + 1, e, std::min(s.size(), e + 1)};
}

std::size_t quoted_value(std::string_view s, std::size_t v, Cuts& cuts) {
  const Quoted q = quoted_at(s, v);
  cuts.add(q.begin, q.end);
  return q.next;
}

bool opens_quote(std::string_view s, std::size_t i) { return i < s.size() && (quote(s[i]) || escaped_quote_at(s, i)); }

// The end of an object or list value (JSON, YAML flow) opened at `v`: a
// counter, not a recursion; strings in plain quotes are skipped. Unclosed:
// the text's end.
std::size_t bracket_end(std::string_view s, std::size_t v) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = v; i < s.size(); ++i) {
    const char c = s[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return s.size();
}

// An unquoted word: to white space or a quote (also an escaped one).
std::size_t word_value_end(std::string_view s, std::size_t v) {
  while (v < s.size() && !space(s[v]) && !quote(s[v]) && !escaped_quote_at(s, v)) ++v;
  return v;
}

bool literal(std::string_view value) {
  return value == "true" || value == "false" || value == "null" || value == "None" || value == "nil" || value == "~";
}

enum class NameQuote { None, Plain, Escaped };

// Masks [begin, end), keeping a leading scheme word ("Basic", "Bearer",
// "token") followed by the credentials. Only a scheme's name counts as one: a
// credential of one word followed by other text goes whole.
void mask_after_scheme(std::string_view s, std::size_t begin, std::size_t end, Cuts& cuts) {
  static constexpr std::array<std::string_view, 10> kSchemes = {
      "basic", "bearer", "digest", "token", "negotiate", "ntlm", "oauth", "apikey", "dpop", "hoba"};
  std::size_t word = begin;
  while (word < end && alnum(s[word])) ++word;
  const std::string_view scheme = s.substr(begin, word - begin);
  const bool known = std::any_of(kSchemes.begin(), kSchemes.end(), [&](std::string_view name) {
    return scheme.size() == name.size() && folded_starts_with(scheme, name);
  });
  if (known && word < end && blank(s[word])) begin = skip_blanks(s, word);
  cuts.add(begin, end);
}

// How a value after a name and its separator is read.
struct ValueContext {
  SecretName kind;
  NameQuote name_quote;
  bool glued;   // no blank after the separator: "key=value", "x-api-key:abc"
  char opener;  // the quote opening the argument around the name (-H 'x-api-key: …'), else 0
  bool query;   // a parameter of a URL's query (?token=…&page=2)
};

// The value starting at `v`; returns where the scan goes on.
std::size_t separated_value(std::string_view s, std::size_t v, const ValueContext& c, Cuts& cuts) {
  if (v >= s.size() || line_end(s[v])) return v;
  if (opens_quote(s, v)) {
    const Quoted q = quoted_at(s, v);
    if (c.kind == SecretName::Authorization) mask_after_scheme(s, q.begin, q.end, cuts);
    else cuts.add(q.begin, q.end);
    return q.next;
  }
  if (s[v] == '{' || s[v] == '[') {
    const std::size_t e = bracket_end(s, v);
    cuts.add(v, e);
    return e;
  }
  std::size_t e = v;
  if (c.kind != SecretName::Value || (c.name_quote == NameQuote::None && !c.glued)) {
    // A header line, a YAML or INI value: the rest of the line, or up to the
    // quote that closes the argument or the JSON text around it. An apostrophe
    // ends it only when one opened that argument.
    auto closes = [&](std::size_t k) {
      return s[k] == '"' || s[k] == '`' || escaped_quote_at(s, k) || (s[k] == '\'' && c.opener == '\'');
    };
    while (e < s.size() && !line_end(s[e]) && !closes(e)) ++e;
    while (e > v && blank(s[e - 1])) --e;
  } else {
    e = word_value_end(s, v);
    // A parameter of a query ends at the next one; a member of a JSON object
    // or a Python dict at the next member.
    const std::string_view ends = c.query ? "&" : c.name_quote != NameQuote::None ? ",}]" : "";
    const std::size_t next = s.substr(v, e - v).find_first_of(ends);
    if (next != std::string_view::npos) e = v + next;
  }
  if (literal(s.substr(v, e - v))) return e;
  if (c.kind == SecretName::Authorization) mask_after_scheme(s, v, e, cuts);
  else cuts.add(v, e);
  return e;
}

bool mysql_word(std::string_view run) { return folded_starts_with(run, "mysql") || folded_starts_with(run, "mariadb"); }

// mysql's password glued to its option: -p'…', -p"…" anywhere, -psecret on a
// mysql line (elsewhere -p is a port, a parents flag, …). Where the scan goes
// on, or nothing when the run s[i, r) is no such option.
std::optional<std::size_t> mysql_password(std::string_view s, std::size_t i, std::size_t r, bool mysql_line,
                                          Cuts& cuts) {
  const std::string_view run = s.substr(i, r - i);
  if (!run.starts_with("-p") || run.starts_with("-p-")) return std::nullopt;
  if (run.size() == 2 && opens_quote(s, r)) return quoted_value(s, r, cuts);
  if (run.size() == 2 || !mysql_line) return std::nullopt;
  const std::size_t e = word_value_end(s, i + 2);
  cuts.add(i + 2, e);
  return e;
}

// "API Key: …" as prose and pages write it, with a space inside the name.
bool spaced_key_name(std::string_view s, std::size_t i, std::string_view run) {
  if (run.size() != 3 || !folded_starts_with(run, "key")) return false;
  for (std::string_view first : {"api ", "access ", "secret ", "private "}) {
    if (i < first.size()) continue;
    const std::size_t from = i - first.size();
    if (folded_starts_with(s.substr(from), first) && (from == 0 || !alnum(s[from - 1]))) return true;
  }
  return false;
}

// The Chinese names of a password, a key and a token, as Chinese texts label them.
std::size_t chinese_secret_name(std::string_view s, std::size_t i) {
  for (std::string_view name : {"密码", "口令", "密钥", "令牌"}) {
    if (at(s, i, name)) return name.size();
  }
  return 0;
}

// The length of the separator between a name and its value at `k`: ":", "=",
// or the full-width colon of Chinese texts; 0 when none stands there.
std::size_t separator_at(std::string_view s, std::size_t k) {
  if (k >= s.size()) return 0;
  if (s[k] == ':' || s[k] == '=') return 1;
  return at(s, k, "：") ? std::string_view("：").size() : 0;
}

// The value named by the name s[i, r) of the given kind: masks it, if any, and
// returns where the scan goes on (r when the name stands alone).
std::size_t named_value(std::string_view s, std::size_t i, std::size_t r, SecretName kind, Cuts& cuts) {
  const std::string_view run = s.substr(i, r - i);
  std::size_t j = r;
  NameQuote name_quote = NameQuote::None;
  if (escaped_quote_at(s, j)) {
    name_quote = NameQuote::Escaped;
    j += 2;
  } else if (j < s.size() && (s[j] == '"' || s[j] == '\'')) {
    name_quote = NameQuote::Plain;
    ++j;
  }
  const std::size_t k = skip_blanks(s, j);
  if (const std::size_t separator = separator_at(s, k)) {
    // A scope in code (token::kind), a comparison (token == x).
    if (at(s, k, "::") || at(s, k, "==")) return r;
    const std::size_t v = skip_blanks(s, k + separator);
    // The shell's own PWD and OLDPWD hold the working folder.
    if ((run == "PWD" || run == "OLDPWD") && v < s.size() && s[v] == '/') return r;
    const ValueContext context{.kind = kind,
                               .name_quote = name_quote,
                               .glued = v == k + separator,
                               .opener = i > 0 && quote(s[i - 1]) ? s[i - 1] : '\0',
                               .query = i > 0 && (s[i - 1] == '?' || s[i - 1] == '&')};
    return separated_value(s, v, context, cuts);
  }
  std::size_t v = j;
  if (!run.starts_with("-")) {
    // A quoted value after a blank: a server's directive (proxy_set_header
    // X-Api-Key "…"), prose quoting the token it names.
    v = skip_blanks(s, j);
    if (name_quote != NameQuote::None || v == j || !opens_quote(s, v)) return r;
    return quoted_value(s, v, cuts);
  }
  // An option with its value as the next argument: --token abc, or the same as
  // a JSON list of arguments ("--password", "abc").
  if (name_quote != NameQuote::None) {
    v = skip_blanks(s, v);
    if (v >= s.size() || s[v] != ',') return r;
    v = skip_blanks(s, v + 1);
    if (!opens_quote(s, v)) return r;
    return quoted_value(s, v, cuts);
  }
  if (v >= s.size() || !blank(s[v])) return r;
  v = skip_blanks(s, v);
  if (v >= s.size() || line_end(s[v]) || s[v] == '-') return r;
  if (opens_quote(s, v)) return quoted_value(s, v, cuts);
  const std::size_t e = word_value_end(s, v);
  cuts.add(v, e);
  return e;
}

void named_value_cuts(std::string_view s, Cuts& cuts) {
  bool mysql_line = false;
  std::size_t i = 0;
  while (i < s.size()) {
    if (line_end(s[i])) mysql_line = false;
    if (const std::size_t chinese = chinese_secret_name(s, i)) {
      i = named_value(s, i, i + chinese, SecretName::Value, cuts);
      continue;
    }
    if (!name_char(s[i])) {
      ++i;
      continue;
    }
    std::size_t r = i;
    while (r < s.size() && name_char(s[r])) ++r;
    const std::string_view run = s.substr(i, r - i);
    if (auto next = mysql_password(s, i, r, mysql_line, cuts)) {
      i = *next;
      continue;
    }
    if (mysql_word(run)) mysql_line = true;
    // The user of a URL ("https://x-access-token:…@host"): the address's own pass masked its password.
    SecretName kind = i >= 3 && at(s, i - 3, "://") ? SecretName::None : secret_name(run);
    if (kind == SecretName::None && spaced_key_name(s, i, run)) kind = SecretName::Value;
    i = kind == SecretName::None ? r : named_value(s, i, r, kind, cuts);
  }
}

// ---- AWS secret keys

bool base64_char(char c) { return alnum(c) || c == '+' || c == '/'; }

// 40 characters of the base64 alphabet near an AWS key id (AKIA…/ASIA…) or a
// name that says it is the AWS secret: the secret of an access key written
// beside its id, as the console's CSV and many tools print it.
void aws_secret_cuts(std::string_view s, Cuts& cuts) {
  std::vector<std::size_t> anchors;
  std::string key;  // one buffer for every word
  for (std::size_t i = 0; i < s.size();) {
    if (!name_char(s[i])) {
      ++i;
      continue;
    }
    std::size_t r = i;
    key.clear();
    for (; r < s.size() && name_char(s[r]); ++r) {
      if (alnum(s[r])) key += lower(s[r]);
    }
    const std::string_view run = s.substr(i, r - i);
    const bool key_id = run.size() == 20 && (run.starts_with("AKIA") || run.starts_with("ASIA")) &&
                        std::all_of(run.begin(), run.end(), [](char c) { return digit(c) || (c >= 'A' && c <= 'Z'); });
    const bool secret_name = key.find("secretaccesskey") != std::string::npos ||
                             (key.find("aws") != std::string::npos && key.find("secret") != std::string::npos);
    if (key_id || secret_name) anchors.push_back(i);
    i = r;
  }
  if (anchors.empty()) return;
  for (std::size_t i = 0; i < s.size();) {
    if (!base64_char(s[i])) {
      ++i;
      continue;
    }
    std::size_t r = i;
    while (r < s.size() && base64_char(s[r])) ++r;
    if (r - i == 40) {
      auto after = std::lower_bound(anchors.begin(), anchors.end(), r);
      const bool near = (after != anchors.end() && *after - r <= kAwsWindow) ||
                        (after != anchors.begin() && *std::prev(after) < i && i - *std::prev(after) <= kAwsWindow);
      if (near) cuts.add(i, r);
    }
    i = r;
  }
}

}  // namespace credscan
}  // namespace

std::string mask_credentials(std::string_view text) {
  using namespace credscan;
  // One pass per kind, each over the result of the one before, so that their
  // stretches never overlap; the private keys first, whose bodies would
  // otherwise be read as words.
  std::string out(text);
  for (auto pass : {private_key_cuts, url_password_cuts, named_value_cuts, bare_password_cuts, aws_secret_cuts}) {
    Cuts cuts;
    pass(out, cuts);
    if (!cuts.empty()) out = cuts.apply(out);
  }
  return out;
}

}  // namespace kavio
