#pragma once
// Masking credentials in texts that leave the process's memory: log lines,
// progress lines, error reports. One rule for every caller, so that a key that
// is masked in one place is masked everywhere.
//
// Three ways a key is found: by its look (a well-known key prefix, or a long
// run of letters and digits mixed, the shape of API keys and tokens), by the
// name the text gives it (a password member, an x-api-key header, a URL's
// password), and by its value, for the keys the caller knows (a device key, a
// provider's key). The look- and name-based rules also mask some harmless
// values (digests, ids, a "token: 5"); that is the price of never letting a
// key through. Nothing here promises to find a key of unusual shape that
// neither the text nor the caller names.
#include <string>
#include <string_view>
#include <vector>

namespace kavio {

// A token (letters, digits, "_" and "-") that looks like a credential: a
// well-known key prefix (sk-, ghp_/ghs_/…, AKIA, …) on 16 characters or more,
// or 28 characters or more mixing letters and digits.
bool is_key_like(std::string_view token);

// Every key-like token of the text replaced by "***".
std::string mask_key_tokens(std::string_view text);

// Credentials written out in a text, whatever their look:
// - a URL's user information: "scheme://user:password@host" keeps the user
//   ("scheme://user:***@host"); a user part alone, often a token, becomes
//   "scheme://***@host"; "user:password@host" without a scheme the same
//   (also rsync's user:password@host::module). The password runs to the last
//   "@" before the host, so one holding "@", "/", "#" or ":" goes whole;
// - a value named as a secret, whatever its shape: headers (Authorization and
//   Proxy-Authorization, keeping a leading scheme word: "Basic ***", its
//   quoted parts with it: Bearer "…", Digest's username="…", response="…";
//   x-api-key, api-key; Cookie and Set-Cookie) and any name ending in
//   password, passwd, pwd, pass, passphrase, secret, token or key (api_key,
//   ENCRYPTION_KEY, consumer_key), oauth_signature, a kubeconfig's
//   client-key-data and client-certificate-data, or in auth as a word of its
//   own (registry credentials, REDISCLI_AUTH, BASIC_AUTH), in any spelling
//   (GITHUB_TOKEN, apiKey, PGPASSWORD, DB_PASS, db-password2), as a header
//   line, a curl -H argument, a JSON member (also escaped inside another
//   JSON text, and with line breaks, CRLF too, on either side of its colon),
//   YAML (also the value on the lines below the name: a block scalar,
//   "password: |" or ">-" and its indented lines, masked with the header
//   kept; a value indented below a bare "password:"), TOML, INI, an
//   environment assignment or append (+=), an assignment of make or Go (:=,
//   ::=, :::=, ?=, +=), a PHP, Perl or Ruby
//   hash ('password' => 'x'; an arrow between bare words is code), an XML
//   element (<password>x</password>, its CDATA too; a key or name attribute
//   naming a secret masks the value attribute beside it; a property list's
//   <key>password</key> masks the <string> after it), or a
//   command option (--token=x, --pass x, openssl's -passin pass:x), its name
//   read as the shell joins it (--pass"word"=x, --to'ken' x, --pass\word=x);
//   mysql's -p'…' and -psecret on a mysql command. A name must
//   end in the secret word: max_tokens, token_count and password_file stay,
//   as do true, false and null. The plural names (tokens, passwords,
//   secrets, api_keys) mask a list or an object ("tokens": ["x"]), never a
//   count ("tokens": 5);
// - wherever the shell reads the words that carry a credential (an
//   assignment, an option and its argument, a quoted option name, -u
//   user:password, a here-string), each word is read as the shell makes it:
//   '…', "…", $'…' with its escapes, $"…", a backslash before any character
//   (a blank too), the pieces written next to each other joined, and a
//   backslash before a line's end gone before the words are split (an option
//   that ends its line so takes the next line's first word). Short options
//   run together are read as getopt reads them: the letter that takes a
//   value takes the rest of the run or the next word (curl -sku
//   user:password, ldapsearch -xw x, sudo -kS). The whole word is masked as
//   written, and nothing after it: a closing quote and the words that follow
//   stay (--password="ab"'cd' and PGPASSWORD=ab\ cd become --password=***
//   and PGPASSWORD=***; a header inside a quoted argument ends at its
//   closing quote: '--header=Authorization: Basic ***' next); a value of one
//   quoted piece keeps its quotes (-p$'***', '--password' '***', curl -u
//   "bob":'***'). A command written inside a quoted text (bash -c "…", a
//   JSON member) is read as its own line, to that text's end;
// - the body of a PEM private key and of a PGP secret key block (to the text's
//   end when its END line is cut off), and 40 characters of base64 next to an
//   AWS key id or secret name;
// - credentials that a word or a layout announces: a .netrc's password (after
//   "password" when "machine", "default" or "login" stood shortly before),
//   the password options of sshpass (-p), a registry login (docker login -p
//   x), redis-cli (-a, and the arguments of its AUTH command), the LDAP
//   clients (-w), the MongoDB shells and tools (-p), sqlcmd (-P), 7-Zip
//   (-pX), zip and unzip (-P), openssl enc (-k), ssh-keygen (-N, -P), curl's
//   proxy user (-U user:password) and cookies (-b with a "="; without one it
//   names a file),
//   each only on its own program's command and by its place (elsewhere the
//   letter is a port or a flag), htpasswd's password by its place after -b
//   (options, their values glued on or not, -C10 and -C 10; file, user;
//   redirections skipped), each command read as the shell reads it (a ";",
//   "(", ")" or "`" quoted or after a backslash ends none: 7z x "a (1).7z"
//   -pX, mysql -e "USE a; SELECT 1" -pX), a user's password given as
//   -u/--user/--proxy-user user:password or Samba's -U user%password (the
//   user stays), a secret handed on standard input to an option that reads
//   it there (gh's --with-token, --password-stdin and its kin, sudo -S and
//   --stdin, passwd --stdin): the
//   here-string of that command (<<< x) and what an echo or printf piped into
//   it prints, the word
//   after "Bearer" anywhere, the auth-params after Digest, OAuth and
//   AWS4-HMAC-SHA256 that carry a secret (response, oauth_signature,
//   Signature, and those named as secrets) anywhere, SQL's IDENTIFIED BY 'x'
//   (unquoted only in
//   capitals), the fifth field of a .pgpass
//   line (host:port:db:user:password), a connection string's AccountKey,
//   SharedAccessKey and SharedAccessSignature (up to the next ";Name="), and a
//   URL's query parameters named key, sig or signature besides the secret
//   names above;
// - tokens whose prefix names them, whatever their length: rk_live_, rk_test_,
//   sk_live_, sk_test_, pk_live_, pk_test_, Slack's xox?- and xapp-, GitLab's
//   glpat- (and its other gl…- tokens), GitHub's gh?_ and github_pat_, hf_,
//   AKIA, AIza, ya29., an AWS key id of temporary credentials (ASIA and 16
//   capitals and digits) and a Telegram bot's token (the part after
//   "123456789:"); a JWT (eyJ….….…) whole, whatever the length of its parts;
// - a webhook's secret in its address: the path after the first folder on a
//   hooks.* host (hooks.slack.com/services/***), after a folder named hook(s),
//   webhook(s) or webhookb2 elsewhere.
// Masking a masked text changes nothing. Linear in the text's length: a word
// is read once, and a quote left open on its line runs to the line's end,
// which is masked with it.
std::string mask_credentials(std::string_view text);

// What every text Kavio keeps on this machine goes through (the activity
// journal): mask_credentials, the key-like tokens, and any token with the
// providers' "sk-"/"sk_" prefix or GitHub's gh?_ prefix however short. The
// e-mail addresses and the user's name stay: they are masked only in what
// leaves the machine (redact_text).
std::string mask_secrets(std::string_view text);

// Known secret values (each at least 8 bytes; shorter ones are ignored, since
// masking them would garble ordinary text) plus what mask_secrets masks.
class SecretMask {
 public:
  SecretMask() = default;
  explicit SecretMask(std::vector<std::string> secrets);
  void add(std::string secret);
  // Each known value replaced by "***", then the text through mask_secrets.
  std::string apply(std::string_view text) const;

 private:
  std::vector<std::string> secrets_;  // longest first
};

// The filter for texts that leave the machine on the user's behalf (reports,
// diagnostics, the support bundle, crash records, kept error events):
// credentials as mask_credentials masks them, e-mail addresses become
// "***@***", key-like tokens and any token with the providers' "sk-"/"sk_"
// prefix or GitHub's gh?_ prefix "***", and the user's name (USERNAME, else USER; two characters or
// more, any letter case, also percent-encoded) "用户".
std::string redact_text(std::string_view text);
// Byte-wise: A-Z a-z 0-9 "-._~" kept, every other byte as "%XX".
std::string percent_encode(std::string_view text);

// The values of this process's environment variables whose names say they
// hold a secret (KEY, TOKEN, SECRET, PASS or PWD in any letter case; the
// shell's PWD and OLDPWD excepted).
std::vector<std::string> secret_environment_values();

}  // namespace kavio
