// The report filter: the user's name, e-mail addresses, keys, credentials in
// addresses and Authorization values, and long secret-looking tokens never
// leave the machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/diagnostics.hpp"
#include "lib/redact.hpp"
#include "platform/environment.hpp"
#include "testkit/planted_secrets.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

class Redaction : public testkit::HomeTest {
 protected:
  void user(const std::string& name) {
    env_unset("USERNAME");
    env_set("USER", name);
  }
};

TEST_F(Redaction, TokensAreMaskedByShape) {
  user("x");
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"mail me at bob@example.com", "mail me at ***@***"},
      {"Write to bob@example.com.", "Write to ***@***."},  // the sentence keeps its full stop
      {"(bob.li@mail.example.cn)。", "(***@***)。"},
      {"@handle and a@b", "@handle and a@b"},
      {"key=sk-abc1 and SK_live", "key=*** and ***"},  // short provider keys too
      {"sk- alone", "sk- alone"},
      {"t=abcdefghij1234567890abcdefghij12 end", "t=*** end"},
      {"id 123e4567e89b12d3a456426614174000", "id ***"},
      {"k=abcdefghij1234567890abcdefgh.", "k=***."},  // 28 characters
      {"k=abcdefghij1234567890abcdefg.", "k=abcdefghij1234567890abcdefg."},  // 27
      {"uuid 123e4567-e89b-12d3-a456-426614174000", "uuid ***"},
      {"sha 0123456789abcdef0123456789abcdef01234567", "sha ***"},
      {"abcdefghijabcdefghijabcdefghijabcd", "abcdefghijabcdefghijabcdefghijabcd"},  // no digit
      {"com.example.service.v2 stays", "com.example.service.v2 stays"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_text(c.in), c.out) << c.in;
}

// Credentials written out whatever their look: a URL's password (or a user
// part alone, often a token) and an Authorization value however it is quoted.
// The same mask serves the reports and the install lines, and masking twice
// changes nothing.
TEST_F(Redaction, CredentialsInUrlsAndAuthorizationValuesAreMasked) {
  user("x");
  struct Case {
    std::string in, out;
  } cases[] = {
      {"postgres://app:Pa55word@localhost:5432/db", "postgres://app:***@localhost:5432/db"},
      {"clone https://admin:p@ss@git.example.com/r.git failed", "clone https://admin:***@git.example.com/r.git failed"},
      {"https://ghp1token@git.example.com/o/r", "https://***@git.example.com/o/r"},
      {"redis://:hunter2@cache:6379/0", "redis://:***@cache:6379/0"},
      {"proxy=\"http://u:pw@10.0.0.2:3128\"", "proxy=\"http://u:***@10.0.0.2:3128\""},
      {"http://user:@host/ https://registry.example.com/@scope%2fpkg http://h:8080/@x",
       "http://user:@host/ https://registry.example.com/@scope%2fpkg http://h:8080/@x"},
      {"Authorization: Basic dXNlcjpwYXNz\r\nHost: h", "Authorization: Basic ***\r\nHost: h"},
      {"proxy-authorization:bearer abc.def-1", "proxy-authorization:bearer ***"},
      {"curl -H 'Authorization: token abc' -H \"AUTHORIZATION: Bearer x y\" https://h",
       "curl -H 'Authorization: token ***' -H \"AUTHORIZATION: Bearer ***\" https://h"},
      {R"({"authorization":"Bearer abc","n":1})", R"({"authorization":"Bearer ***","n":1})"},
      {R"({"headers":{"Authorization" : "opaque\"value"}})", R"({"headers":{"Authorization" : "***"}})"},
      {R"(detail {\"Authorization\":\"Basic Zm9v\"} end)", R"(detail {\"Authorization\":\"Basic ***\"} end)"},
      {"HTTP_AUTHORIZATION=opaque\npreauthorization: kept", "HTTP_AUTHORIZATION=***\npreauthorization: kept"},
      {"Authorization: \nauthorization_code=1 the authorization failed",
       "Authorization: \nauthorization_code=1 the authorization failed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact_text(c.in), c.out) << c.in;
    EXPECT_EQ(redact_text(c.out), c.out) << c.out;
    EXPECT_EQ(SecretMask().apply(c.in), c.out) << c.in;
  }
}

// Values named as secrets are masked whatever their shape: every name in
// every syntax it is written in, with values too short, too plain or too
// oddly spelt for the look-based rules. The names and the text around a
// value stay, and masking twice changes nothing.
TEST_F(Redaction, ValuesNamedAsSecretsAreMaskedInEverySyntax) {
  user("x");
  const std::vector<std::string> names = {
      "password", "passwd", "pwd", "secret", "token", "api_key", "apiKey", "api-key", "access_key", "secret_key",
      "private_key", "client_secret", "GITHUB_TOKEN", "OPENAI_API_KEY", "db_password", "AWS_SECRET_ACCESS_KEY",
      "PGPASSWORD", "x-api-key", "X-Api-Key", "_authToken"};
  // Header values may hold spaces ("a=1; b=2", "Basic …"): unquoted, they run
  // to the end of the line, so they are tried where the value ends its line
  // or is quoted.
  const std::vector<std::string> header_names = {"Cookie", "Set-Cookie", "Authorization", "Proxy-Authorization"};
  // Short, letter-only, digit-only, slashed, and one with every separator a
  // password may hold.
  const std::vector<std::string> values = {"x", "hunter", "123456", "ab/cd+ef=", "p/a#s:s@w%rd"};
  // Each syntax as the name (N) and the value (V) are written in it; the text
  // around the value must survive.
  struct Syntax {
    std::string text;
    bool for_headers;
  };
  const std::vector<Syntax> syntaxes = {
      {"{\"N\": \"V\", \"n\": 1}", true},             // JSON
      {"{\\\"N\\\":\\\"V\\\",\\\"n\\\":1}", true},  // JSON inside another JSON text
      {"{'N': 'V'}", true},                           // a Python dict
      {"N: V\nnext: 1", true},                        // YAML, a header line
      {"N = \"V\"\nnext = 1", true},                  // TOML
      {"N = 'V'", true},                              // TOML literal
      {"N=V cmd --flag", false},                      // an environment assignment before a command
      {"export N=V\n", true},                         // a shell profile
      {"N=\"V\" cmd", true},                          // quoted
      {"run --N=V --verbose", false},                 // an option with "="
      {"run --N V --verbose", false},                 // an option and its argument
      {"run --N 'V' --verbose", true},                // the argument quoted
      {"[\"--N\", \"V\", \"-v\"]", true},             // a JSON list of arguments
      {"curl -H 'N: V' https://h", true},             // curl's header, in each quoting
      {"curl -H \"N: V\" https://h", true},
      {"curl -H N:V https://h", false},
      {"request?N=V&page=2", false},                  // a query
  };
  auto check = [&](const std::string& name, const std::string& syntax) {
    for (const auto& value : values) {
      auto fill = [&](std::string_view v) {
        std::string out;
        for (char c : syntax) {
          if (c == 'N') out += name;
          else if (c == 'V') out += v;
          else out += c;
        }
        return out;
      };
      const std::string in = fill(value), want = fill("***");
      EXPECT_EQ(redact_text(in), want) << in;
      EXPECT_EQ(redact_text(want), want) << want;
    }
  };
  for (const auto& syntax : syntaxes) {
    for (const auto& name : names) check(name, syntax.text);
    if (syntax.for_headers) {
      for (const auto& name : header_names) check(name, syntax.text);
    }
  }
}

// Spellings of their own: other quotings, mysql's glued password, passwords
// before "@host", private keys, AWS and GitHub keys; and the near-misses that
// stay, since a diagnostics text that masks every count and path says nothing.
TEST_F(Redaction, SecretSpellingsAreMaskedAndNearMissesStay) {
  user("x");
  struct Case {
    std::string in, out;
  } cases[] = {
      // quotes inside the value, empty and literal values, objects
      {R"({"password": "pa\"ss", "n": 1})", R"({"password": "***", "n": 1})"},
      {R"(log {\"token\":\"a\\\"b\",\"n\":1})", R"(log {\"token\":\"***\",\"n\":1})"},
      {R"({"password": 123456, "token": "", "has_token": true, "pwd": null})",
       R"({"password": ***, "token": "", "has_token": true, "pwd": null})"},
      {R"({"secret": {"value": "abc"}, "n": 1})", R"({"secret": ***, "n": 1})"},
      {"api_key = '''line one\nline two'''\nnext = 1", "api_key = '''***'''\nnext = 1"},
      {"password: it's here\n", "password: ***\n"},
      {"db_password = my pass phrase\n", "db_password = ***\n"},
      {"password2=abc DB_PASSWORD_1=def", "password2=*** DB_PASSWORD_1=***"},
      {"Cookie: a=1; b=2\r\nSet-Cookie: sid=x; Path=/; HttpOnly", "Cookie: ***\r\nSet-Cookie: ***"},
      {"Authorization=Bearer abc def", "Authorization=Bearer ***"},
      {"HTTP_COOKIE=a=1; b=2\nHTTP_AUTHORIZATION=opaque cred", "HTTP_COOKIE=***\nHTTP_AUTHORIZATION=***"},
      {"API Key: zhipu.key1 和 密码：123456", "API Key: ***"},
      {"密码：123456 ok", "密码：*** ok"},
      {"proxy_set_header X-Api-Key \"abc\"; the token 'tk' expired",
       "proxy_set_header X-Api-Key \"***\"; the token '***' expired"},
      {"//registry.example.com/:_authToken=npm_abc\n_auth=dXNlcjpw",
       "//registry.example.com/:_authToken=***\n_auth=***"},
      // mysql
      {"mysql -u root -p'se cret' db", "mysql -u root -p'***' db"},
      {"mysql -u root -p\"se'cret\" db", "mysql -u root -p\"***\" db"},
      {"mysqldump -uroot -pS3cr3t! db > d.sql", "mysqldump -uroot -p*** db > d.sql"},
      {"mysql -h db --password=pw1 --password pw2", "mysql -h db --password=*** --password ***"},
      // the shell's quoting: a quoted or escaped ";" or ")" ends no command,
      // a command inside quotes ends with them
      {"{\"command\":\"mysql -e \\\"USE app; SELECT 1\\\" -uroot -pQj2\"}",
       "{\"command\":\"mysql -e \\\"USE app; SELECT 1\\\" -uroot -p***\"}"},
      {"sshpass -p \"a;b\" ssh h; echo \"(x)\" ok", "sshpass -p \"***\" ssh h; echo \"(x)\" ok"},
      {"7z a x\\;y.7z -pQk3 z", "7z a x\\;y.7z -p*** z"},
      {"htpasswd -b my\\ \\(1\\).htpasswd bob Qh4 && ok", "htpasswd -b my\\ \\(1\\).htpasswd bob *** && ok"},
      {"bash -c \"htpasswd -b f bob Qh5\" && echo ok", "bash -c \"htpasswd -b f bob ***\" && echo ok"},
      {"htpasswd -nbr 3 bob Qh6; htpasswd -nbC 5 bob Qh7", "htpasswd -nbr 3 bob ***; htpasswd -nbC 5 bob ***"},
      // passwords before "@host"
      {"proxy u:pa/ss#1@proxy.example.com:3128 ok", "proxy u:***@proxy.example.com:3128 ok"},
      {"HTTPS_PROXY=admin:p@ss:w0rd@10.0.0.2:3128", "HTTPS_PROXY=admin:***@10.0.0.2:3128"},
      {"https://u:pa/ss@host.example.com/path", "https://u:***@host.example.com/path"},
      {"https://u:ab#cd@host/x", "https://u:***@host/x"},
      {"https://u:a?b@host.example.com/", "https://u:***@host.example.com/"},
      {"git clone https://x-access-token:ghs_short@github.com/o/r",
       "git clone https://x-access-token:***@github.com/o/r"},
      // private keys, whole, also cut short and inside JSON
      {"-----BEGIN RSA PRIVATE KEY-----\nMIIEow\nAbC+/=\n-----END RSA PRIVATE KEY-----\nafter",
       "-----BEGIN RSA PRIVATE KEY-----\n***\n-----END RSA PRIVATE KEY-----\nafter"},
      {"key: -----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk\nAAAA",
       "key: -----BEGIN OPENSSH PRIVATE KEY-----\n***"},
      {R"({"k": "-----BEGIN EC PRIVATE KEY-----\nMHcC\n-----END EC PRIVATE KEY-----\n"})",
       R"({"k": "-----BEGIN EC PRIVATE KEY-----\n***\n-----END EC PRIVATE KEY-----\n"})"},
      {"-----BEGIN CERTIFICATE-----\nMIIBcert\n-----END CERTIFICATE-----",
       "-----BEGIN CERTIFICATE-----\nMIIBcert\n-----END CERTIFICATE-----"},
      // AWS and GitHub
      {"AKIAIOSFODNN7EXAMPLE,wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "***,***"},
      {"aws configure set aws_secret_access_key wJalrXUtnFEMI+K7MDENG+bPxRfiCYEXAMPLEKEY",
       "aws configure set aws_secret_access_key ***"},
      {"pushed with ghs_abcDEFghiJKL and ghu_abcdefghijkl", "pushed with *** and ***"},
      // near-misses that stay
      {R"({"max_tokens": 8192, "token_count": 5, "input_tokens": 1200})",
       R"({"max_tokens": 8192, "token_count": 5, "input_tokens": 1200})"},
      {"run --max-tokens 100 --token-file /etc/t", "run --max-tokens 100 --token-file /etc/t"},
      {"password_file: /etc/pw\ntoken_type: bearer\nsecrets: 3\nsecretName: db",
       "password_file: /etc/pw\ntoken_type: bearer\nsecrets: 3\nsecretName: db"},
      {"the password was rejected; 请输入密码; a tokenizer",
       "the password was rejected; 请输入密码; a tokenizer"},
      {"PWD=/home/x/project OLDPWD=/tmp", "PWD=/home/x/project OLDPWD=/tmp"},
      {"kavio::token::parse(x); if (token == other)", "kavio::token::parse(x); if (token == other)"},
      {"mkdir -p/tmp/x; docker run -p8080:80 img", "mkdir -p/tmp/x; docker run -p8080:80 img"},
      {"npm:react@18.2.0 nginx:1.25@sha256:0123abcd at 10:30@home",
       "npm:react@18.2.0 nginx:1.25@sha256:0123abcd at 10:30@home"},
      {"wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY alone", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY alone"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact_text(c.in), c.out) << c.in;
    EXPECT_EQ(redact_text(c.out), c.out) << c.out;
  }
}

// Every shape of the planted-secret table, through each filter that keeps or
// sends a text: the masking of kept texts (exactly, and a second time without
// change), the report filter and the install lines' mask.
TEST_F(Redaction, EveryPlantedSecretShapeIsMaskedByEveryFilter) {
  user("x");
  for (const auto& c : testkit::planted_secrets()) {
    ASSERT_NE(c.text.find(c.planted), std::string::npos) << c.shape;
    EXPECT_EQ(mask_secrets(c.text), c.masked) << c.shape;
    EXPECT_EQ(mask_secrets(c.masked), c.masked) << c.shape;
    EXPECT_EQ(redact_text(c.text), c.masked) << c.shape;
    EXPECT_EQ(SecretMask().apply(c.text).find(c.planted), std::string::npos) << c.shape;
  }
}

// The words and layouts those rules go by, where they announce nothing.
TEST_F(Redaction, WordsThatAnnounceNoCredentialStay) {
  user("x");
  for (const std::string text : {
           "the password was rejected; login failed: wrong password",  // no .netrc keyword before; no value
           "Authorization scheme: Bearer\nnext",
           "token_type: bearer\nexpires_in: 3600", "{\"token_type\": \"bearer\"}",
           "sort -u names.txt; git push -u origin main; ssh -p 2222 build.example.com",
           "docker run -p 8080:80 img", "mysql -u root -p db",
           "fe80::1:2:3:4 [::1]:8080 arn:aws:iam::123456789012:role/x src/a.cpp:10:5: error: x 10:30:00",
           "ya29 rk_live_ xoxb- pk_live_ sk-", "build 12345:AAB and 1234567890123:AAB",
           "https://h.example.com/?page=2&lang=zh&keys=3", "AccountName=acct;EndpointSuffix=core.windows.net",
           "https://github.com/o/r/settings/hooks and the webhook docs", "htpasswd -c /etc/.htpasswd bob",
           "smbclient -L nas -U bob", "redis-cli -h cache ping", "openssl rsa -passin env:KEY_PASS -in k.pem",
           "key: -----BEGIN OPENSSH PRIVATE KEY-----", "cat ~/.pgpass",
           // Arrows of code and options that are a password only on their own program's command.
           "tokens.map(token => token.trim())", "docker run --name mongo -p 27017:27017 mongo",
           "mongo --version && docker run -p 8080:80 img",
           "docker run --name=mongo -p 27017:27017 mongo", "sshpass -p *** ssh -p 2222 build.example.com",
           "mongosh --port 27017 -p", "ldapsearch -x -W -b dc=example,dc=com", "7z a -p backup.7z notes",
           "curl -U bob -x proxy.example.com:3128 https://api.example.com", "redis-cli -p 6380 ping",
           "htpasswd -n bob 2>/dev/null", "psql -U app -p 5433 shop", "sqlcmd -S db -E -Q \"select 1\"",
           // A command ends at a ";" or ")" the shell sees, after quotes or an apostrophe of prose too.
           "7z l \"photos (1).7z\"; mkdir -p/tmp/x", "mongo --eval \"db.stats()\" | grep -p 1; ssh -p 22 h",
           "mongo's shell; docker run -p 8080:80 img", "7z l a\\ b.7z && mkdir -p/tmp/y",
           "htpasswd -bC10 .htpasswd bob", "htpasswd -nbC10 bob 2>&1",
           // Cookies, standard input and the shell's quoting, where no secret is given.
           "git checkout -b feature; grep -b x f", "curl -b cookies.txt -c jar.txt -o out https://h.example.com",
           "docker login --password-stdin < token.txt && echo 'x' | cat", "cat <<< hello; sudo -S -k",
           "echo hi | sudo ls; echo 'x' || sudo -S ls",
           "sudo -u bob ls; sudo -k", R"(echo $'a\tb' "c d" 'e f')", "scp notes.txt bob@build.example.com:/tmp",
           R"(x='a:b' y="c@d")", "mysql -u root -p$ db",
           // Plural names and elements that hold counts, files or names.
           R"({"max_tokens": 8192, "input_tokens": 12, "tokens": 5, "secrets": 3, "keys": ["id", "name"]})",
           "<max_tokens>100</max_tokens> <password_file>/etc/pw</password_file> <password/> <password></password>",
           "Use <token> as a placeholder, <b>bold</b>", "<key>name</key><string>bob</string>",
           "<Contents><Key>photos/2024/a.jpg</Key><Size>12</Size></Contents>",
           // Groups of short options read as getopt reads them: a letter after
           // one that takes a value is that value (-o u, -u S), and a group
           // names no user:password where none is given.
           "curl -ou bob:x https://h.example.com", "echo hi | sudo -uS ls", "git push -fu origin main; ps -aux",
           "tar -xzuf a.tar host:dir", "java -Duser.home=/a:b -jar x.jar", "ldapsearch -xLLL -W -b dc=example,dc=com",
           "openssl enc -kfile pw.txt -in a", "ssh-keygen -N \"\" -f key", "zip -r a.zip -P",
           // Words that begin like a key id or a SQL password and are none.
           "ASIAN markets, ASIA_PACIFIC_REGION, ASIAPACIFICREGION", "the file identified by its hash",
           "redis-cli -h cache auth.example.com",
           "run --pass\"ed\"=yes --to'tal' 3",
           // Layouts across lines and appends, under names that hold no secret
           // or with nothing where the value would stand.
           "Forgot your password?\n  Reset it from the sign-in page.", "Change the password:\nopen Settings first",
           "password:\n  min_length: 8\n  max_length: 64", "description: |\n  a long text\n  on two lines\nname: x",
           "notes: >-\n  the password rules, in words\n", "{\"name\":\n  \"bob\", \"user\"\r\n  : \"alice\"}",
           "PATH+=:/opt/bin; CFLAGS += -O2; export MANPATH+=:/opt/man", "total_tokens += n",
           "schemes: Bearer, Basic and Digest are allowed", "Digest authentication failed: stale=true",
           "the OAuth flow, then Digest realm=\"api\", qop=\"auth\"",
           "OAUTH_CLIENT_ID=app1 ./serve; use_oauth: true; author: bob",
       }) {
    EXPECT_EQ(mask_secrets(text), text) << text;
  }
}

// Every scanner reads a long text of near-matches in one pass: one that
// stepped back for each, or a pattern engine that backtracked, would not end
// within the test's time here.
TEST_F(Redaction, LongTextsOfNearMatchesAreReadInOnePass) {
  user("x");
  auto repeat = [](std::string_view unit) {
    std::string s;
    while (s.size() < (1u << 19)) s += unit;
    return s;
  };
  for (const std::string& text :
       {repeat("\"password\","), repeat("api key "), repeat("a://b:c/"), repeat("https://u:pa/"), "x:" + repeat("@a"),
        repeat("-----BEGIN "), "AKIAIOSFODNN7EXAMPLE " + repeat("a/"), "\"token\": \"" + repeat("\\\\"),
        "machine " + repeat("password "), repeat("bearer "), repeat("a:1:b:c"), repeat("1234567:A"),
        repeat("-u a "), "AccountKey=" + repeat(";a"), repeat("\\npassword"), repeat("?key=&"),
        repeat(";AccountKey="), repeat("hooks.x/"), repeat("a://hooks.b/hook/"), repeat("htpasswd -b "),
        repeat("eyJ."), repeat("-U a%bcd "), repeat("login -p "), repeat("pass:"), repeat("x_key: "),
        repeat("mongo -p "), repeat("7z -p"), "htpasswd -b " + repeat("-C 2> "), repeat("htpasswd -bC 1 "),
        repeat("'password' => "), repeat("token => "), repeat("x_pass := "), repeat("curl -U a:"),
        repeat("a/mongo/"), repeat("--name mongo "), "7z " + repeat("'a; "), "mongo " + repeat("\"(a "),
        "7z " + repeat("\"(\" a "), repeat("\\( 7z "), "htpasswd -b " + repeat("a\\ "), "\"" + repeat("htpasswd -bC1 "),
        repeat("htpasswd -b \"a"),
        // The shell's words: quotes left open, pieces, substitutions, here-strings, XML.
        repeat("--password=$'a"), repeat("-p$'"), "mysql " + repeat("-p\"a\"'"), repeat("-u \"abc\":'abc"),
        repeat("-ua' "), repeat("a:' "), repeat("a:'b@c "), repeat("'--password' '"), repeat("$(a "),
        "sudo -S " + repeat("<<< '"), repeat("echo a | sudo -S "), "curl " + repeat("-b '"),
        "\"" + repeat("PGPASSWORD=abcd "), repeat("\"--password=a "), repeat("<password>"), repeat("<secret><![CDATA["),
        repeat("<key>password</key><string>"), repeat("<a key=\"password\" value=\"a "), repeat("\"tokens\": ["),
        repeat("{\\\"tokens\\\": [\\\"a"),
        // Line continuations, groups of short options, names in pieces, SQL, redis-cli.
        repeat("--password \\\n"), repeat(" -xw \\\n"), "curl " + repeat("-kuk"), repeat("-a'b'-c"),
        repeat(" --pa'ss' "), repeat(" --to'ken' \\\n"), repeat("IDENTIFIED BY "), repeat("identified with a by "),
        "redis-cli " + repeat("AUTH "), repeat("'--header=Authorization: x "), repeat("ASIA"),
        // Values across lines, appends and auth-params.
        repeat("password: |\n"), repeat("password:\n"), repeat("  password: >-\n\n"), repeat("\"password\"\n:\n"),
        repeat("{\\\"password\\\":\\n"), repeat("a_token+="), repeat("DB_PASS += "), repeat("Digest a=\"b\", "),
        repeat("OAuth x"), repeat("Authorization: Digest a=\""), "password:\n" + repeat(" a: b\n")}) {
    EXPECT_LE(redact_text(text).size(), text.size() + 3) << text.substr(0, 20);
  }
}

// The diagnostics text shows the install log's tail, where a fix or a step
// may have printed a request with its credentials.
TEST_F(Redaction, TheDiagnosticsTextCarriesNoCredentialsFromTheLogs) {
  user("x");
  home.write_file(".kavio/logs/install.log",
                  "[codex/out] curl -H 'Authorization: Basic YWRtaW46c2VjcmV0' https://admin:s3cret@git.example.com/r\n");
  const std::string text = build_diagnostics_text();
  EXPECT_NE(text.find("curl -H 'Authorization: Basic ***' https://admin:***@git.example.com/r"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_EQ(text.find("YWRtaW46c2VjcmV0"), std::string::npos);
}

TEST_F(Redaction, TheUserNameAndItsEncodedFormsAreMasked) {
  user("alice");
  EXPECT_EQ(redact_text("/Users/alice/project"), "/Users/用户/project");
  user("Alice");
  EXPECT_EQ(redact_text("Alice and alice"), "用户 and 用户");
  user("a");
  EXPECT_EQ(redact_text("a b a"), "a b a");
  user("张三");
  EXPECT_EQ(redact_text("/home/张三 %E5%BC%A0%E4%B8%89 %e5%bc%a0%e4%b8%89"), "/home/用户 用户 用户");
  env_set("USERNAME", "bob");
  EXPECT_EQ(redact_text("bob 张三"), "用户 张三");
}

}  // namespace
}  // namespace kavio
