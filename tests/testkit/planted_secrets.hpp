#pragma once
// Texts that hold a credential, each with the value planted in it, for the
// tests of every place a text is kept or sent: the masking itself, the
// activity journal, the bug record, the report upload and the feedback. One
// table, so that a shape added here is tried everywhere.
//
// A text that goes on after its secret (a word, a closing quote) shows a mask
// that runs on past the secret as a difference from `masked`, on every path.
//
// The planted values are short and plain on purpose: no rule that goes by a
// key's look (length, mixed letters and digits, a known prefix) finds them, so
// only the rule for the shape can.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kavio::testkit {

struct PlantedSecret {
  std::string shape;    // what the case stands for, for failure messages
  std::string text;     // the text as a user, a log or a command writes it
  std::string planted;  // the secret inside `text`, which must never be kept or sent
  std::string masked;   // the text as mask_secrets leaves it
};

inline std::vector<PlantedSecret> planted_secrets() {
  std::vector<PlantedSecret> cases = {
      // What a chat command's words carry.
      {"environment assignment", "OPENAI_API_KEY=Oa7kQ2 codex exec hi", "Oa7kQ2", "OPENAI_API_KEY=*** codex exec hi"},
      {"URL password", "https://bob:Ur7pW3@git.example.com/team/r.git", "Ur7pW3",
       "https://bob:***@git.example.com/team/r.git"},
      {"MYSQL_PWD", "MYSQL_PWD=My7pD4 mysql -u app shop", "My7pD4", "MYSQL_PWD=*** mysql -u app shop"},
      {"--password=", "--password=Pw7oP5 --host db", "Pw7oP5", "--password=*** --host db"},
      {"short provider key", "sk-ant-Sa7kE6 is the key", "Sa7kE6", "*** is the key"},
      // .netrc
      {".netrc one line", "machine api.example.com login bob password Nt7rC1", "Nt7rC1",
       "machine api.example.com login bob password ***"},
      {".netrc lines", "machine git.example.com\n  login alice\n  password Nt8rC2\n", "Nt8rC2",
       "machine git.example.com\n  login alice\n  password ***\n"},
      // sshpass and user:password options
      {"sshpass -p", "sshpass -p Ss7pA1 ssh build.example.com", "Ss7pA1", "sshpass -p *** ssh build.example.com"},
      {"sshpass -pX", "sshpass -pSs8pA2 ssh build.example.com", "Ss8pA2", "sshpass -p*** ssh build.example.com"},
      {"curl -u", "curl -u bob:Cu7sE1 https://api.example.com/x", "Cu7sE1", "curl -u bob:*** https://api.example.com/x"},
      {"curl -uX", "curl -ubob:Cu8gL2 https://api.example.com/x", "Cu8gL2", "curl -ubob:*** https://api.example.com/x"},
      {"curl --user", "curl --user bob:Cu9lN3 https://api.example.com/x", "Cu9lN3",
       "curl --user bob:*** https://api.example.com/x"},
      {"curl --user=", "curl --user=bob:Cu0eQ4 https://api.example.com/x", "Cu0eQ4",
       "curl --user=bob:*** https://api.example.com/x"},
      // A bearer token outside any header line
      {"bare Bearer", "the proxy wants Bearer Br7tK1 now", "Br7tK1", "the proxy wants Bearer *** now"},
      {"bearer in a log", "sent bearer Br8tK2, got 401", "Br8tK2", "sent bearer ***, got 401"},
      // Private key blocks, whole
      {"PGP private key block",
       "-----BEGIN PGP PRIVATE KEY BLOCK-----\nVersion: x\n\nlQOYBGpGp7kB1\n=Ab12\n-----END PGP PRIVATE KEY BLOCK-----",
       "lQOYBGpGp7kB1", "-----BEGIN PGP PRIVATE KEY BLOCK-----\n***\n-----END PGP PRIVATE KEY BLOCK-----"},
      {"OpenSSH private key", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbOs7kB2\n-----END OPENSSH PRIVATE KEY-----",
       "b3BlbOs7kB2", "-----BEGIN OPENSSH PRIVATE KEY-----\n***\n-----END OPENSSH PRIVATE KEY-----"},
      // .pgpass
      {".pgpass line", "db.example.com:5432:appdb:appuser:Pg7pS1", "Pg7pS1", "db.example.com:5432:appdb:appuser:***"},
      {".pgpass line with blanks", "*:*:*:postgres:Pg8a Pg8bS2\nnext", "Pg8bS2", "*:*:*:postgres:***\nnext"},
      {".pgpass quoted", "pgpass says 'localhost:5433:*:app:Pg9pS3'", "Pg9pS3", "pgpass says 'localhost:5433:*:app:***'"},
      {".pgpass in a log line", "读到 .pgpass：db.example.com:5432:*:app:Pg6a Pg6bS4\nnext", "Pg6bS4",
       "读到 .pgpass：db.example.com:5432:*:app:***\nnext"},
      // Cloud storage connection strings
      {"AccountKey",
       "DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=Az7kY1+/==;EndpointSuffix=core.windows.net",
       "Az7kY1", "DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=***;EndpointSuffix=core.windows.net"},
      {"SharedAccessKey",
       "Endpoint=sb://ns.servicebus.windows.net/;SharedAccessKeyName=Root;SharedAccessKey=Sa7kY2=;EntityPath=q",
       "Sa7kY2", "Endpoint=sb://ns.servicebus.windows.net/;SharedAccessKeyName=Root;SharedAccessKey=***;EntityPath=q"},
      // Tokens whose prefix names them, however short
      {"rk_live_", "key rk_live_Rk7L1 set", "Rk7L1", "key *** set"},
      {"rk_test_", "key rk_test_Rk8T2 set", "Rk8T2", "key *** set"},
      {"sk_live_", "key sk_live_Sk7L3 set", "Sk7L3", "key *** set"},
      {"sk_test_", "key sk_test_Sk8T4 set", "Sk8T4", "key *** set"},
      {"pk_live_", "key pk_live_Pk7L5 set", "Pk7L5", "key *** set"},
      {"ya29.", "access ya29.Ya7gO1-x.y set", "Ya7gO1", "access *** set"},
      {"Telegram bot token", "https://api.telegram.org/bot123456789:AATg7bT1/getMe", "Tg7bT1",
       "https://api.telegram.org/bot123456789:***/getMe"},
      // Names that end in a secret word, in any case, after "=" or ":"
      {"DB_PASS=", "DB_PASS=Dp7sS1 ./migrate", "Dp7sS1", "DB_PASS=*** ./migrate"},
      {"SMTP_PASS=", "export SMTP_PASS=Sm7pP2", "Sm7pP2", "export SMTP_PASS=***"},
      {"ENCRYPTION_KEY=", "ENCRYPTION_KEY=En7cK3 npm start", "En7cK3", "ENCRYPTION_KEY=*** npm start"},
      {"SIGNING_KEY=", "SIGNING_KEY='Sg7nK4' make release", "Sg7nK4", "SIGNING_KEY='***' make release"},
      {"consumer_key=", "[api]\nconsumer_key = Cn7sK5\n", "Cn7sK5", "[api]\nconsumer_key = ***\n"},
      {"app_secret:", "app_secret: As7cR6\nnext", "As7cR6", "app_secret: ***\nnext"},
      {"lower-case pwd:", "smtp.pwd: Sp7wD7", "Sp7wD7", "smtp.pwd: ***"},
      // Names after an arrow or an assignment of make and Go
      {"PHP array =>", "$db = ['host' => 'db', 'password' => 'Ph7pA1'];", "Ph7pA1",
       "$db = ['host' => 'db', 'password' => '***'];"},
      {"Ruby hash =>", "{ :password => \"Rb7pA2\" }", "Rb7pA2", "{ :password => \"***\" }"},
      {"make :=", "DB_PASS := Mk7pA3\nall:", "Mk7pA3", "DB_PASS := ***\nall:"},
      {"make ?=", "API_TOKEN ?= Mk8pA4", "Mk8pA4", "API_TOKEN ?= ***"},
      {"Go :=", "password := \"Go7pA5\"", "Go7pA5", "password := \"***\""},
      // Passwords given as options
      {"--pass=", "backup --pass=Ps7sA1 --to s3", "Ps7sA1", "backup --pass=*** --to s3"},
      {"--pass X", "backup --pass Ps8sA2 --to s3", "Ps8sA2", "backup --pass *** --to s3"},
      {"--password X", "docker login --password Dk7pW1 registry.example.com", "Dk7pW1",
       "docker login --password *** registry.example.com"},
      {"openssl -passin pass:", "openssl rsa -in k.pem -passin pass:Os7lP1 -out k2.pem", "Os7lP1",
       "openssl rsa -in k.pem -passin pass:*** -out k2.pem"},
      {"openssl -passout pass:", "openssl genrsa -aes256 -passout pass:Os8lP2 2048", "Os8lP2",
       "openssl genrsa -aes256 -passout pass:*** 2048"},
      {"redis-cli -a", "redis-cli -h cache.example.com -a Rd7sA1 ping", "Rd7sA1",
       "redis-cli -h cache.example.com -a *** ping"},
      {"docker login -p", "docker login -u bob -p Dk8pW2 registry.example.com", "Dk8pW2",
       "docker login -u bob -p *** registry.example.com"},
      {"smbclient -U user%", "smbclient //nas/share -U bob%Sb7mC1 -c ls", "Sb7mC1", "smbclient //nas/share -U bob%*** -c ls"},
      {"smbclient -Uuser%", "smbclient //nas/share -Ubob%Sb8mC2", "Sb8mC2", "smbclient //nas/share -Ubob%***"},
      {"htpasswd -b", "htpasswd -b /etc/nginx/.htpasswd bob Ht7pW1 && nginx -s reload", "Ht7pW1",
       "htpasswd -b /etc/nginx/.htpasswd bob *** && nginx -s reload"},
      {"htpasswd -nb", "htpasswd -nbB bob Ht8pW2", "Ht8pW2", "htpasswd -nbB bob ***"},
      {"htpasswd -b with a redirection after", "htpasswd -b .htpasswd bob Ht9pW3 2>/dev/null", "Ht9pW3",
       "htpasswd -b .htpasswd bob *** 2>/dev/null"},
      {"htpasswd -bC with its cost", "htpasswd -bC 12 >/dev/null .htpasswd bob Ht0pW4 2>&1", "Ht0pW4",
       "htpasswd -bC 12 >/dev/null .htpasswd bob *** 2>&1"},
      {"curl -U proxy user", "curl -U bob:Cu5pX1 -x proxy.example.com:3128 https://api.example.com", "Cu5pX1",
       "curl -U bob:*** -x proxy.example.com:3128 https://api.example.com"},
      {"curl --proxy-user", "curl --proxy-user bob:Cu6pX2 https://api.example.com", "Cu6pX2",
       "curl --proxy-user bob:*** https://api.example.com"},
      {"ldapsearch -w", "ldapsearch -x -D cn=admin -w Ld7wP1 -b dc=example,dc=com", "Ld7wP1",
       "ldapsearch -x -D cn=admin -w *** -b dc=example,dc=com"},
      {"ldapmodify -wX", "ldapmodify -x -wLd8wP2 -f change.ldif", "Ld8wP2", "ldapmodify -x -w*** -f change.ldif"},
      {"mongo -p", "mongo -u admin -p Mg7pW1 --authenticationDatabase admin", "Mg7pW1",
       "mongo -u admin -p *** --authenticationDatabase admin"},
      {"mongosh -p in a container", "docker exec -it db mongosh -u root -p Mg8pW2", "Mg8pW2",
       "docker exec -it db mongosh -u root -p ***"},
      {"sqlcmd -P", "sqlcmd -S db.example.com -U sa -P Sq7lP1 -Q \"select 1\"", "Sq7lP1",
       "sqlcmd -S db.example.com -U sa -P *** -Q \"select 1\""},
      {"7z -pX", "7z a -pSz7pW1 -mhe=on backup.7z notes", "Sz7pW1", "7z a -p*** -mhe=on backup.7z notes"},
      // The same options after punctuation the shell reads as part of a word:
      // quoted or escaped, it ends no command; and htpasswd's cost glued to -C.
      {"7z -pX after a quoted name with parentheses", "7z x \"photos (1).7z\" -pSz5qP1", "Sz5qP1",
       "7z x \"photos (1).7z\" -p***"},
      {"7z -pX after an escaped name with parentheses", "7z x photos\\ \\(1\\).7z -pSz6eP2", "Sz6eP2",
       "7z x photos\\ \\(1\\).7z -p***"},
      {"mysql -pX after a double-quoted statement", "mysql -e \"USE app; SELECT 1\" -uroot -pMy5qD1", "My5qD1",
       "mysql -e \"USE app; SELECT 1\" -uroot -p***"},
      {"mysql -pX after a single-quoted statement", "mysql -e 'USE app; SELECT 1' -uroot -pMy6qS2", "My6qS2",
       "mysql -e 'USE app; SELECT 1' -uroot -p***"},
      {"mysql -pX after backticks in quotes", "mysql -e \"SELECT `id` FROM t\" -uroot -pMy7bT3", "My7bT3",
       "mysql -e \"SELECT `id` FROM t\" -uroot -p***"},
      {"mongosh -p after a quoted call", "mongosh --eval \"db.stats()\" -u admin -p Mg5eV3", "Mg5eV3",
       "mongosh --eval \"db.stats()\" -u admin -p ***"},
      {"ldapsearch -w after a quoted filter", "ldapsearch \"(uid=bob)\" -D cn=admin -w Ld5fQ3", "Ld5fQ3",
       "ldapsearch \"(uid=bob)\" -D cn=admin -w ***"},
      {"htpasswd -bBC10", "htpasswd -bBC10 .htpasswd admin Ht5cG5", "Ht5cG5", "htpasswd -bBC10 .htpasswd admin ***"},
      {"htpasswd -bmC10", "htpasswd -bmC10 .htpasswd admin Ht6cG6", "Ht6cG6", "htpasswd -bmC10 .htpasswd admin ***"},
      // Tokens whose prefix names them, however short
      {"glpat- of 20", "token glpat-Gl7pT1xYz2Ab3Cd4 set", "Gl7pT1xYz2Ab3Cd4", "token *** set"},
      {"short ghp_", "push with ghp_Gh7pT1 failed", "Gh7pT1", "push with *** failed"},
      {"short hf_", "login hf_Hf7gF1 done", "Hf7gF1", "login *** done"},
      // Webhook addresses
      {"Slack webhook", "curl -X POST https://hooks.slack.com/services/T01ABC/B02DEF/Wh7kS1 -d x", "Wh7kS1",
       "curl -X POST https://hooks.slack.com/services/*** -d x"},
      {"Slack webhook without scheme", "hook: hooks.slack.com/services/T01ABC/B02DEF/Wh8kS2", "Wh8kS2",
       "hook: hooks.slack.com/services/***"},
      {"Discord webhook", "https://discord.com/api/webhooks/123456/Dc7wH1?wait=true", "Dc7wH1",
       "https://discord.com/api/webhooks/***?wait=true"},
      {"Feishu webhook", "https://open.feishu.cn/open-apis/bot/v2/hook/Fs7wH1 ok", "Fs7wH1",
       "https://open.feishu.cn/open-apis/bot/v2/hook/*** ok"},
      {"webhook ?key=", "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=Wx7kY1", "Wx7kY1",
       "https://qyapi.weixin.qq.com/cgi-bin/webhook/***?key=***"},
      {"webhook access_token=", "https://oapi.dingtalk.com/robot/send?access_token=Dt7kN1", "Dt7kN1",
       "https://oapi.dingtalk.com/robot/send?access_token=***"},
      // kubeconfig
      {"client-key-data", "users:\n- name: u\n  user:\n    client-key-data: Kc7kD1==\n", "Kc7kD1",
       "users:\n- name: u\n  user:\n    client-key-data: ***\n"},
      {"client-certificate-data", "    client-certificate-data: Kc8cD2==\n    token: Kt7kN3", "Kc8cD2",
       "    client-certificate-data: ***\n    token: ***"},
      {"kubeconfig token:", "    client-certificate-data: Kc8cD2==\n    token: Kt7kN3", "Kt7kN3",
       "    client-certificate-data: ***\n    token: ***"},
      // JSON Web Tokens, whatever the length of their parts
      {"JWT with a short signature", "jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.Jw7sG1 sent", "Jw7sG1", "jwt *** sent"},
      {"JWT of short parts", "cookie-free eyJ0.eyJ1.Jw8sG2.", "Jw8sG2", "cookie-free ***."},
      {"unsigned JWT", "eyJhbGciOiJub25lIn0.eyJKw7uN3In0. ok", "eyJKw7uN3In0", "*** ok"},
      // A word as the shell makes it: $'…' (its \' closes nothing), $"…",
      // pieces written next to each other, a backslash before a blank.
      {"mysql -p$'…'", R"(mysql -u app -p$'Ab\'Qm1xZ' shop)", "Qm1xZ", "mysql -u app -p$'***' shop"},
      {"--password=$'…'", "run --password=$'Dl4r Dl4s' --host db", "Dl4s", "run --password=$'***' --host db"},
      {"sshpass -p $\"…\"", "sshpass -p $\"Sp9d Sp9e\" ssh build.example.com", "Sp9e",
       "sshpass -p $\"***\" ssh build.example.com"},
      {"curl -u user:$'…'", "curl -u bob:$'Cu3a Cu3b' https://api.example.com/x", "Cu3b",
       "curl -u bob:$'***' https://api.example.com/x"},
      {"--password=\"…\"'…'", "run --password=\"Aj6p\"'Aj6q' --host db", "Aj6q", "run --password=*** --host db"},
      {"--password=…\"… …\"", "run --password=Ab2\"Ab2c Ab2d\" --host db", "Ab2d", "run --password=*** --host db"},
      {"--password=…\\ …", R"(run --password=Bs4a\ Bs4b --host db)", "Bs4b", "run --password=*** --host db"},
      {"'--password' '…'", "run '--password' 'Qo7n' --host db", "Qo7n", "run '--password' '***' --host db"},
      {"'--password=… …'", "run '--password=Qe7a Qe7b' --host db", "Qe7b", "run '--password=***' --host db"},
      {"curl -u \"user\":'…'", "curl -u \"bob\":'Cq2u' https://api.example.com/x", "Cq2u",
       "curl -u \"bob\":'***' https://api.example.com/x"},
      {"user:password@host::module", "rsync -av bob:Rs7y@h::mod /backup", "Rs7y", "rsync -av bob:***@h::mod /backup"},
      {"\"user\":'… …'@host", "rsync -av \"bob\":'Rq7a Rq7b'@h.example.com::mod /backup", "Rq7b",
       "rsync -av \"bob\":***@h.example.com::mod /backup"},
      {"quoted proxy user:password@host", "HTTPS_PROXY=\"admin:Hp7a Hp7b@10.0.0.2:3128\"", "Hp7b",
       "HTTPS_PROXY=\"admin:***@10.0.0.2:3128\""},
      {"mysql -p\"…\"…", "mysql -uroot -p\"My3a\"My3b shop", "My3b", "mysql -uroot -p*** shop"},
      {"7z -p$'…'", "7z x a.7z -p$'Sz3a Sz3b'", "Sz3b", "7z x a.7z -p$'***'"},
      {"ldapsearch -w $'…'", "ldapsearch -x -w $'Ld9a Ld9b' -b dc=example,dc=com", "Ld9b",
       "ldapsearch -x -w $'***' -b dc=example,dc=com"},
      {"smbclient -U user%$'…'", "smbclient //nas/share -U bob%$'Sb9a Sb9b'", "Sb9b",
       "smbclient //nas/share -U bob%$'***'"},
      {"htpasswd -b \"…\"'…'", "htpasswd -b .htpasswd bob \"Hq7a\"'Hq7b'", "Hq7b", "htpasswd -b .htpasswd bob ***"},
      // Secrets a command's first word carries, as the journal shortens the line to it.
      {"PGPASSWORD=$'…' first", "PGPASSWORD=$'Pq3a b' psql -h db shop", "Pq3a", "PGPASSWORD=$'***' psql -h db shop"},
      {"PGPASSWORD=…\\ … first", R"(PGPASSWORD=Pg4a\ Pg4b psql -h db shop)", "Pg4b", "PGPASSWORD=*** psql -h db shop"},
      {"DB_PASSWORD=\"…\"… first", "DB_PASSWORD=\"Dw3a\"Dw3b ./migrate", "Dw3b", "DB_PASSWORD=*** ./migrate"},
      {"API_TOKEN=$\"…\" first", "API_TOKEN=$\"Tk4a Tk4b\" ./deploy", "Tk4b", "API_TOKEN=$\"***\" ./deploy"},
      {"an assignment inside bash -c", "bash -c \"PGPASSWORD='Bc7a Bc7b' psql\"", "Bc7b",
       "bash -c \"PGPASSWORD='***' psql\""},
      // Cookies
      {"curl -b", "curl -b 'sid=Ck7b' https://api.example.com", "Ck7b", "curl -b '***' https://api.example.com"},
      {"curl --cookie", "curl --cookie 'sid=Ck8c; t=1' https://api.example.com", "Ck8c",
       "curl --cookie '***' https://api.example.com"},
      {"Cookie: header", "curl -H 'Cookie: sid=Ck9h' https://api.example.com", "Ck9h",
       "curl -H 'Cookie: ***' https://api.example.com"},
      // A secret on standard input, after an option that reads it there
      {"--with-token <<<", "gh auth login --with-token <<< Gh7wT1", "Gh7wT1", "gh auth login --with-token <<< ***"},
      {"--password-stdin <<< '…'", "docker login -u bob --password-stdin <<< 'Dk5sI1' registry.example.com", "Dk5sI1",
       "docker login -u bob --password-stdin <<< '***' registry.example.com"},
      {"sudo -S <<< '…'", "sudo -S <<< 'Su5dO1' apt-get update", "Su5dO1", "sudo -S <<< '***' apt-get update"},
      {"echo … | --password-stdin", "echo 'Dk6pE1' | docker login -u bob --password-stdin registry.example.com",
       "Dk6pE1", "echo *** | docker login -u bob --password-stdin registry.example.com"},
      {"printf … | sudo -S", "printf '%s' Su6pE2 | sudo -S apt-get update", "Su6pE2",
       "printf *** | sudo -S apt-get update"},
      // The line as the shell joins it: a value on the line after a
      // backslash, short options run together, option names made of
      // pieces; each secret masked alone, the word after it kept.
      {"--password \\ and the value on the next line", "tool --password \\\n  Hn7tR1 next", "Hn7tR1",
       "tool --password \\\n  *** next"},
      {"gh --token \\ and an indented token", "gh auth login --token \\\n    Gt7kN2 --hostname github.example.com",
       "Gt7kN2", "gh auth login --token \\\n    *** --hostname github.example.com"},
      {"sshpass -p \\ over a CRLF line", "sshpass -p \\\r\n Ss6cR3 ssh build.example.com", "Ss6cR3",
       "sshpass -p \\\r\n *** ssh build.example.com"},
      {"curl -ku", "curl -ku bob:Ck7uP1 https://api.example.com/x", "Ck7uP1",
       "curl -ku bob:*** https://api.example.com/x"},
      {"curl -sku", "curl -sku bob:Ck8uP2 https://api.example.com/x", "Ck8uP2",
       "curl -sku bob:*** https://api.example.com/x"},
      {"curl -kubob:…", "curl -kubob:Ck9uP3 https://api.example.com/x", "Ck9uP3",
       "curl -kubob:*** https://api.example.com/x"},
      {"echo … | sudo -kS", "echo Su7kS1 | sudo -kS apt-get update", "Su7kS1", "echo *** | sudo -kS apt-get update"},
      {"echo … | sudo --stdin", "echo Su8sT2 | sudo --stdin apt-get update", "Su8sT2",
       "echo *** | sudo --stdin apt-get update"},
      {"ldapsearch -xw", "ldapsearch -xw Ld6xW1 -b dc=example,dc=com", "Ld6xW1",
       "ldapsearch -xw *** -b dc=example,dc=com"},
      {"--pass\"word\"=", "run --pass\"word\"=Pj7wD1 --host db", "Pj7wD1", "run --pass\"word\"=*** --host db"},
      {"--to'ken' …", "run --to'ken' Tj7kN2 --host db", "Tj7kN2", "run --to'ken' *** --host db"},
      {"--pass\\word=", "run --pass\\word=Pj8wD3 --host db", "Pj8wD3", "run --pass\\word=*** --host db"},
      {"\"--pass\"word=", "run \"--pass\"word=Pj9wD4 --host db", "Pj9wD4", "run \"--pass\"word=*** --host db"},
      // Password options of more programs, and SQL's
      {"zip -P", "zip -P Zp7pW1 -r backup.zip notes", "Zp7pW1", "zip -P *** -r backup.zip notes"},
      {"unzip -P", "unzip -P Uz7pW1 backup.zip -d out", "Uz7pW1", "unzip -P *** backup.zip -d out"},
      {"openssl enc -k", "openssl enc -aes-256-cbc -k Oe7kP1 -in a.txt -out a.enc", "Oe7kP1",
       "openssl enc -aes-256-cbc -k *** -in a.txt -out a.enc"},
      {"openssl enc -pass pass:", "openssl enc -aes-256-cbc -pass pass:Oe8pS2 -in a.txt", "Oe8pS2",
       "openssl enc -aes-256-cbc -pass *** -in a.txt"},
      {"ssh-keygen -N", "ssh-keygen -t ed25519 -N Sk7gN1 -f id_deploy", "Sk7gN1",
       "ssh-keygen -t ed25519 -N *** -f id_deploy"},
      {"SQL IDENTIFIED BY", "mysql -e \"CREATE USER 'bob'@'%' IDENTIFIED BY 'Iq7bY1'; FLUSH PRIVILEGES\" shop",
       "Iq7bY1",
       "mysql -e \"CREATE USER 'bob'@'%' IDENTIFIED BY '***'; FLUSH PRIVILEGES\" shop"},
      {"redis-cli AUTH", "redis-cli -h cache.example.com AUTH Ra7uT1 && redis-cli ping", "Ra7uT1",
       "redis-cli -h cache.example.com AUTH *** && redis-cli ping"},
      {"redis-cli -a", "redis-cli -a Ra8aX2 --no-auth-warning ping", "Ra8aX2",
       "redis-cli -a *** --no-auth-warning ping"},
      {"temporary AWS key id", "key ASIAQX7TMPK3EXAMPLE2 expires", "ASIAQX7TMPK3EXAMPLE2", "key *** expires"},
      // A header inside a quoted argument ends at its closing quote.
      {"'--header=Authorization: Basic …'", "curl '--header=Authorization: Basic Qm7hB1' next", "Qm7hB1",
       "curl '--header=Authorization: Basic ***' next"},
      {"'--header=X-Api-Key: …'", "curl '--header=X-Api-Key: Xk7hA2' next", "Xk7hA2",
       "curl '--header=X-Api-Key: ***' next"},
      // XML and JSON
      {"<password>", "<settings><password>Xm7lP1</password></settings>", "Xm7lP1",
       "<settings><password>***</password></settings>"},
      {"<secret> CDATA", "<secret><![CDATA[Cd7aT1]]></secret>", "Cd7aT1", "<secret><![CDATA[***]]></secret>"},
      {"key and value attributes", "<add key=\"DbPassword\" value=\"Xa7vL1\"/>", "Xa7vL1",
       "<add key=\"***\" value=\"***\"/>"},
      {"property list <key>", "<key>api_token</key>\n<string>Pl7sT1</string>", "Pl7sT1",
       "<key>api_token</key>\n<string>***</string>"},
      {"JSON list of tokens", "{\"tokens\": [\"Js7nT1\", \"Js7nT2\"]}", "Js7nT1", "{\"tokens\": ***}"},
      {"escaped JSON list of passwords", R"({\"passwords\":[\"Jp7wL1\"],\"n\":1})", "Jp7wL1",
       R"({\"passwords\":***,\"n\":1})"},
      // A JSON member broken across lines next to its colon, as pretty
      // printers and hand-written files break it.
      {"JSON member, value on the next line", "{\"password\":\n  \"Jn7lF1\"}", "Jn7lF1",
       "{\"password\":\n  \"***\"}"},
      {"JSON member, value on the next CRLF line", "{\"password\":\r\n  \"Jn8cR2\"\r\n}", "Jn8cR2",
       "{\"password\":\r\n  \"***\"\r\n}"},
      {"JSON member, colon on the next line", "{\"api_token\"\n  : \"Jn9bC3\", \"n\": 1}", "Jn9bC3",
       "{\"api_token\"\n  : \"***\", \"n\": 1}"},
      {"JSON member, a CRLF on each side of the colon", "{\r\n  \"client_secret\"\r\n  :\r\n  \"Jn0cS4\"\r\n}", "Jn0cS4",
       "{\r\n  \"client_secret\"\r\n  :\r\n  \"***\"\r\n}"},
      {"escaped JSON member, value after an escaped line break", R"({\"password\":\n  \"Jn5eS5\"})", "Jn5eS5",
       R"({\"password\":\n  \"***\"})"},
      // A YAML value under a secret key on the lines below it: a block
      // scalar (literal or folded, any chomping) or a plain value indented.
      {"YAML literal block", "password: |\n  Yb7lK1\nuser: bob", "Yb7lK1", "password: |\n  ***\nuser: bob"},
      {"YAML folded block, stripped, nested", "db:\n  password: >-\n    Yb8fD2\n    Yb8fD3\n  host: db\n", "Yb8fD3",
       "db:\n  password: >-\n    ***\n  host: db\n"},
      {"YAML literal block, kept", "token: |+\n  Yb9kP3\n\nnext: 1", "Yb9kP3", "token: |+\n  ***\n\nnext: 1"},
      {"YAML folded block", "secret: >\n  Yb0gT4 Yb0gT5\n", "Yb0gT5", "secret: >\n  ***\n"},
      {"YAML literal block over CRLF lines", "password: |\r\n  Yb5cR6\r\n  Yb5cR7\r\nuser: bob", "Yb5cR7",
       "password: |\r\n  ***\r\nuser: bob"},
      {"YAML block with an indentation indicator and a comment", "api_key: |2- # rotated\n    Yb6dG8\nn: 1", "Yb6dG8",
       "api_key: |2- # rotated\n    ***\nn: 1"},
      {"YAML value on the next line", "password:\n  Yn7xL7\nuser: bob", "Yn7xL7", "password:\n  ***\nuser: bob"},
      {"YAML value on the next line, in a list item", "- name: db\n  password:\n    \"Yn8qT8\"\n", "Yn8qT8",
       "- name: db\n  password:\n    \"***\"\n"},
      // Assignments that append, of the shell and of make.
      {"API_TOKEN+=", "API_TOKEN+=Ap7pT1 ./deploy", "Ap7pT1", "API_TOKEN+=*** ./deploy"},
      {"export PGPASSWORD+=", "export PGPASSWORD+=Ap8pG2", "Ap8pG2", "export PGPASSWORD+=***"},
      {"API_TOKEN+=\"…\"", "API_TOKEN+=\"Ap0q Ap0r\" ./deploy", "Ap0r", "API_TOKEN+=\"***\" ./deploy"},
      {"make +=", "DB_PASS += Ap9mK3\nall:", "Ap9mK3", "DB_PASS += ***\nall:"},
      {"make :::=", "DB_PASS :::= Ap6mK4\nall:", "Ap6mK4", "DB_PASS :::= ***\nall:"},
      // Quoted values after an Authorization scheme.
      {"Authorization: Bearer \"…\"", "curl -H 'Authorization: Bearer \"Az7bQ1\"' https://api.example.com", "Az7bQ1",
       "curl -H 'Authorization: Bearer ***' https://api.example.com"},
      {"Authorization: Digest … response=\"…\"",
       "Authorization: Digest username=\"bob\", realm=\"api\", nonce=\"n1\", uri=\"/x\", response=\"Dg7rS1\"\nnext",
       "Dg7rS1", "Authorization: Digest ***\nnext"},
      {"Authorization: OAuth … oauth_signature=\"…\"",
       "-H \"Authorization: OAuth oauth_consumer_key=\\\"ck\\\", oauth_signature=\\\"Oa7sG1\\\"\" next", "Oa7sG1",
       "-H \"Authorization: OAuth ***\" next"},
      {"Digest auth-params in a log", "retrying with Digest username=\"bob\", response=\"Dg8rS2\", qop=auth", "Dg8rS2",
       "retrying with Digest username=\"bob\", response=\"***\", qop=auth"},
      {"OAuth auth-params in a log", "signed OAuth realm=\"x\", oauth_signature=\"Oa8sG2\", oauth_nonce=\"n\"", "Oa8sG2",
       "signed OAuth realm=\"x\", oauth_signature=\"***\", oauth_nonce=\"n\""},
      {"AWS signature auth-params in a log",
       "signed AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20240101/us-east-1/s3/aws4_request, SignedHeaders=host, "
       "Signature=Aw7sG1 sent",
       "Aw7sG1",
       "signed AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20240101/us-east-1/s3/aws4_request, SignedHeaders=host, "
       "Signature=*** sent"},
      // Names that end in auth as a word of their own: redis-cli's password,
      // a basic-auth pair.
      {"REDISCLI_AUTH=", "REDISCLI_AUTH=Ra9uT3 redis-cli ping", "Ra9uT3", "REDISCLI_AUTH=*** redis-cli ping"},
      {"BASIC_AUTH=user:password", "BASIC_AUTH=bob:Ba7sC1 ./serve --port 8080", "Ba7sC1",
       "BASIC_AUTH=*** ./serve --port 8080"},
  };
  for (const char* prefix : {"xoxa-", "xoxb-", "xoxp-", "xoxr-"}) {
    const std::string planted = std::string("Xo7") + prefix[3] + "S1";
    cases.push_back({prefix, std::string("slack ") + prefix + planted + " set", planted, "slack *** set"});
  }
  // A URL's query parameters named as secrets, in any letter case.
  int n = 0;
  for (const char* name : {"key", "api_key", "apikey", "token", "access_token", "sig", "signature", "password", "secret",
                           "client_secret", "KEY", "Sig", "X-Amz-Signature"}) {
    const std::string planted = "Qp7v" + std::to_string(n++) + "Z";
    const std::string url = std::string("https://maps.example.com/api?lang=zh&") + name + "=";
    cases.push_back({std::string("query ") + name, url + planted + "&page=2 failed", planted, url + "***&page=2 failed"});
  }
  return cases;
}

// Whether a text as it was kept or sent holds the case as it should: the
// secret nowhere, and the case's text exactly as masked (as it is, or inside
// a JSON text), so nothing after the secret is lost, a closing quote and the
// next word included.
inline ::testing::AssertionResult masked_whole(const PlantedSecret& c, std::string_view kept) {
  if (kept.find(c.planted) != std::string_view::npos) {
    return ::testing::AssertionFailure() << c.shape << ": the secret stands in " << kept;
  }
  const std::string quoted = nlohmann::json(c.masked).dump();
  if (kept.find(c.masked) != std::string_view::npos ||
      kept.find(std::string_view(quoted).substr(1, quoted.size() - 2)) != std::string_view::npos) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << c.shape << ": " << c.masked << " does not stand whole in " << kept;
}

}  // namespace kavio::testkit
