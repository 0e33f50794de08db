// Credentials found by where they stand rather than by how they look: a value
// named as a secret is masked whatever its shape, since a short password, a
// letter-only token or a key with "+" and "/" in it slips past every rule that
// goes by look. Each pass is one forward scan that never steps back further
// than a bounded window, so a long text of near-misses costs what a short one
// does per byte; no pattern engine, whose backtracking can turn quadratic.
#include <algorithm>
#include <array>
#include <cstdint>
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
    // PEM's "… PRIVATE KEY" and the armour of a PGP secret key, "PGP PRIVATE KEY BLOCK".
    const std::string_view name = s.substr(label, close == std::string_view::npos ? 0 : close);
    if (close == std::string_view::npos || !(name.ends_with("PRIVATE KEY") || name.ends_with("PRIVATE KEY BLOCK"))) {
      continue;
    }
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
  // accountkey and accesssignature: the members of a cloud storage connection
  // string (AccountKey=…, SharedAccessKey=…, SharedAccessSignature=…).
  // pass and key: DB_PASS, --pass, openssl's pass:…, ENCRYPTION_KEY,
  // consumer_key; keydata: a kubeconfig's client-key-data, and its
  // client-certificate-data beside it.
  static constexpr std::array<std::string_view, 16> kSecretEnds = {
      "password", "passwd",    "pwd",       "passphrase", "secret",     "token",           "apikey",  "accesskey",
      "secretkey", "privatekey", "accountkey", "accesssignature", "pass", "key", "keydata", "certificatedata"};
  // .pgpass names the password file, whose lines have a rule of their own.
  if (folded_ends_with(run, "pgpass", at)) return SecretName::None;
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

// Whether the next member of a connection string begins at `i`: a ";", a
// name and "=" (…;AccountKey=…;EndpointSuffix=…). Reads only up to the first
// character that is no letter or digit, so a scan that asks at every ";" stays
// linear.
bool connection_member_at(std::string_view s, std::size_t i) {
  if (s[i] != ';') return false;
  std::size_t k = i + 1;
  while (k < s.size() && alnum(s[k])) ++k;
  return k > i + 1 && k < s.size() && s[k] == '=';
}

// The value starting at `v`; returns where the scan goes on.
std::size_t separated_value(std::string_view s, std::size_t v, const ValueContext& c, Cuts& cuts) {
  if (v >= s.size() || line_end(s[v])) return v;
  // A private key's armour ("key: -----BEGIN … PRIVATE KEY-----"): its body
  // is the private key rule's, and the markers stay readable.
  if (at(s, v, "-----BEGIN ")) return v;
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
    // A word, up to white space or a quote; a parameter of a query ends at the
    // next one, a member of a JSON object or a Python dict at the next member,
    // one of a connection string at the next. The scan stops there rather than
    // at the word's end, so that a text of many members in one word is read once.
    const std::string_view ends = c.query ? "&" : c.name_quote != NameQuote::None ? ",}]" : "";
    while (e < s.size() && !space(s[e]) && !quote(s[e]) && !escaped_quote_at(s, e) &&
           ends.find(s[e]) == std::string_view::npos && !connection_member_at(s, e)) {
      ++e;
    }
  }
  if (literal(s.substr(v, e - v))) return e;
  if (c.kind == SecretName::Authorization) mask_after_scheme(s, v, e, cuts);
  else cuts.add(v, e);
  return e;
}

bool mysql_word(std::string_view run) { return folded_starts_with(run, "mysql") || folded_starts_with(run, "mariadb"); }

// mysql's password glued to its option: -p'…', -p"…" anywhere, -psecret on a
// mysql command (elsewhere -p is a port, a parents flag, …). Where the scan
// goes on, or nothing when the run s[i, r) is no such option.
std::optional<std::size_t> mysql_password(std::string_view s, std::size_t i, std::size_t r, bool mysql_command,
                                          Cuts& cuts) {
  const std::string_view run = s.substr(i, r - i);
  if (!run.starts_with("-p") || run.starts_with("-p-")) return std::nullopt;
  if (run.size() == 2 && opens_quote(s, r)) return quoted_value(s, r, cuts);
  if (run.size() == 2 || !mysql_command) return std::nullopt;
  const std::size_t e = word_value_end(s, i + 2);
  cuts.add(i + 2, e);
  return e;
}

// Where one command of a shell line ends and the next begins: a line's end,
// ";", "(", ")", "`", and "|" or "&" standing apart or doubled ("a | b",
// "a&&b"). One inside a word (an address's query, "2>&1") or of a
// redirection ("&>out", ">&2", ">| out") ends nothing. Whether the shell sees
// the character at all (quoted, escaped) is ShellQuoting's to tell.
bool ends_command(std::string_view s, std::size_t k) {
  const char c = s[k];
  if (line_end(c) || c == ';' || c == '(' || c == ')' || c == '`') return true;
  if (c != '|' && c != '&') return false;
  if (k > 0 && (s[k - 1] == '>' || s[k - 1] == '<')) return false;
  if (c == '&' && k + 1 < s.size() && s[k + 1] == '>') return false;
  auto apart = [&](std::size_t j) { return space(s[j]) || s[j] == c; };
  return k == 0 || k + 1 == s.size() || apart(k - 1) || apart(k + 1);
}

// Which characters of a text the shell reads as quoted or escaped: inside
// '…' or "…" (the quotes too), or after a backslash outside single quotes.
// Punctuation there ends no command: 7z x "photos (1).7z" -p…, mysql -e
// "USE app; SELECT 1" -p…, 7z x photos\ \(1\).7z -p…. A quote whose
// closing quote is not on its line is an apostrophe of prose, no quote
// (don't, it's). A backtick is a command of its own outside quotes and plain
// text inside them. Asked at ascending positions, it reads each character at
// most a few times, however many quotes the text holds.
class ShellQuoting {
 public:
  explicit ShellQuoting(std::string_view s) : s_(s) { arrive(); }

  // Whether the shell reads the character at `k` as quoted or escaped.
  bool hidden(std::size_t k) {
    move_to(k);
    return open_ != npos || escaped_;
  }
  bool escaped(std::size_t k) {
    move_to(k);
    return escaped_;
  }
  // The quoted stretch that holds `k`, from its opening quote to its closing
  // one; none outside quotes.
  std::optional<std::pair<std::size_t, std::size_t>> stretch(std::size_t k) {
    move_to(k);
    if (open_ == npos) return std::nullopt;
    return std::make_pair(open_, close_);
  }

 private:
  static constexpr std::size_t npos = std::string_view::npos;

  void move_to(std::size_t k) {
    if (k < at_) *this = ShellQuoting(s_);  // asked out of order: read again from the start
    while (at_ < k && at_ < s_.size()) step();
  }
  // From the character at at_ to the next one.
  void step() {
    const char c = s_[at_];
    bool escapes_next = false;
    if (open_ != npos) {
      if (at_ == close_) open_ = close_ = npos;
      else escapes_next = s_[open_] == '"' && c == '\\' && !escaped_;
    } else {
      escapes_next = c == '\\' && !escaped_;
    }
    escaped_ = escapes_next;
    ++at_;
    arrive();
  }
  // A quote that the shell sees opens a stretch when its closing quote stands
  // on the same line: inside "…" a backslash escapes the next character,
  // inside '…' nothing does. A quote found to have none marks its line, so
  // the next quotes of that kind on it look no further.
  void arrive() {
    if (at_ >= s_.size() || open_ != npos || escaped_) return;
    const char q = s_[at_];
    if (q != '\'' && q != '"') return;
    std::size_t& unclosed = q == '"' ? double_unclosed_ : single_unclosed_;
    if (at_ < unclosed) return;
    std::size_t k = at_ + 1;
    while (k < s_.size() && s_[k] != q && !line_end(s_[k])) {
      const bool escape = q == '"' && s_[k] == '\\' && k + 1 < s_.size() && !line_end(s_[k + 1]);
      k += escape ? 2 : 1;
    }
    if (k < s_.size() && s_[k] == q) {
      open_ = at_;
      close_ = k;
    } else {
      unclosed = k;
    }
  }

  std::string_view s_;
  std::size_t at_ = 0;
  std::size_t open_ = npos, close_ = npos;  // the stretch at_ stands in
  bool escaped_ = false;                    // a backslash before at_ escapes it
  std::size_t single_unclosed_ = 0, double_unclosed_ = 0;  // no closing quote before these
};

bool word_boundary(std::string_view s, std::size_t k) { return space(s[k]) || quote(s[k]) || ends_command(s, k); }

// Whether the run s[i, r) stands where a program does: a word of its own
// (also glued to the punctuation of a message, "失败：mongo …") or a path's
// last part; not a value given to an option or a name ("docker run --name
// mongo -p 27017:27017 …" and "--name=mongo" name a container).
bool program_word(std::string_view s, std::size_t i, std::size_t r) {
  if (r < s.size() && !word_boundary(s, r)) return false;
  std::size_t b = i;
  if (i > 0 && s[i - 1] == '/') {
    while (b > 0 && !word_boundary(s, b - 1)) --b;
  } else if (i > 0 && s[i - 1] == '=') {
    return false;
  }
  std::size_t e = b;
  while (e > 0 && blank(s[e - 1])) --e;
  if (e == b || e == 0 || word_boundary(s, e - 1)) return true;
  std::size_t p = e;
  while (p > 0 && !word_boundary(s, p - 1)) --p;
  const std::string_view before = s.substr(p, e - p);
  return !(before.size() > 1 && before[0] == '-' && before != "--");
}

// How a program takes its password as an option of its own. Elsewhere the
// same letter is a port, a flag or a user name, so it is read only on that
// program's command, by its place: the word after it or glued on, once.
struct PasswordOption {
  enum Form : std::uint8_t {
    Next,       // the next word: redis-cli -a secret
    Either,     // the next word or glued on: ldapsearch -w secret, -wsecret
    Glued,      // glued on only, the letter alone asks for it: 7z -psecret
    UserColon,  // user:password, the next word or glued on: curl -U bob:secret
  };
  char letter = 0;
  Form form = Next;
};

// The password option of the program `run`: sshpass's -p, a registry
// login's -p (docker, podman, helm … login), redis-cli's -a, the LDAP
// clients' -w, the MongoDB shells' and tools' -p, sqlcmd's -P, 7-Zip's
// -p, curl's proxy user -U; none for any other word.
PasswordOption password_option_of(std::string_view run) {
  using F = PasswordOption;
  struct Row {
    std::string_view program;
    PasswordOption option;
  };
  static constexpr std::array<Row, 27> kRows = {{
      {"sshpass", {'p', F::Either}},    {"login", {'p', F::Either}},        {"redis-cli", {'a', F::Next}},
      {"ldapsearch", {'w', F::Either}}, {"ldapmodify", {'w', F::Either}},   {"ldapadd", {'w', F::Either}},
      {"ldapdelete", {'w', F::Either}}, {"ldapwhoami", {'w', F::Either}},   {"ldappasswd", {'w', F::Either}},
      {"ldapcompare", {'w', F::Either}}, {"ldapmodrdn", {'w', F::Either}},  {"ldapexop", {'w', F::Either}},
      {"mongo", {'p', F::Either}},      {"mongosh", {'p', F::Either}},      {"mongodump", {'p', F::Either}},
      {"mongorestore", {'p', F::Either}}, {"mongoexport", {'p', F::Either}}, {"mongoimport", {'p', F::Either}},
      {"mongostat", {'p', F::Either}},  {"mongotop", {'p', F::Either}},     {"mongofiles", {'p', F::Either}},
      {"sqlcmd", {'P', F::Either}},     {"7z", {'p', F::Glued}},            {"7za", {'p', F::Glued}},
      {"7zr", {'p', F::Glued}},         {"7zz", {'p', F::Glued}},           {"curl", {'U', F::UserColon}},
  }};
  for (const Row& row : kRows) {
    if (row.program == run) return row.option;
  }
  return {};
}

// The password that `option` reads at the run s[i, r) when the run is its
// letter: masks it and returns where the scan goes on. A letter without a
// value (one that asks for the password, one followed by another option)
// reads nothing.
std::optional<std::size_t> option_password(std::string_view s, std::size_t i, std::size_t r, PasswordOption option,
                                           Cuts& cuts) {
  const std::string_view run = s.substr(i, r - i);
  if (run.size() < 2 || run[0] != '-' || run[1] != option.letter) return std::nullopt;
  // The value at `v`, quoted or a word; of user:password only the password.
  auto value = [&](std::size_t v) -> std::size_t {
    Quoted q{v, word_value_end(s, v), word_value_end(s, v)};
    if (opens_quote(s, v)) q = quoted_at(s, v);
    if (option.form == PasswordOption::UserColon) {
      const std::size_t colon = s.substr(q.begin, q.end - q.begin).find(':');
      if (colon == std::string_view::npos) return q.next;
      q.begin += colon + 1;
    }
    cuts.add(q.begin, q.end);
    return q.next;
  };
  const bool glued = run.size() > 2 || (r < s.size() && opens_quote(s, r));
  if (glued) {
    if (option.form == PasswordOption::Next) return std::nullopt;
    return value(i + 2);
  }
  if (option.form == PasswordOption::Glued || r >= s.size() || !blank(s[r])) return std::nullopt;
  const std::size_t v = skip_blanks(s, r);
  if (v >= s.size() || line_end(s[v]) || s[v] == '-') return std::nullopt;
  return value(v);
}

// A user and password given together as curl (and wget, and many a client)
// take them: -u user:pw, -uuser:pw, --user user:pw, --user=user:pw, and
// curl's --proxy-user the same way. The user stays; a value without a ":"
// names only a user.
std::optional<std::size_t> user_password(std::string_view s, std::size_t i, std::size_t r, Cuts& cuts) {
  const std::string_view run = s.substr(i, r - i);
  auto after_colon = [&](std::size_t begin, std::size_t end) -> std::optional<std::size_t> {
    const std::size_t colon = s.substr(begin, end - begin).find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    cuts.add(begin + colon + 1, end);
    return end;
  };
  if (run.size() > 2 && run.starts_with("-u") && run[2] != '-' && r < s.size() && s[r] == ':') {
    return after_colon(i + 2, word_value_end(s, r));
  }
  if (run != "-u" && run != "--user" && run != "--proxy-user") return std::nullopt;
  std::size_t v = r;
  if (run != "-u" && v < s.size() && s[v] == '=') {
    ++v;
  } else if (v < s.size() && blank(s[v])) {
    v = skip_blanks(s, v);
  } else {
    return std::nullopt;
  }
  if (v >= s.size() || line_end(s[v])) return std::nullopt;
  if (opens_quote(s, v)) {
    const Quoted q = quoted_at(s, v);
    if (!after_colon(q.begin, q.end)) return std::nullopt;
    return q.next;
  }
  return after_colon(v, word_value_end(s, v));
}

// A user and password given together as Samba's clients take them: -U
// user%pw, -Uuser%pw, --user user%pw, --user=user%pw (and --username). The
// user stays; a value without a "%" names only a user.
std::optional<std::size_t> smb_user_password(std::string_view s, std::size_t i, std::size_t r, Cuts& cuts) {
  const std::string_view run = s.substr(i, r - i);
  std::size_t v = r;
  if (run.size() > 2 && run.starts_with("-U") && run[2] != '-') {
    v = i + 2;
  } else if (run == "-U" || run == "--user" || run == "--username") {
    if (run != "-U" && v < s.size() && s[v] == '=') {
      ++v;
    } else if (v < s.size() && blank(s[v])) {
      v = skip_blanks(s, v);
    } else {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  if (v >= s.size() || line_end(s[v])) return std::nullopt;
  Quoted q{v, word_value_end(s, v), word_value_end(s, v)};
  if (opens_quote(s, v)) q = quoted_at(s, v);
  const std::size_t percent = s.substr(q.begin, q.end - q.begin).find('%');
  if (percent == std::string_view::npos) return std::nullopt;
  cuts.add(q.begin + percent + 1, q.end);
  return q.next;
}

// A URL's query parameter whose name says it carries a credential beyond the
// secret names every syntax shares: key (Google's ?key=), sig and signature
// (signed URLs, X-Amz-Signature).
bool query_secret_name(std::string_view run) {
  std::size_t at = 0;
  return folded_ends_with(run, "key", at) || folded_ends_with(run, "sig", at) ||
         folded_ends_with(run, "signature", at);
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

// The separator between a name and its value at `k`: ":", "=", the
// full-width colon of Chinese texts, an assignment of make or Go (":=",
// "::=", "?="), or the arrow of a PHP, Perl or Ruby hash ("=>"). Its size is 0
// when none stands there.
struct Separator {
  std::size_t size = 0;
  bool arrow = false;
};
Separator separator_at(std::string_view s, std::size_t k) {
  if (k >= s.size()) return {};
  for (std::string_view assignment : {"::=", ":=", "?="}) {
    if (at(s, k, assignment)) return {assignment.size()};
  }
  if (at(s, k, "=>")) return {2, true};
  if (s[k] == ':' || s[k] == '=') return {1};
  return at(s, k, "：") ? Separator{std::string_view("：").size()} : Separator{};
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
  if (const Separator separator = separator_at(s, k); separator.size > 0) {
    // A scope in code (token::kind), a comparison (token == x).
    if ((at(s, k, "::") && !at(s, k, "::=")) || at(s, k, "==")) return r;
    const std::size_t v = skip_blanks(s, k + separator.size);
    // An arrow names a value in a hash when its key is quoted ('password' =>
    // …), a Ruby symbol (:password => …) or its value a quoted text
    // (password => '…'); "token => token.trim()" is a function of code.
    if (separator.arrow && name_quote == NameQuote::None && !opens_quote(s, v) && !(i > 0 && s[i - 1] == ':')) {
      return r;
    }
    // The shell's own PWD and OLDPWD hold the working folder.
    if ((run == "PWD" || run == "OLDPWD") && v < s.size() && s[v] == '/') return r;
    const ValueContext context{.kind = kind,
                               .name_quote = name_quote,
                               .glued = v == k + separator.size,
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
  // What the command being read takes as a password option.
  bool mysql_command = false;
  PasswordOption password_option;
  ShellQuoting quoting(s);
  std::size_t i = 0;
  while (i < s.size()) {
    if (ends_command(s, i) && !quoting.hidden(i)) {
      mysql_command = false;
      password_option = {};
    }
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
    if (auto next = mysql_password(s, i, r, mysql_command, cuts)) {
      i = *next;
      continue;
    }
    if (auto next = password_option.letter ? option_password(s, i, r, password_option, cuts) : std::nullopt) {
      password_option = {};
      i = *next;
      continue;
    }
    if (auto next = user_password(s, i, r, cuts)) {
      i = *next;
      continue;
    }
    if (auto next = smb_user_password(s, i, r, cuts)) {
      i = *next;
      continue;
    }
    if (mysql_word(run)) mysql_command = true;
    if (const PasswordOption option = password_option_of(run); option.letter && program_word(s, i, r)) {
      password_option = option;
    }
    // The user of a URL ("https://x-access-token:…@host"): the address's own pass masked its password.
    SecretName kind = i >= 3 && at(s, i - 3, "://") ? SecretName::None : secret_name(run);
    if (kind == SecretName::None && spaced_key_name(s, i, run)) kind = SecretName::Value;
    if (kind == SecretName::None && i > 0 && (s[i - 1] == '?' || s[i - 1] == '&') && r < s.size() && s[r] == '=' &&
        query_secret_name(run)) {
      kind = SecretName::Value;
    }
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

// ---- words that announce a credential

// How far before a "password" word a .netrc keyword may stand.
constexpr std::size_t kNetrcWindow = 512;

// A whole word of letters at `i` equal to `word` (lower case) in any letter case.
bool word_at(std::string_view s, std::size_t i, std::string_view word) {
  // After an escaped line break of a JSON text ("\\npassword") a word begins too.
  const bool escape_before = i >= 2 && s[i - 2] == '\\';
  if (i > 0 && (alnum(s[i - 1]) || s[i - 1] == '_') && !escape_before) return false;
  if (!folded_starts_with(s.substr(i), word)) return false;
  const std::size_t e = i + word.size();
  return e >= s.size() || !(alnum(s[e]) || s[e] == '_');
}

// Where a credential that follows a word ends: white space, a quote, an
// escape of a JSON text, or the punctuation that closes a phrase.
bool credential_end(char c) { return word_end(c) || c == ',' || c == ';' || c == ')'; }

// The value after the word that ends at `e`: one or more blanks, then a
// quoted text or a run up to a credential's end. Nothing when no value follows
// on the line.
std::optional<std::pair<std::size_t, std::size_t>> value_after_word(std::string_view s, std::size_t e) {
  if (e >= s.size() || !blank(s[e])) return std::nullopt;
  const std::size_t v = skip_blanks(s, e);
  if (opens_quote(s, v)) {
    const Quoted q = quoted_at(s, v);
    if (q.end == q.begin) return std::nullopt;
    return std::make_pair(q.begin, q.end);
  }
  std::size_t end = v;
  while (end < s.size() && !credential_end(s[end])) ++end;
  if (end == v) return std::nullopt;
  return std::make_pair(v, end);
}

// A .netrc's password ("machine h login u password secret", on one line or
// several): the word after "password" when "machine", "default" or "login"
// stood shortly before it, so prose about a password stays.
void netrc_password_cuts(std::string_view s, Cuts& cuts) {
  std::optional<std::size_t> keyword;  // where the last netrc keyword ended
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!alpha(s[i])) continue;
    for (std::string_view word : {"machine", "default", "login"}) {
      if (word_at(s, i, word)) keyword = i + word.size();
    }
    if (!word_at(s, i, "password") || !keyword || i - *keyword > kNetrcWindow) continue;
    if (auto value = value_after_word(s, i + 8)) {
      cuts.add(value->first, value->second);
      i = value->second;
    }
  }
}

// A bearer token wherever the text writes one ("Bearer abc…", whatever its
// length), not only on an Authorization line.
void bearer_cuts(std::string_view s, Cuts& cuts) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((s[i] != 'b' && s[i] != 'B') || !word_at(s, i, "bearer")) continue;
    if (auto value = value_after_word(s, i + 6)) {
      cuts.add(value->first, value->second);
      i = value->second;
    }
  }
}

// A line of PostgreSQL's password file, host:port:database:user:password
// (":" and "\" escaped with "\"): what follows the fourth ":" when the port is
// a number or "*" and the other fields are there. A password may hold blanks,
// so it runs to the closing quote when a quote opened the entry, else to the
// line's end.
void pgpass_cuts(std::string_view s, Cuts& cuts) {
  auto word_char = [&](std::size_t k) { return !space(s[k]) && !quote(s[k]) && s[k] != '<' && s[k] != '>'; };
  std::size_t i = 0;
  while (i < s.size()) {
    if (!word_char(i)) {
      ++i;
      continue;
    }
    // One word; "\:" and "\\" are the file's escapes, no field's end.
    std::array<std::size_t, 4> colons{};
    std::size_t found = 0;
    std::size_t r = i;
    while (r < s.size() && word_char(r)) {
      if (s[r] == '\\' && r + 1 < s.size() && (s[r + 1] == ':' || s[r + 1] == '\\')) {
        r += 2;
        continue;
      }
      if (s[r] == ':' && found < colons.size()) colons[found++] = r;
      ++r;
    }
    if (found == colons.size()) {
      const std::string_view port = s.substr(colons[0] + 1, colons[1] - colons[0] - 1);
      const bool fields = colons[0] > i && colons[2] > colons[1] + 1 && colons[3] > colons[2] + 1;
      const bool port_ok =
          port == "*" || (!port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), digit));
      if (fields && port_ok) {
        const char opener = i > 0 && quote(s[i - 1]) ? s[i - 1] : '\0';
        std::size_t end = r;
        while (end < s.size() && !line_end(s[end]) && !(opener && s[end] == opener)) ++end;
        // The escape of a closing \" inside a JSON text, and trailing blanks.
        if (opener && end > r && s[end - 1] == '\\') --end;
        while (end > r && blank(s[end - 1])) --end;
        cuts.add(colons[3] + 1, end);
        r = std::max(r, end);
      }
    }
    i = r;
  }
}

bool token_char(char c) { return alnum(c) || c == '_' || c == '-'; }

// Tokens whose prefix names them, whatever their length: payment keys
// (rk_live_, sk_test_, …), Slack's xox?-, Google's OAuth ya29. and a
// Telegram bot's 123456789:AA…
void vendor_token_cuts(std::string_view s, Cuts& cuts) {
  // Besides the payment and Slack keys: GitLab's tokens (glpat-, the deploy,
  // runner and trigger tokens), GitHub's, Hugging Face's, AWS key ids, Google
  // API keys, PyPI's publish tokens, Slack's app tokens and a few hosting and
  // shop platforms' access tokens.
  static constexpr std::array<std::string_view, 37> kPrefixes = {
      "rk_live_", "rk_test_", "sk_live_", "sk_test_", "pk_live_", "pk_test_", "xoxa-",   "xoxb-",
      "xoxp-",    "xoxr-",    "xoxe-",    "xoxs-",    "xapp-",    "glpat-",   "gldt-",   "glptt-",
      "glrt-",    "glcbt-",   "glimt-",   "glsoat-",  "glft-",    "gloas-",   "ghp_",    "gho_",
      "ghs_",     "ghu_",     "ghr_",     "github_pat_", "hf_",   "AKIA",     "AIza",
      "pypi-",    "dop_v1_",  "shpat_",   "shpss_",   "sq0atp-",  "sq0csp-"};
  std::size_t i = 0;
  while (i < s.size()) {
    if (!token_char(s[i])) {
      // A bot's token: six digits or more, ":" and "AA"; the number stays.
      if (s[i] == ':' && at(s, i + 1, "AA")) {
        std::size_t d = i;
        while (d > 0 && i - d < 13 && digit(s[d - 1])) --d;
        if (i - d >= 6 && i - d <= 12 && (d == 0 || !digit(s[d - 1]))) {
          std::size_t e = i + 1;
          while (e < s.size() && token_char(s[e])) ++e;
          cuts.add(i + 1, e);
          i = e;
          continue;
        }
      }
      ++i;
      continue;
    }
    std::size_t r = i;
    while (r < s.size() && token_char(s[r])) ++r;
    const std::string_view run = s.substr(i, r - i);
    if (run == "ya29" && r + 1 < s.size() && s[r] == '.' && (token_char(s[r + 1]) || s[r + 1] == '.')) {
      while (r < s.size() && (token_char(s[r]) || s[r] == '.')) ++r;
      cuts.add(i, r);
    } else if (std::any_of(kPrefixes.begin(), kPrefixes.end(),
                           [&](std::string_view p) { return run.size() > p.size() && run.starts_with(p); })) {
      cuts.add(i, r);
    }
    i = r;
  }
}

// A JSON Web Token (and its encrypted five-part kin), whatever the length of
// its parts: a header that begins "eyJ" (base64 of '{"'), a dot, a payload,
// and what more dot-joined parts follow; the signature may be short or empty.
void jwt_cuts(std::string_view s, Cuts& cuts) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (!token_char(s[i])) {
      ++i;
      continue;
    }
    std::size_t r = i;
    while (r < s.size() && token_char(s[r])) ++r;
    if (at(s, i, "eyJ") && r + 1 < s.size() && s[r] == '.' && token_char(s[r + 1])) {
      std::size_t e = r + 1;
      while (e < s.size() && token_char(s[e])) ++e;
      // The signature: a dot, then its run, which may be empty.
      if (e < s.size() && s[e] == '.') {
        ++e;
        while (e < s.size() && (token_char(s[e]) || (s[e] == '.' && e + 1 < s.size() && token_char(s[e + 1])))) ++e;
      }
      cuts.add(i, e);
      r = e;
    }
    i = r;
  }
}

// A webhook's address holds its secret in the path: Slack's
// hooks.slack.com/services/T…/B…/<secret>, Discord's /api/webhooks/<id>/<token>,
// Feishu's /bot/v2/hook/<id>, Mattermost's /hooks/<id>, Teams' /webhookb2/….
// On a host whose name begins with "hooks." everything after the path's
// first folder goes; elsewhere everything after a folder named hook(s),
// webhook(s) or webhookb2. The query's key=, token= and the like are the named
// values' rule. Also without a scheme (hooks.slack.com/…).
void webhook_cuts(std::string_view s, Cuts& cuts) {
  auto path_end = [&](std::size_t k) {
    while (k < s.size() && !word_end(s[k]) && s[k] != '?' && s[k] != '#') ++k;
    return k;
  };
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t host = std::string_view::npos;
    if (at(s, i, "://")) {
      host = i + 3;
    } else if ((s[i] == 'h' || s[i] == 'H') && folded_starts_with(s.substr(i), "hooks.") &&
               (i == 0 || !(name_char(s[i - 1]) || s[i - 1] == '/'))) {
      host = i;
    }
    if (host == std::string_view::npos) {
      ++i;
      continue;
    }
    std::size_t slash = host;
    while (slash < s.size() && !ends_authority(s[slash])) ++slash;
    const std::size_t end = path_end(slash);
    if (slash >= s.size() || s[slash] != '/') {
      i = std::max(i + 1, end);
      continue;
    }
    const bool hooks_host = folded_starts_with(s.substr(host), "hooks.");
    // The path's folders, one at a time.
    std::size_t k = slash;
    std::size_t first = 0;
    while (k < end) {
      const std::size_t b = k + 1;
      std::size_t e = b;
      while (e < end && s[e] != '/') ++e;
      std::string folder(s.substr(b, e - b));
      std::transform(folder.begin(), folder.end(), folder.begin(), lower);
      ++first;
      const bool marker = hooks_host ? first == 1
                                     : folder == "hook" || folder == "hooks" || folder == "webhook" ||
                                           folder == "webhooks" || folder == "webhookb2";
      if (marker && e + 1 < end) {
        cuts.add(e + 1, end);
        break;
      }
      k = e;
    }
    i = std::max(i + 1, end);
  }
}

// A redirection of the shell written as one word: a descriptor number or
// "&", the operator, and its target when glued on ("2>/dev/null", ">>log",
// "2>&1", "&>out", "<<EOF"). `alone` tells that the word is the operator
// only, so its target is the next word.
bool redirection_word(std::string_view w, bool& alone) {
  std::size_t k = 0;
  while (k < w.size() && digit(w[k])) ++k;
  if (k == 0 && at(w, 0, "&>")) k = 1;
  if (k >= w.size() || (w[k] != '>' && w[k] != '<')) return false;
  ++k;
  while (k < w.size() && k < 4 && (w[k] == '>' || w[k] == '<' || w[k] == '&' || w[k] == '|')) ++k;
  alone = k == w.size();
  return true;
}

// htpasswd's password given on its line (-b, also in a group: -bc, -nbB),
// read by its place as htpasswd reads it: the options first (-C and -r take
// the rest of their word, -bC10, else the next word, -bC 10), then the file
// (not with -n), the user and the password. Redirections ("2>/dev/null",
// "> out") are the shell's, wherever they stand. Read to the command's end,
// once per htpasswd; the words are the shell's, so a quoted or escaped blank
// or ";" (f\ \(1\), "my file") is part of one.
void htpasswd_cuts(std::string_view s, Cuts& cuts) {
  static constexpr std::string_view kWord = "htpasswd";
  static constexpr std::string_view kValueOptions = "Cr";
  ShellQuoting quoting(s);
  for (std::size_t h = s.find(kWord); h != std::string_view::npos; h = s.find(kWord, h + 1)) {
    if (h > 0 && (name_char(s[h - 1]) && s[h - 1] != '/')) continue;
    std::size_t k = h + kWord.size();
    if (k < s.size() && !blank(s[k])) continue;
    // A command written inside a quoted text (bash -c "htpasswd …") ends with
    // that text, and there only a backslash hides a blank or a ";".
    const auto around = quoting.stretch(h);
    const std::size_t limit = around ? around->second : s.size();
    auto seen = [&](std::size_t e) { return around ? !quoting.escaped(e) : !quoting.hidden(e); };
    auto command_end = [&](std::size_t e) { return e >= limit || (ends_command(s, e) && seen(e)); };
    bool batch = false, no_file = false, options = true;
    std::size_t skip = 0;  // words that are an option's value or a redirection's target
    std::vector<std::pair<std::size_t, std::size_t>> places;  // file, user, password
    while (!command_end(k)) {
      if (blank(s[k])) {
        ++k;
        continue;
      }
      std::pair<std::size_t, std::size_t> word;
      std::size_t next = 0;
      const bool quoted = opens_quote(s, k);
      if (quoted) {
        const Quoted q = quoted_at(s, k);
        word = {q.begin, std::min(q.end, limit)};
        next = std::min(q.next, limit);
      } else {
        std::size_t e = k;
        while (!command_end(e) && !(space(s[e]) && seen(e))) ++e;
        word = {k, e};
        next = e;
      }
      k = std::max(next, k + 1);
      const std::string_view text = s.substr(word.first, word.second - word.first);
      bool alone = false;
      if (skip > 0) {
        --skip;
      } else if (!quoted && redirection_word(text, alone)) {
        skip = alone ? 1 : 0;
      } else if (options && !quoted && text.size() > 1 && text[0] == '-') {
        const std::string_view flags = text.substr(1);
        for (std::size_t f = 0; f < flags.size(); ++f) {
          if (flags[f] == 'b') batch = true;
          if (flags[f] == 'n') no_file = true;
          if (kValueOptions.find(flags[f]) != std::string_view::npos) {
            if (f + 1 == flags.size()) ++skip;
            break;
          }
        }
      } else {
        options = false;
        places.push_back(word);
      }
    }
    const std::size_t password = no_file ? 1 : 2;
    if (batch && places.size() > password) cuts.add(places[password].first, places[password].second);
    h = std::max(h, k > 0 ? k - 1 : 0);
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
  for (auto pass : {private_key_cuts, url_password_cuts, named_value_cuts, bare_password_cuts, aws_secret_cuts,
                    netrc_password_cuts, bearer_cuts, pgpass_cuts, vendor_token_cuts, jwt_cuts, webhook_cuts,
                    htpasswd_cuts}) {
    Cuts cuts;
    pass(out, cuts);
    if (!cuts.empty()) out = cuts.apply(out);
  }
  return out;
}

}  // namespace kavio
