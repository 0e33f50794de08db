#pragma once
// Texts that hold a credential, each with the value planted in it, for the
// tests of every place a text is kept or sent: the masking itself, the
// activity journal, the bug record, the report upload and the feedback. One
// table, so that a shape added here is tried everywhere.
//
// The planted values are short and plain on purpose: no rule that goes by a
// key's look (length, mixed letters and digits, a known prefix) finds them, so
// only the rule for the shape can.
#include <string>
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

}  // namespace kavio::testkit
