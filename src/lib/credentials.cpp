// Credentials found by where they stand rather than by how they look: a value
// named as a secret is masked whatever its shape, since a short password, a
// letter-only token or a key with "+" and "/" in it slips past every rule that
// goes by look. Each pass is one forward scan that never steps back further
// than a bounded window or the quoted word it stands in, and reads each word
// it masks once (lib/shell_word.hpp), so a long text of near-misses costs
// what a short one does per byte; no pattern engine, whose backtracking can
// turn quadratic.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/redact.hpp"
#include "lib/shell_word.hpp"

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

// Stretches of a text to replace by "***", in any order; stretches that
// overlap become one.
class Cuts {
 public:
  void add(std::size_t begin, std::size_t end) {
    if (begin >= end) return;
    sorted_ = sorted_ && (list_.empty() || list_.back().first <= begin);
    list_.emplace_back(begin, end);
  }
  std::string apply(std::string_view s) {
    if (!sorted_) std::stable_sort(list_.begin(), list_.end());
    std::string out;
    out.reserve(s.size());
    std::size_t copied = 0;
    for (const auto& [begin, end] : list_) {
      if (end <= copied) continue;
      if (begin < copied) {
        // Overlapping the stretch before: it reaches further.
        copied = end;
        continue;
      }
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
  bool sorted_ = true;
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
  // rsync's daemon: host::module.
  return dot || s.substr(i, e - i) == "localhost" || at(s, e, "::");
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

// In one word, "user:password@host" without a scheme (a proxy setting, a
// connection string, rsync's user:password@host::module): the first ":" and
// the last "@" before a host.
std::optional<std::pair<std::size_t, std::size_t>> bare_password(std::string_view word) {
  const std::size_t colon = word.find(':');
  if (colon == std::string_view::npos || word.find("://") != std::string_view::npos) return std::nullopt;
  std::size_t sign = std::string_view::npos;
  for (std::size_t k = colon + 1; k < word.size(); ++k) {
    if (word[k] == '@' && host_follows(word, k + 1)) sign = k;
  }
  if (sign == std::string_view::npos) return std::nullopt;
  std::size_t u = colon;
  while (u > 0 && user_char(word[u - 1])) --u;
  std::string user(word.substr(u, colon - u));
  std::transform(user.begin(), user.end(), user.begin(), lower);
  // "mailto:bob@…" and npm's "npm:pkg@1.2.3" name no password.
  if (user.empty() || user == "mailto" || user == "npm") return std::nullopt;
  return std::make_pair(colon, sign);
}

// Whether the written word from `i` (to its first blank) holds what the
// shell's quoting may hide a user:password@host in: a quote or a backslash,
// and a ":" before it or among the quoted part.
bool quoted_bare_password(std::string_view s, std::size_t i) {
  bool quoting = false, colon = false;
  for (; i < s.size() && !space(s[i]); ++i) {
    quoting = quoting || s[i] == '\'' || s[i] == '"' || s[i] == '\\';
    colon = colon || s[i] == ':';
  }
  return quoting && colon;
}

// "user:password@host" in each word: as written, and as the shell makes a
// quoted word (bob:'x y'@host, "bob:x"@host).
void bare_password_cuts(std::string_view s, Cuts& cuts) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (word_end(s[i])) {
      ++i;
      continue;
    }
    std::size_t r = i;
    while (r < s.size() && !word_end(s[r])) ++r;
    if (const auto found = bare_password(s.substr(i, r - i))) cuts.add(i + found->first + 1, i + found->second);
    i = r;
  }
  for (i = 0; i < s.size();) {
    if (space(s[i]) || (i > 0 && !space(s[i - 1])) || !quoted_bare_password(s, i)) {
      ++i;
      continue;
    }
    const ShellWord word = read_shell_word(s, i);
    if (const auto found = bare_password(word.text)) {
      const auto [begin, end] = shell_word_span(word, found->first + 1, found->second);
      cuts.add(begin, end);
    }
    i = std::max(word.end, i + 1);
  }
}

// ---- the shell's quoting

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
      else escapes_next = open_escapes_ && c == '\\' && !escaped_;
    } else {
      escapes_next = c == '\\' && !escaped_;
    }
    escaped_ = escapes_next;
    ++at_;
    arrive();
  }
  // A quote that the shell sees opens a stretch when its closing quote stands
  // on the same line: inside "…" and $'…' a backslash escapes the next
  // character, inside '…' nothing does. A quote found to have none marks its
  // line, so the next quotes of that kind on it look no further.
  void arrive() {
    if (at_ >= s_.size() || open_ != npos || escaped_) return;
    const char q = s_[at_];
    if (q != '\'' && q != '"') return;
    const bool escapes = q == '"' || (at_ > 0 && s_[at_ - 1] == '$');
    std::size_t& unclosed = q == '"' ? double_unclosed_ : escapes ? ansi_unclosed_ : single_unclosed_;
    if (at_ < unclosed) return;
    std::size_t k = at_ + 1;
    while (k < s_.size() && s_[k] != q && !line_end(s_[k])) {
      const bool escape = escapes && s_[k] == '\\' && k + 1 < s_.size() && !line_end(s_[k + 1]);
      k += escape ? 2 : 1;
    }
    if (k < s_.size() && s_[k] == q) {
      open_ = at_;
      close_ = k;
      open_escapes_ = escapes;
    } else {
      unclosed = k;
    }
  }

  std::string_view s_;
  std::size_t at_ = 0;
  std::size_t open_ = npos, close_ = npos;  // the stretch at_ stands in
  bool open_escapes_ = false;               // a backslash escapes inside it ("…", $'…')
  bool escaped_ = false;                    // a backslash before at_ escapes it
  std::size_t single_unclosed_ = 0, double_unclosed_ = 0, ansi_unclosed_ = 0;  // no closing quote before these
};

// ---- values named as secrets

enum class SecretName {
  None,
  Value,          // a token, a password: one word unless quoted or on a header line
  Line,           // a cookie header: the rest of the line, whatever the separator
  Authorization,  // the rest of the line, a leading scheme word ("Basic") kept
  Values,         // several of them (tokens, passwords): a list or an object of them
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
  // client-certificate-data beside it; oauthsignature: OAuth 1.0's signed
  // request (oauth_signature).
  static constexpr std::array<std::string_view, 17> kSecretEnds = {
      "password",   "passwd",     "pwd",        "passphrase",      "secret", "token", "apikey",
      "accesskey",  "secretkey",  "privatekey", "accountkey",      "accesssignature", "pass",
      "key",        "keydata",    "certificatedata", "oauthsignature"};
  // .pgpass names the password file, whose lines have a rule of their own.
  if (folded_ends_with(run, "pgpass", at)) return SecretName::None;
  for (auto end : kSecretEnds) {
    if (folded_ends_with(run, end, at)) return SecretName::Value;
  }
  // The registry credentials of .npmrc ("_auth") and of container tools
  // ("auth"), and any name ending in auth as a word of its own: redis-cli's
  // REDISCLI_AUTH, BASIC_AUTH=user:password, basicAuth; OAUTH and author are
  // other words.
  if (folded_ends_with(run, "auth", at)) {
    if (at == 0 || !alpha(run[at - 1]) || (run[at] == 'A' && run[at - 1] >= 'a' && run[at - 1] <= 'z')) {
      return SecretName::Value;
    }
  }
  // Plural names hold secrets only as a list or an object ("tokens": […]);
  // max_tokens and secrets: 3 are counts. A bare "keys" names a schema's keys.
  static constexpr std::array<std::string_view, 8> kPluralEnds = {
      "passwords", "passwds", "passphrases", "secrets", "tokens", "apikeys", "secretkeys", "privatekeys"};
  for (auto end : kPluralEnds) {
    if (folded_ends_with(run, end, at)) return SecretName::Values;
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
// counter, not a recursion; strings in plain quotes are skipped, and so are
// those of a JSON text written inside another one (\"…\"). Unclosed: the
// text's end.
std::size_t bracket_end(std::string_view s, std::size_t v) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = v; i < s.size(); ++i) {
    const char c = s[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (escaped_quote_at(s, i)) {
      i = escaped_quoted_end(s, i + 2) + 1;  // on the closing \" 's quote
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

bool literal(std::string_view value) {
  return value == "true" || value == "false" || value == "null" || value == "None" || value == "nil" || value == "~";
}

enum class NameQuote { None, Plain, Escaped };

// Where the credentials of an Authorization value in [begin, end) begin:
// after a leading scheme word ("Basic", "Bearer", "token") and its blanks,
// else at `begin`. Only a scheme's name counts as one: a credential of one
// word followed by other text goes whole.
std::size_t credentials_begin(std::string_view s, std::size_t begin, std::size_t end) {
  static constexpr std::array<std::string_view, 10> kSchemes = {
      "basic", "bearer", "digest", "token", "negotiate", "ntlm", "oauth", "apikey", "dpop", "hoba"};
  std::size_t word = begin;
  while (word < end && alnum(s[word])) ++word;
  const std::string_view scheme = s.substr(begin, word - begin);
  const bool known = std::any_of(kSchemes.begin(), kSchemes.end(), [&](std::string_view name) {
    return scheme.size() == name.size() && folded_starts_with(scheme, name);
  });
  return known && word < end && blank(s[word]) ? skip_blanks(s, word) : begin;
}

// Whether the scheme word at `begin` is one whose credentials are auth-params
// (name=value, name="…"), some of them secret: Digest, OAuth 1.0, AWS's
// signature.
bool auth_params_scheme(std::string_view s, std::size_t begin) {
  static constexpr std::array<std::string_view, 3> kSchemes = {"digest", "oauth", "aws4-hmac-sha256"};
  std::size_t word = begin;
  while (word < s.size() && (alnum(s[word]) || s[word] == '-')) ++word;
  const std::string_view scheme = s.substr(begin, word - begin);
  return word < s.size() && blank(s[word]) && std::any_of(kSchemes.begin(), kSchemes.end(), [&](std::string_view name) {
           return scheme.size() == name.size() && folded_starts_with(scheme, name);
         });
}

// Masks [begin, end), keeping a leading scheme word followed by the credentials.
void mask_after_scheme(std::string_view s, std::size_t begin, std::size_t end, Cuts& cuts) {
  cuts.add(credentials_begin(s, begin, end), end);
}

// Where the scan goes on after a quoted text: past its closing quote, or at
// the line's end when it was left open there.
std::size_t after_quoted(std::string_view s, const Quoted& q) {
  return q.end < s.size() && line_end(s[q.end]) ? q.end : q.next;
}

// ---- values on the lines below their name

// Past the line break at `k` (CRLF as one); `k` when none stands there.
std::size_t after_line_break(std::string_view s, std::size_t k) {
  if (at(s, k, "\r\n")) return k + 2;
  return k < s.size() && line_end(s[k]) ? k + 1 : k;
}

std::size_t line_end_from(std::string_view s, std::size_t k) {
  while (k < s.size() && !line_end(s[k])) ++k;
  return k;
}

// The blanks that indent the line holding `k`. Asked once per line at most
// (for a name whose value begins below it), so the step back stays linear.
std::size_t line_indent(std::string_view s, std::size_t k) {
  while (k > 0 && !line_end(s[k - 1])) --k;
  return skip_blanks(s, k) - k;
}

// JSON's white space between a member's name, its colon and its value, line
// breaks included; in a JSON text written inside another one (\"name\") its
// escapes \n, \r and \t stand for them.
std::size_t skip_json_space(std::string_view s, std::size_t k, bool escaped) {
  while (k < s.size()) {
    if (space(s[k])) {
      ++k;
    } else if (escaped && s[k] == '\\' && (at(s, k + 1, "n") || at(s, k + 1, "r") || at(s, k + 1, "t"))) {
      k += 2;
    } else {
      break;
    }
  }
  return k;
}

// A YAML block scalar's header at `v`: "|" or ">", up to two indicators of
// chomping and indentation (|-, >+, |2-), then a comment or nothing to the
// line's end.
struct BlockHeader {
  std::size_t line_end;  // where the header's line ends
  bool indentation;      // an indentation indicator is given
};
std::optional<BlockHeader> yaml_block_header(std::string_view s, std::size_t v) {
  if (v >= s.size() || (s[v] != '|' && s[v] != '>')) return std::nullopt;
  std::size_t k = v + 1;
  bool indentation = false;
  for (int n = 0; n < 2 && k < s.size() && (s[k] == '+' || s[k] == '-' || (s[k] >= '1' && s[k] <= '9')); ++n) {
    indentation = indentation || digit(s[k]);
    ++k;
  }
  const std::size_t after = skip_blanks(s, k);
  if (after < s.size() && !line_end(s[after]) && !(s[after] == '#' && after > k)) return std::nullopt;
  return BlockHeader{line_end_from(s, after), indentation};
}

// Whether the line s[q, e) can be a plain YAML value's: no comment, no item
// of a list, no member of a mapping ("name: x", "name:").
bool plain_yaml_line(std::string_view s, std::size_t q, std::size_t e) {
  if (s[q] == '#' || (s[q] == '-' && (q + 1 == e || blank(s[q + 1])))) return false;
  for (std::size_t k = q; k < e; ++k) {
    if (s[k] == ':' && (k + 1 == e || blank(s[k + 1]))) return false;
  }
  return true;
}

// How the lines below a key that hold its value are told.
enum class Below {
  Plain,     // a plain value: lines indented deeper than the key's, each read as such
  Block,     // a block scalar: lines indented as deep as its first line
  Indented,  // a block scalar with an indentation indicator: lines deeper than the key's
};

// The lines below a key, from the line end at `k`, that hold its value
// (`indent` the key line's), blank lines among them. [first, end): from the
// first such line's text to the end of the last that holds any; empty when
// none does.
std::pair<std::size_t, std::size_t> yaml_lines_below(std::string_view s, std::size_t k, std::size_t indent,
                                                     Below how) {
  std::size_t first = std::string_view::npos, end = k;
  std::size_t deep = indent + 1;  // the least indentation of a line of the value
  for (std::size_t p = k; p < s.size() && line_end(s[p]);) {
    const std::size_t line = after_line_break(s, p);
    const std::size_t q = skip_blanks(s, line);
    const std::size_t e = line_end_from(s, q);
    if (q < e) {
      if (q - line < deep || (how == Below::Plain && !plain_yaml_line(s, q, e))) break;
      if (first == std::string_view::npos) {
        first = q;
        if (how == Below::Block) deep = q - line;
      }
      end = e;
    }
    p = e;
  }
  return first == std::string_view::npos ? std::make_pair(k, k) : std::make_pair(first, end);
}

// A YAML value below its key (`indent` the key line's): a block scalar whose
// header stands at `v` (password: | and the lines below), its text masked and
// the header kept. Where the scan goes on; nothing when no header is there.
std::optional<std::size_t> yaml_block_value(std::string_view s, std::size_t v, std::size_t indent, Cuts& cuts) {
  const auto header = yaml_block_header(s, v);
  if (!header) return std::nullopt;
  const auto [first, end] =
      yaml_lines_below(s, header->line_end, indent, header->indentation ? Below::Indented : Below::Block);
  cuts.add(first, end);
  return end;
}

// A value on the line below its key, the line at `k` ending the key's
// (password: and the value indented below it): a quoted text, or a plain
// value over its lines. A mapping, a list or a comment there is no value of
// the key's own.
std::size_t yaml_value_below(std::string_view s, std::size_t k, std::size_t indent, Cuts& cuts) {
  // The first line below that holds anything: a quoted value there may hold ": ".
  std::size_t line = after_line_break(s, k);
  std::size_t q = skip_blanks(s, line);
  while (q < s.size() && line_end(s[q])) {
    line = after_line_break(s, q);
    q = skip_blanks(s, line);
  }
  if (q >= s.size() || q - line <= indent) return k;
  if (opens_quote(s, q)) {
    const Quoted quoted = quoted_at(s, q);
    cuts.add(quoted.begin, quoted.end);
    return after_quoted(s, quoted);
  }
  const auto [first, end] = yaml_lines_below(s, k, indent, Below::Plain);
  if (!literal(s.substr(first, end - first))) cuts.add(first, end);
  return end;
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

// Where a value read as a shell word ends besides a blank: JSON's or a
// sentence's punctuation right after a closing quote (a quoted member of a
// list or an object, "PGPASSWORD=x",), and the next member of a connection
// string. A value in a URL's query also ends at the next parameter.
bool after_closing_quote(std::string_view s, std::size_t k) {
  if (k == 0 || (s[k - 1] != '"' && s[k - 1] != '\'')) return false;
  const char c = s[k];
  return c == ',' || c == '}' || c == ']' || c == ')' || c == ';';
}
bool value_word_end(std::string_view s, std::size_t k) { return after_closing_quote(s, k) || connection_member_at(s, k); }
bool query_value_end(std::string_view s, std::size_t k) { return s[k] == '&' || value_word_end(s, k); }

// Whether a shell word's quoted or escaped piece begins at `k` ('…', "…",
// `…`, $'…', $"…", \x): glued to an option's letter, it is the option's value.
bool opens_piece(std::string_view s, std::size_t k) {
  if (k >= s.size()) return false;
  if (quote(s[k]) || at(s, k, "$'") || at(s, k, "$\"")) return true;
  return s[k] == '\\' && k + 1 < s.size() && !line_end(s[k + 1]);
}

// Where one of the shell's operators stands, which no option takes as its
// value: a redirection, a here-string, a pipe, a list's separator.
bool operator_at(std::string_view s, std::size_t k) {
  const char c = s[k];
  return c == '<' || c == '>' || c == '|' || c == '&' || c == ';' || c == '(' || c == ')';
}

// The password options programs take. Elsewhere the same letter is a port, a
// flag or a user name, so each is read only on its own program's command, by
// its place: the word after it or glued on, once. Those of programs that read
// their options as getopt does are found in a group of short options too
// (-xw secret, -kS), after letters that are flags.
struct PasswordOption {
  enum Form : std::uint8_t {
    Next,       // the next word, the letter alone: redis-cli -a secret, openssl enc -k secret
    Either,     // the next word or glued on: ldapsearch -w secret, -wsecret
    Glued,      // glued on only, the letter alone asks for it: 7z -psecret
    UserColon,  // user:password, the next word or glued on: curl -U bob:secret
    Cookie,     // the next word or glued on when it holds a "=": curl -b sid=x (else a file's name)
    Stdin,      // no value: the password comes on standard input (sudo -S)
  };
  std::string_view program;
  char letter = 0;
  Form form = Next;
  std::string_view long_name = {};  // the same option spelt long (sudo --stdin)
};

// sshpass's -p, a registry login's -p (docker, podman, helm … login),
// redis-cli's -a, the LDAP clients' -w, the MongoDB shells' and tools' -p,
// sqlcmd's -P, 7-Zip's -p, zip's and unzip's -P, openssl enc's -k,
// ssh-keygen's -N (the new passphrase) and -P (the old one), curl's proxy
// user -U and cookies -b, and the options that read the password from
// standard input: sudo's -S and --stdin, passwd's --stdin.
constexpr std::array<PasswordOption, 35> kPasswordOptions = {{
    {"sshpass", 'p', PasswordOption::Either},    {"login", 'p', PasswordOption::Either},
    {"redis-cli", 'a', PasswordOption::Next},    {"ldapsearch", 'w', PasswordOption::Either},
    {"ldapmodify", 'w', PasswordOption::Either}, {"ldapadd", 'w', PasswordOption::Either},
    {"ldapdelete", 'w', PasswordOption::Either}, {"ldapwhoami", 'w', PasswordOption::Either},
    {"ldappasswd", 'w', PasswordOption::Either}, {"ldapcompare", 'w', PasswordOption::Either},
    {"ldapmodrdn", 'w', PasswordOption::Either}, {"ldapexop", 'w', PasswordOption::Either},
    {"mongo", 'p', PasswordOption::Either},      {"mongosh", 'p', PasswordOption::Either},
    {"mongodump", 'p', PasswordOption::Either},  {"mongorestore", 'p', PasswordOption::Either},
    {"mongoexport", 'p', PasswordOption::Either}, {"mongoimport", 'p', PasswordOption::Either},
    {"mongostat", 'p', PasswordOption::Either},  {"mongotop", 'p', PasswordOption::Either},
    {"mongofiles", 'p', PasswordOption::Either}, {"sqlcmd", 'P', PasswordOption::Either},
    {"7z", 'p', PasswordOption::Glued},          {"7za", 'p', PasswordOption::Glued},
    {"7zr", 'p', PasswordOption::Glued},         {"7zz", 'p', PasswordOption::Glued},
    {"curl", 'U', PasswordOption::UserColon},    {"curl", 'b', PasswordOption::Cookie},
    {"zip", 'P', PasswordOption::Either},        {"unzip", 'P', PasswordOption::Either},
    {"openssl", 'k', PasswordOption::Next},      {"ssh-keygen", 'N', PasswordOption::Either},
    {"ssh-keygen", 'P', PasswordOption::Either}, {"sudo", 'S', PasswordOption::Stdin, "--stdin"},
    {"passwd", 0, PasswordOption::Stdin, "--stdin"},
}};

// Every short option that takes a value, of programs whose groups of short
// options hold more of them than their password options (curl -ou x is -o
// with the value "u"); for the others, their password options' letters.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kValueLetters = {{
    {"curl", "AbcCdDeEFHKmoPQrtTuUwxXyYz"},
    {"sudo", "CDgpRrtTUu"},
}};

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

bool program_with_password_option(std::string_view run) {
  return std::any_of(kPasswordOptions.begin(), kPasswordOptions.end(),
                     [&](const PasswordOption& o) { return o.program == run; });
}

bool mysql_word(std::string_view run) { return folded_starts_with(run, "mysql") || folded_starts_with(run, "mariadb"); }

// An option that says the secret comes on standard input: --password-stdin,
// --token-stdin and the like.
bool stdin_secret_option(std::string_view run) {
  std::size_t stdin_at = 0;
  return run.starts_with("-") && folded_ends_with(run, "stdin", stdin_at) &&
         secret_name(run.substr(0, stdin_at)) != SecretName::None;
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
// "::=", ":::=", "?="), an append of the shell or make ("+="), or the arrow
// of a PHP, Perl or Ruby hash ("=>"). Its size is 0 when none stands there.
struct Separator {
  std::size_t size = 0;
  bool arrow = false;
};
Separator separator_at(std::string_view s, std::size_t k) {
  if (k >= s.size()) return {};
  for (std::string_view assignment : {":::=", "::=", ":=", "?=", "+="}) {
    if (at(s, k, assignment)) return {assignment.size()};
  }
  if (at(s, k, "=>")) return {2, true};
  if (s[k] == ':' || s[k] == '=') return {1};
  return at(s, k, "：") ? Separator{std::string_view("：").size()} : Separator{};
}

// A colon alone at `k`, as JSON and YAML put it between a name and its
// value: no assignment (:=, ::=) and no scope (::).
bool lone_colon(std::string_view s, std::size_t k) {
  return at(s, k, ":") && !at(s, k, "::") && !at(s, k, ":=");
}

// A value as the shell makes its word: the word that holds it, and the byte
// of the word's text where the value begins.
struct ValueWord {
  ShellWord word;
  std::size_t from = 0;
};

// Values named as secrets, and the passwords that options and a command's
// layout announce, in one forward scan of the text. A value that stands
// where the shell reads words (an assignment, an option's argument, a
// here-string) is read as the shell makes that word, every quoting joined,
// and masked whole as written.
class NamedValueScan {
 public:
  NamedValueScan(std::string_view s, Cuts& cuts) : s_(s), cuts_(cuts), quoting_(s) {}

  void run() {
    const std::string_view s = s_;
    std::size_t i = 0;
    while (i < s.size()) {
      if (ends_command(s, i) && !quoting_.hidden(i)) end_command(i);
      if (const std::size_t chinese = chinese_secret_name(s, i)) {
        i = named_value(i, i + chinese, SecretName::Value);
        continue;
      }
      if (!name_char(s[i])) {
        i = at(s, i, "<<<") ? here_string(i) : i + 1;
        continue;
      }
      std::size_t r = i;
      while (r < s.size() && name_char(s[r])) ++r;
      i = word(i, r);
    }
  }

 private:
  // The run s[i, r) of name characters; returns where the scan goes on.
  std::size_t word(std::size_t i, std::size_t r) {
    const std::string_view s = s_;
    const std::string_view run = s.substr(i, r - i);
    for (auto reader : {&NamedValueScan::joined_option, &NamedValueScan::mysql_password,
                        &NamedValueScan::option_password, &NamedValueScan::user_password,
                        &NamedValueScan::smb_user_password, &NamedValueScan::redis_auth}) {
      if (auto next = (this->*reader)(i, r)) return std::max(*next, r);
    }
    if (mysql_word(run)) mysql_command_ = true;
    if (program_with_password_option(run) && program_word(s, i, r)) {
      program_ = run;
      used_options_ = 0;
    }
    if ((run == "echo" || run == "printf") && program_word(s, i, r)) echo_args_ = shell_blanks_end(s, r);
    if (stdin_secret_option(run)) take_stdin_secret();
    // The user of a URL ("https://x-access-token:…@host"): the address's own pass masked its password.
    SecretName kind = i >= 3 && at(s, i - 3, "://") ? SecretName::None : secret_name(run);
    if (kind == SecretName::None && spaced_key_name(s, i, run)) kind = SecretName::Value;
    if (kind == SecretName::None && i > 0 && (s[i - 1] == '?' || s[i - 1] == '&') && r < s.size() && s[r] == '=' &&
        query_secret_name(run)) {
      kind = SecretName::Value;
    }
    return kind == SecretName::None ? r : named_value(i, r, kind);
  }

  // A ";", "|", "&&", a line's end: the next command takes no password
  // option, stdin or echo of this one, except that an echo piped on feeds it.
  void end_command(std::size_t k) {
    const std::string_view s = s_;
    const bool pipe = s[k] == '|' && !at(s, k + 1, "|") && !(k > 0 && s[k - 1] == '|');
    piped_echo_.reset();
    if (pipe && echo_args_ && *echo_args_ < k) {
      std::size_t e = k;
      while (e > *echo_args_ && blank(s[e - 1])) --e;
      piped_echo_ = std::make_pair(*echo_args_, e);
    }
    echo_args_.reset();
    mysql_command_ = false;
    program_ = {};
    stdin_secret_ = false;
  }

  // The command reads a secret on standard input: what a here-string gives
  // it, and what an echo before the pipe printed.
  void take_stdin_secret() {
    stdin_secret_ = true;
    if (piped_echo_) cuts_.add(piped_echo_->first, piped_echo_->second);
    piped_echo_.reset();
  }

  std::size_t here_string(std::size_t k) {
    const std::string_view s = s_;
    const std::size_t v = shell_blanks_end(s, k + 3);
    if (!stdin_secret_ || quoting_.hidden(k) || v >= s.size() || space(s[v])) return k + 3;
    return std::max(cut(word_at(k, v)), k + 3);
  }

  // The shell word at `v` of the name (or option, or operator) at `name`:
  // read inside the quoted text around the name when `v` lies in it (the
  // command of bash -c "PGPASSWORD=x psql", a JSON member), or as the whole
  // of that text when an option begins it ('--password=x y'): a command line
  // never begins with an option.
  ValueWord word_at(std::size_t name, std::size_t v, bool query = false) {
    const std::string_view s = s_;
    const auto ends = query ? query_value_end : value_word_end;
    if (const auto around = quoting_.stretch(name); around && v < around->second) {
      if (around->first + 1 == name && s[name] == '-') {
        ShellWord whole = read_shell_word(s, around->first, {.ends = ends});
        const std::size_t from = shell_word_text_at(whole, v);
        return {std::move(whole), from};
      }
      return {read_shell_word(s, v, {.limit = around->second, .enclosing = s[around->first], .ends = ends}), 0};
    }
    return {read_shell_word(s, v, {.ends = ends}), 0};
  }

  // Masks the value (unless it is true, false, null and the like); returns
  // where the scan goes on.
  std::size_t cut(const ValueWord& value) {
    if (!literal(std::string_view(value.word.text).substr(value.from))) {
      const auto [begin, end] = shell_word_span(value.word, value.from);
      cuts_.add(begin, end);
    }
    return value.word.end;
  }

  // Masks what follows the first `separator` of the value (user:password,
  // user%password), the user kept; nothing when the value holds none.
  std::optional<std::size_t> cut_after(const ValueWord& value, char separator) {
    const std::size_t at = value.word.text.find(separator, value.from);
    if (at == std::string::npos) return std::nullopt;
    return cut({value.word, at + 1});
  }

  // The next word after the option that ends at `r`, when one stands there
  // that can be its value: not another option, not an operator.
  std::optional<std::size_t> argument_after(std::size_t r) const {
    const std::string_view s = s_;
    bool apart = false;
    const std::size_t v = shell_blanks_end(s, r, &apart);
    if (!apart || v >= s.size() || line_end(s[v]) || s[v] == '-' || operator_at(s, v)) return std::nullopt;
    return v;
  }

  // A long option whose name the shell joins from pieces (--pass"word"=x,
  // --to'ken' x, --pass\word=x, "--pass"word=x): the word read as the shell
  // makes it, its name matched as written out, then its value taken as any
  // option's, after "=" or as the next word. An option written as one run
  // (also one quoted whole, '--password' x) is the named values' to read.
  std::optional<std::size_t> joined_option(std::size_t i, std::size_t r) {
    const std::string_view s = s_;
    const bool quote_before = i > 0 && (s[i - 1] == '"' || s[i - 1] == '\'');
    if (!at(s, i, "--") || (i > 0 && !space(s[i - 1]) && !quote_before) || (!quote_before && !opens_piece(s, r))) {
      return std::nullopt;
    }
    // Where the written word begins: at the option, or at the quote that
    // opens a piece ending inside the name; else the text around it, a
    // command inside a quoted text, ends it.
    std::size_t b = i;
    ShellWordPlace place{.ends = value_word_end};
    if (const auto around = quoting_.stretch(i); around && around->first + 1 == i) {
      b = around->first - (around->first > 0 && s[around->first - 1] == '$' ? 1 : 0);
    } else if (around) {
      place.limit = around->second;
      place.enclosing = s[around->first];
    }
    if ((b == i && !opens_piece(s, r)) || (b > 0 && !space(s[b - 1]))) return std::nullopt;
    const ShellWord word = read_shell_word(s, b, place);
    const std::size_t sign = word.text.find('=');
    const std::string_view name = std::string_view(word.text).substr(0, sign);
    // A long option's name, longer than the run written as one: a short
    // option's quoted value (-p'x') is no part of its name.
    if (name.size() <= r - i || !name.starts_with("--") || !std::all_of(name.begin(), name.end(), name_char)) {
      return std::nullopt;
    }
    if (stdin_secret_option(name)) {
      take_stdin_secret();
      return word.end;
    }
    if (secret_name(name) != SecretName::Value) return std::nullopt;
    if (sign != std::string::npos) return cut({word, sign + 1});
    if (const auto v = argument_after(word.end)) return cut(word_at(i, *v));
    take_stdin_secret();
    return word.end;
  }

  // redis-cli's AUTH command and its arguments: a password, or a user and a
  // password (both go: a server before Redis 6 takes no user, and which of
  // the words is the password depends on it).
  std::optional<std::size_t> redis_auth(std::size_t i, std::size_t r) {
    const std::string_view s = s_;
    if (program_ != "redis-cli" || r - i != 4 || !folded_starts_with(s.substr(i), "auth") || i == 0 ||
        !blank(s[i - 1])) {
      return std::nullopt;
    }
    const auto v = argument_after(r);
    if (!v) return std::nullopt;
    const std::size_t end = cut(word_at(i, *v));
    if (const auto w = argument_after(end)) return cut(word_at(i, *w));
    return end;
  }

  // Whether the short option `letter` takes a value on the command being read.
  bool takes_value(char letter) const {
    for (const auto& [program, letters] : kValueLetters) {
      if (program == program_) return letters.find(letter) != std::string_view::npos;
    }
    return std::any_of(kPasswordOptions.begin(), kPasswordOptions.end(), [&](const PasswordOption& o) {
      return o.program == program_ && o.letter == letter && o.form != PasswordOption::Stdin;
    });
  }

  // Where the option's letter stands in the run of a short option: 1 when it
  // leads (-p, -psecret); with `group`, also after other letters, as getopt
  // reads a group (-kS, -xw, -sku): flags, up to one that takes a value,
  // which takes the rest of the run.
  std::optional<std::size_t> option_letter(std::string_view run, char letter, bool group) const {
    if (letter == 0 || run.size() < 2 || run[0] != '-') return std::nullopt;
    if (run[1] == letter) return 1;
    for (std::size_t k = 1; group && k + 1 < run.size(); ++k) {
      if (!alpha(run[k]) || takes_value(run[k])) break;
      if (run[k + 1] == letter) return k + 1;
    }
    return std::nullopt;
  }

  // mysql's password glued to its option: -p'…', -p"…", -p$'…' anywhere,
  // -psecret on a mysql command (elsewhere -p is a port, a parents flag, …).
  std::optional<std::size_t> mysql_password(std::size_t i, std::size_t r) {
    const std::string_view s = s_;
    const std::string_view run = s.substr(i, r - i);
    if (!run.starts_with("-p") || run.starts_with("-p-")) return std::nullopt;
    const bool quoted = r < s.size() && (quote(s[r]) || at(s, r, "$'") || at(s, r, "$\""));
    if (run.size() == 2 && quoted) return cut(word_at(i, r));
    if (run.size() == 2 || !mysql_command_) return std::nullopt;
    return cut(word_at(i, i + 2));
  }

  // The password option of the program whose command is being read, at the
  // run s[i, r) when the run is its letter. A letter without a value (one
  // that asks for the password, one followed by another option) reads nothing.
  std::optional<std::size_t> option_password(std::size_t i, std::size_t r) {
    const std::string_view s = s_;
    const std::string_view run = s.substr(i, r - i);
    if (program_.empty() || run.size() < 2 || run[0] != '-') return std::nullopt;
    for (std::size_t n = 0; n < kPasswordOptions.size(); ++n) {
      const PasswordOption& option = kPasswordOptions[n];
      if (option.program != program_ || (used_options_ >> n & 1U) != 0) continue;
      if (!option.long_name.empty() && run == option.long_name) {
        used_options_ |= std::uint64_t{1} << n;
        take_stdin_secret();
        return r;
      }
      const bool group = option.form != PasswordOption::Next && option.form != PasswordOption::Glued;
      const auto letter = option_letter(run, option.letter, group);
      if (!letter) continue;
      auto value = [&](std::size_t v) -> std::optional<std::size_t> {
        used_options_ |= std::uint64_t{1} << n;
        const ValueWord word = word_at(i, v);
        if (option.form == PasswordOption::UserColon) return cut_after(word, ':').value_or(word.word.end);
        if (option.form == PasswordOption::Cookie && word.word.text.find('=') == std::string::npos) {
          return word.word.end;
        }
        return cut(word);
      };
      if (option.form == PasswordOption::Stdin) {
        used_options_ |= std::uint64_t{1} << n;
        take_stdin_secret();
        return r;
      }
      // The rest of the run is the value (-wsecret, -xwsecret), else the next word.
      if (*letter + 1 < run.size() || opens_piece(s, r)) {
        if (option.form == PasswordOption::Next) return std::nullopt;
        return value(i + *letter + 1);
      }
      if (option.form == PasswordOption::Glued) return std::nullopt;
      if (const auto v = argument_after(r)) return value(*v);
      return std::nullopt;
    }
    return std::nullopt;
  }

  // A user and password given together: as curl (and wget, and many a
  // client) take them, -u user:pw, -uuser:pw, --user user:pw, --user=user:pw
  // and curl's --proxy-user, the letter also in a group of flags (-sku
  // user:pw, -kuuser:pw); as Samba's clients do, -U user%pw and --username
  // the same way. The user stays; a value without the separator names only a
  // user.
  std::optional<std::size_t> user_and_password(std::size_t i, std::size_t r, char letter,
                                               std::initializer_list<std::string_view> long_names, char separator) {
    const std::string_view s = s_;
    const std::string_view run = s.substr(i, r - i);
    std::optional<std::size_t> v;
    bool grouped = false;  // glued to a group of flags: -Duser.home=/a:b is a property, no user
    if (const auto p = option_letter(run, letter, true)) {
      if (*p + 1 < run.size()) {
        if (run[*p + 1] != '-') v = i + *p + 1;
        grouped = *p > 1;
      } else {
        v = opens_piece(s, r) ? std::optional(r) : argument_after(r);
      }
    } else if (std::find(long_names.begin(), long_names.end(), run) != long_names.end()) {
      v = at(s, r, "=") ? std::optional(r + 1) : argument_after(r);
    }
    // Read as a shell word only when the separator is written in it: a user
    // alone is read once, by the scan, however its quotes run on.
    std::size_t k = v.value_or(s.size());
    while (k < s.size() && !space(s[k]) && s[k] != separator && !(grouped && s[k] == '=')) ++k;
    if (k >= s.size() || s[k] != separator) return std::nullopt;
    return cut_after(word_at(i, *v), separator);
  }
  std::optional<std::size_t> user_password(std::size_t i, std::size_t r) {
    return user_and_password(i, r, 'u', {"--user", "--proxy-user"}, ':');
  }
  std::optional<std::size_t> smb_user_password(std::size_t i, std::size_t r) {
    return user_and_password(i, r, 'U', {"--user", "--username"}, '%');
  }

  // The value starting at `v` after the name at `name` and its separator;
  // returns where the scan goes on.
  std::size_t separated_value(std::size_t name, std::size_t v, const ValueContext& c) {
    const std::string_view s = s_;
    if (v >= s.size() || line_end(s[v])) return v;
    // A private key's armour ("key: -----BEGIN … PRIVATE KEY-----"): its body
    // is the private key rule's, and the markers stay readable.
    if (at(s, v, "-----BEGIN ")) return v;
    if (c.kind == SecretName::Values) {
      // A list or an object of them ("tokens": ["…"]); a plural name before
      // anything else (a count) names no secret.
      if (s[v] != '[' && s[v] != '{') return v;
      const std::size_t e = bracket_end(s, v);
      cuts_.add(v, e);
      return e;
    }
    // An assignment or an option of the shell's words (PGPASSWORD=…,
    // --password=…, a query's member): the rest of the word, however quoted.
    if (c.kind == SecretName::Value && c.name_quote == NameQuote::None && c.glued && !escaped_quote_at(s, v) &&
        s[v] != '{' && s[v] != '[') {
      return cut(word_at(name, v, c.query));
    }
    if (opens_quote(s, v)) {
      const Quoted q = quoted_at(s, v);
      if (c.kind == SecretName::Authorization) mask_after_scheme(s, q.begin, q.end, cuts_);
      else cuts_.add(q.begin, q.end);
      return q.next;
    }
    if (s[v] == '{' || s[v] == '[') {
      const std::size_t e = bracket_end(s, v);
      cuts_.add(v, e);
      return e;
    }
    std::size_t e = v;
    if (c.kind != SecretName::Value || c.name_quote == NameQuote::None) {
      // A header line, a YAML or INI value: the rest of the line, or up to the
      // quote that closes the argument or the JSON text around it. An apostrophe
      // ends it only when one opened that argument.
      auto closes = [&](std::size_t k) {
        return s[k] == '"' || s[k] == '`' || escaped_quote_at(s, k) || (s[k] == '\'' && c.opener == '\'');
      };
      // The quoted parts of an Authorization value are its own: a quoted
      // credential after the scheme (Bearer "…") and, after a scheme of
      // auth-params, their quoted values (Digest … response="…", OAuth …
      // oauth_signature="…"). Each closes on its line; a quote that does not
      // closes the argument around the value (the "=" of base64 before it).
      const std::size_t credentials =
          c.kind == SecretName::Authorization ? credentials_begin(s, v, s.size()) : std::string_view::npos;
      const bool params = credentials != std::string_view::npos && auth_params_scheme(s, v);
      auto quoted_part = [&](std::size_t k) -> std::optional<std::size_t> {
        const bool placed = k == credentials || (params && k > credentials && s[k - 1] == '=');
        if (!placed || (s[k] != '"' && !escaped_quote_at(s, k))) return std::nullopt;
        const Quoted q = quoted_at(s, k);
        if (q.end >= s.size() || line_end(s[q.end])) return std::nullopt;
        return q.next;
      };
      while (e < s.size() && !line_end(s[e])) {
        if (const auto next = quoted_part(e)) {
          e = *next;
          continue;
        }
        if (closes(e)) break;
        ++e;
      }
      while (e > v && blank(s[e - 1])) --e;
    } else {
      // A member of a JSON object or a Python dict, unquoted: up to white
      // space, a quote or the next member. The scan stops there rather than
      // at the word's end, so that a text of many members in one word is read once.
      while (e < s.size() && !space(s[e]) && !quote(s[e]) && !escaped_quote_at(s, e) && s[e] != ',' && s[e] != '}' &&
             s[e] != ']' && !connection_member_at(s, e)) {
        ++e;
      }
    }
    if (literal(s.substr(v, e - v))) return e;
    if (c.kind == SecretName::Authorization) mask_after_scheme(s, v, e, cuts_);
    else cuts_.add(v, e);
    return e;
  }

  // A YAML value below the name at `i`, `v` past its colon and the blanks
  // after it: a block scalar (password: | and its lines), or a value on the
  // lines below a bare colon (password:, then the value indented). A JSON
  // member's value on the next line (quoted, a list or an object) is left to
  // the caller. Where the scan goes on; nothing when no such value is there.
  std::optional<std::size_t> value_below(std::size_t i, std::size_t v, NameQuote name_quote, SecretName kind) {
    const std::string_view s = s_;
    if (name_quote == NameQuote::Escaped || kind == SecretName::Values) return std::nullopt;
    // The key's line: its quote, when quoted, stands before the name.
    const std::size_t key = name_quote == NameQuote::Plain ? i - 1 : i;
    if (yaml_block_header(s, v)) return yaml_block_value(s, v, line_indent(s, key), cuts_);
    std::size_t k = v;
    if (v < s.size() && s[v] == '#' && blank(s[v - 1])) {
      // A comment after the colon, the value below it; the comment goes too.
      k = line_end_from(s, v);
      cuts_.add(v, k);
    }
    if (k >= s.size() || !line_end(s[k])) return std::nullopt;
    if (name_quote == NameQuote::Plain && k == v) {
      // A quoted name is JSON's as much as YAML's: a value below it is read
      // as a member's (up to a comma or a bracket), a mapping there stays.
      const std::size_t below = skip_json_space(s, v, false);
      if (below >= s.size() || opens_quote(s, below) || s[below] == '[' || s[below] == '{' ||
          plain_yaml_line(s, below, line_end_from(s, below))) {
        return std::nullopt;
      }
      return v;
    }
    return yaml_value_below(s, k, line_indent(s, key), cuts_);
  }

  // The value named by the name s[i, r) of the given kind: masks it, if any,
  // and returns where the scan goes on (r when the name stands alone).
  std::size_t named_value(std::size_t i, std::size_t r, SecretName kind) {
    const std::string_view s = s_;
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
    std::size_t k = skip_blanks(s, j);
    // A JSON member broken across lines: its colon on a line below the name.
    if (name_quote != NameQuote::None) {
      const std::size_t across = skip_json_space(s, j, name_quote == NameQuote::Escaped);
      if (lone_colon(s, across)) k = across;
    }
    if (const Separator separator = separator_at(s, k); separator.size > 0) {
      // A scope in code (token::kind), a comparison (token == x).
      if ((at(s, k, "::") && separator.size == 1) || at(s, k, "==")) return r;
      std::size_t v = skip_blanks(s, k + separator.size);
      if (lone_colon(s, k)) {
        if (const auto next = value_below(i, v, name_quote, kind)) return *next;
        // A JSON member's value on a line below its colon.
        const std::size_t below = skip_json_space(s, v, name_quote == NameQuote::Escaped);
        if (name_quote != NameQuote::None && below > v) v = below;
      }
      // An arrow names a value in a hash when its key is quoted ('password' =>
      // …), a Ruby symbol (:password => …) or its value a quoted text
      // (password => '…'); "token => token.trim()" is a function of code.
      if (separator.arrow && name_quote == NameQuote::None && !opens_quote(s, v) && !(i > 0 && s[i - 1] == ':')) {
        return r;
      }
      // The shell's own PWD and OLDPWD hold the working folder.
      if ((run == "PWD" || run == "OLDPWD") && v < s.size() && s[v] == '/') return r;
      // The quote that opens the argument around the name: before it
      // (-H 'Cookie: …'), or where the argument begins, earlier in the word
      // ('--header=Authorization: …', -H'Accept: x, Authorization: …'); not
      // an apostrophe of prose (it's).
      char opener = i > 0 && quote(s[i - 1]) ? s[i - 1] : '\0';
      if (const auto around = quoting_.stretch(i); !opener && around && v < around->second) {
        const std::size_t q = around->first;
        const bool argument =
            q == 0 || space(s[q - 1]) || s[q - 1] == '=' || (q >= 2 && s[q - 2] == '-' && alpha(s[q - 1]));
        if (argument) opener = s[q];
      }
      const ValueContext context{.kind = kind,
                                 .name_quote = name_quote,
                                 .glued = v == k + separator.size,
                                 .opener = opener,
                                 .query = i > 0 && (s[i - 1] == '?' || s[i - 1] == '&')};
      return separated_value(i, v, context);
    }
    if (kind == SecretName::Values) return r;
    if (!run.starts_with("-")) {
      // A quoted value after a blank: a server's directive (proxy_set_header
      // X-Api-Key "…"), prose quoting the token it names.
      const std::size_t v = skip_blanks(s, j);
      if (name_quote != NameQuote::None || v == j || !opens_quote(s, v)) return r;
      return quoted_value(s, v, cuts_);
    }
    if (name_quote != NameQuote::None) {
      const std::size_t v = skip_blanks(s, j);
      // The same as a JSON list of arguments ("--password", "abc").
      if (v < s.size() && s[v] == ',') {
        const std::size_t w = skip_blanks(s, v + 1);
        return opens_quote(s, w) ? quoted_value(s, w, cuts_) : r;
      }
      // A quoted option name, a shell word of its own ('--password' 'abc').
      if (name_quote == NameQuote::Plain && i > 0 && s[i - 1] == s[r]) {
        if (const auto value = argument_after(r + 1)) return cut(word_at(i, *value));
      }
      return r;
    }
    // An option with its value as the next argument: --token abc; without
    // one (--with-token, and a here-string later), the secret comes on
    // standard input.
    if (const auto v = argument_after(r)) return cut(word_at(i, *v));
    if (kind == SecretName::Value) take_stdin_secret();
    return r;
  }

  std::string_view s_;
  Cuts& cuts_;
  ShellQuoting quoting_;
  // What the command being read takes as a password.
  bool mysql_command_ = false;
  std::string_view program_;         // a program of kPasswordOptions
  std::uint64_t used_options_ = 0;   // its options already read, by their place in kPasswordOptions
  bool stdin_secret_ = false;        // it reads a secret on standard input
  std::optional<std::size_t> echo_args_;                            // an echo's or printf's arguments begin here
  std::optional<std::pair<std::size_t, std::size_t>> piped_echo_;  // those of the echo piped into this command
};

void named_value_cuts(std::string_view s, Cuts& cuts) { NamedValueScan(s, cuts).run(); }

// ---- XML elements named as secrets

// An XML name at `i` (a prefix "ns:" allowed): where it ends.
std::size_t xml_name_end(std::string_view s, std::size_t i) {
  while (i < s.size() && (name_char(s[i]) || s[i] == ':')) ++i;
  return i;
}

// The name without its namespace prefix (ns:password).
std::string_view local_name(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The attributes of a start tag, s[i, close): whether a key or name
// attribute names a secret (<add key="Password" value="…"/>, <entry
// name="api_token" value="…"/>), and the value attribute's text.
struct TagAttributes {
  bool secret_named = false;
  std::optional<std::pair<std::size_t, std::size_t>> value;
};
TagAttributes tag_attributes(std::string_view s, std::size_t i, std::size_t close) {
  TagAttributes out;
  while (i < close) {
    if (!name_char(s[i])) {
      ++i;
      continue;
    }
    const std::size_t name_end = xml_name_end(s, i);
    const std::string_view name = local_name(s.substr(i, name_end - i));
    std::size_t k = skip_blanks(s, name_end);
    if (k >= close || s[k] != '=') {
      i = name_end;
      continue;
    }
    k = skip_blanks(s, k + 1);
    if (k >= close || (s[k] != '"' && s[k] != '\'')) {
      i = k;
      continue;
    }
    const std::size_t quote_end = s.substr(k + 1, close - k - 1).find(s[k]);
    const std::size_t text_end = quote_end == std::string_view::npos ? close : k + 1 + quote_end;
    const std::string_view text = s.substr(k + 1, text_end - k - 1);
    if ((name == "key" || name == "name") && secret_name(text) != SecretName::None) out.secret_named = true;
    if (name == "value") out.value = std::make_pair(k + 1, text_end);
    i = text_end + 1;
  }
  return out;
}

// The text of an element named as a secret (<password>x</password>,
// <db:apiToken>…</db:apiToken>, <secret><![CDATA[x]]></secret>) when its end
// tag comes next, of the value attribute of an element whose key or name
// attribute names one, and the <string> or <data> after a property list's
// <key> that names one (<key>password</key><string>x</string>). A <key>
// element itself holds a name (any letter case: a storage listing's <Key>).
void xml_element_cuts(std::string_view s, Cuts& cuts) {
  bool secret_key = false;  // the last <key> named a secret
  bool cdata_closes = true;  // a "]]>" may still follow
  std::size_t i = s.find('<');
  while (i != std::string_view::npos) {
    const std::size_t name_end = xml_name_end(s, i + 1);
    const std::string_view name = s.substr(i + 1, name_end - i - 1);
    if (name.empty() || !alpha(name[0])) {
      i = s.find('<', i + 1);
      continue;
    }
    std::size_t close = name_end;
    while (close < s.size() && s[close] != '>' && s[close] != '<') ++close;
    if (close >= s.size() || s[close] == '<') {
      i = close < s.size() ? close : std::string_view::npos;
      continue;
    }
    const TagAttributes attributes = tag_attributes(s, name_end, close);
    if (attributes.secret_named && attributes.value) cuts.add(attributes.value->first, attributes.value->second);
    const std::size_t body = close + 1;
    const std::size_t next = s.find('<', body);
    if (s[close - 1] == '/' || next == std::string_view::npos) {
      i = next;
      continue;
    }
    // The element's own text, when its end tag follows it.
    auto ends_here = [&](std::size_t k) {
      return at(s, k, "</") && at(s, k + 2, name) &&
             (at(s, k + 2 + name.size(), ">") || (k + 2 + name.size() < s.size() && blank(s[k + 2 + name.size()])));
    };
    const std::string_view local = local_name(name);
    const bool plist_value = secret_key && (local == "string" || local == "data");
    // A property list's <key> and a storage listing's <Key> hold names.
    if (local.size() == 3 && folded_starts_with(local, "key")) {
      secret_key = ends_here(next) && secret_name(s.substr(body, next - body)) != SecretName::None;
      i = next;
      continue;
    }
    secret_key = false;
    const SecretName kind = secret_name(local);
    if (!plist_value && (kind == SecretName::None || kind == SecretName::Values)) {
      i = next;
      continue;
    }
    if (at(s, next, "<![CDATA[") && cdata_closes) {
      const std::size_t content = next + 9;
      const std::size_t e = s.find("]]>", content);
      if (e == std::string_view::npos) {
        cdata_closes = false;
        i = s.find('<', content);
        continue;
      }
      if (ends_here(e + 3)) cuts.add(content, e);
      i = s.find('<', e + 3);
      continue;
    }
    std::size_t b = body, e = next;
    while (b < e && space(s[b])) ++b;
    while (e > b && space(s[e - 1])) --e;
    if (ends_here(next)) cuts.add(b, e);
    i = next;
  }
}

// ---- AWS secret keys

// An AWS access key id: "AKIA" (a user's key) or "ASIA" (temporary
// credentials) and 16 capital letters and digits.
bool aws_key_id(std::string_view run, std::string_view prefix) {
  return run.size() == 20 && run.starts_with(prefix) &&
         std::all_of(run.begin(), run.end(), [](char c) { return digit(c) || (c >= 'A' && c <= 'Z'); });
}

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
    const bool key_id = aws_key_id(run, "AKIA") || aws_key_id(run, "ASIA");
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

// The auth-params that carry a secret after a scheme that signs or hashes
// its credentials, wherever the text writes them (a header logged without
// its name, an answer to a challenge): Digest's response, OAuth's
// oauth_signature, AWS's Signature, and any param named as a secret
// (oauth_token). The params run as name=value or name="…", apart by commas
// or blanks, up to the first word that is none.
void auth_param_cuts(std::string_view s, Cuts& cuts) {
  auto param_char = [](char c) { return alnum(c) || c == '_' || c == '-'; };
  auto secret_param = [](std::string_view name) {
    std::size_t at = 0;
    return secret_name(name) == SecretName::Value ||
           (name.size() == 8 && folded_starts_with(name, "response")) || folded_ends_with(name, "signature", at) ||
           (name.size() == 3 && folded_starts_with(name, "sig"));
  };
  std::size_t i = 0;
  while (i < s.size()) {
    if (!alpha(s[i]) || (i > 0 && name_char(s[i - 1]))) {
      ++i;
      continue;
    }
    std::size_t r = i;
    while (r < s.size() && (alnum(s[r]) || s[r] == '-')) ++r;
    const bool scheme = auth_params_scheme(s, i);
    std::size_t k = r;
    while (scheme) {
      k = skip_blanks(s, k);
      std::size_t p = k;
      while (p < s.size() && param_char(s[p])) ++p;
      const std::string_view name = s.substr(k, p - k);
      p = skip_blanks(s, p);
      if (name.empty() || p >= s.size() || s[p] != '=') break;
      p = skip_blanks(s, p + 1);
      std::size_t begin = p, end = p, next = p;
      if (p < s.size() && (s[p] == '"' || escaped_quote_at(s, p))) {
        const Quoted q = quoted_at(s, p);
        begin = q.begin;
        end = q.end;
        next = after_quoted(s, q);
      } else {
        while (end < s.size() && !space(s[end]) && s[end] != ',' && !quote(s[end]) && s[end] != '\\') ++end;
        next = end;
      }
      if (secret_param(name)) cuts.add(begin, end);
      k = skip_blanks(s, next);
      if (k < s.size() && s[k] == ',') ++k;
      else if (k == next) break;  // neither a comma nor a blank: the params end
    }
    i = std::max(k, r);
  }
}

// A database user's password in SQL: IDENTIFIED BY 'x' (CREATE USER, ALTER
// USER, GRANT), also IDENTIFIED WITH plugin BY 'x' and MySQL's old BY
// PASSWORD '*hash'. A quoted value in any letter case; an unquoted one, as
// Oracle takes it, only after the words in capitals, so that prose ("the file
// identified by its hash") stays.
void sql_identified_cuts(std::string_view s, Cuts& cuts) {
  auto skip_spaces = [&](std::size_t k) {
    while (k < s.size() && space(s[k])) ++k;
    return k;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((s[i] != 'i' && s[i] != 'I') || !word_at(s, i, "identified")) continue;
    const bool capitals = at(s, i, "IDENTIFIED");
    std::size_t k = skip_spaces(i + 10);
    if (word_at(s, k, "with")) {
      k = skip_spaces(k + 4);
      while (k < s.size() && (name_char(s[k]) || quote(s[k]))) ++k;  // the plugin's name
      k = skip_spaces(k);
    }
    if (!word_at(s, k, "by")) continue;
    k = skip_spaces(k + 2);
    if (word_at(s, k, "password")) k = skip_spaces(k + 8);
    if (opens_quote(s, k)) {
      const Quoted q = quoted_at(s, k);
      cuts.add(q.begin, q.end);
      i = q.next - 1;
    } else if (capitals) {
      std::size_t e = k;
      while (e < s.size() && !credential_end(s[e])) ++e;
      cuts.add(k, e);
      i = std::max(i, e);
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
// Telegram bot's 123456789:AA…; and an AWS key id of temporary credentials
// (ASIA…) by its whole shape, since "ASIA" begins words too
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
    if (aws_key_id(run, "ASIA")) {
      cuts.add(i, r);
    } else if (run == "ya29" && r + 1 < s.size() && s[r] == '.' && (token_char(s[r + 1]) || s[r + 1] == '.')) {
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
      if (const std::size_t next = shell_blanks_end(s, k); next != k) {
        k = next;
        continue;
      }
      const ShellWord word = read_shell_word(
          s, k, {.limit = limit, .enclosing = around ? s[around->first] : '\0', .ends = ends_command});
      k = std::max(word.end, k + 1);
      const std::string_view text = word.text;
      const bool quoted = word.quoted;
      if (text.empty() && !quoted) continue;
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
        places.push_back(shell_word_span(word, 0));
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
  for (auto pass : {private_key_cuts, xml_element_cuts, url_password_cuts, named_value_cuts, bare_password_cuts,
                    aws_secret_cuts, netrc_password_cuts, bearer_cuts, auth_param_cuts, sql_identified_cuts,
                    pgpass_cuts, vendor_token_cuts, jwt_cuts, webhook_cuts, htpasswd_cuts}) {
    Cuts cuts;
    pass(out, cuts);
    if (!cuts.empty()) out = cuts.apply(out);
  }
  return out;
}

}  // namespace kavio
