// The local Ollama engine: a stand-in `ollama` client (the shell and curl for
// the quick questions, Node.js for create; the real one is a client of its own
// local service too) that talks to a loopback server
// speaking the engine's /api/version, /api/tags and /api/create, found where
// the real one would be. Every start of a copy is recorded, so a test sees
// which copy of the program ran.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "host/fake_page.hpp"
#include "machine/commands.hpp"
#include "machine/ollama.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "testkit/http_server.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;

constexpr const char* kClientScript = R"JS(
const http = require('http');
const fs = require('fs');
const host = (process.env.OLLAMA_HOST || '127.0.0.1:11434').replace(/^https?:\/\//, '');
const [hostname, port] = host.split(':');
function request(method, path, body) {
  return new Promise((resolve, reject) => {
    const r = http.request({hostname, port: Number(port), path, method,
                            headers: {'content-type': 'application/json'}}, (res) => {
      let data = '';
      res.on('data', (c) => data += c);
      res.on('end', () => resolve({status: res.statusCode, body: data}));
    });
    r.on('error', reject);
    if (body) r.write(body);
    r.end();
  });
}
const args = process.argv.slice(2);
(async () => {
  try {
    if (args[0] === 'create') {
      const name = args[1];
      const modelfile = fs.readFileSync(args[args.indexOf('-f') + 1], 'utf8');
      const from = /^FROM (.*)$/m.exec(modelfile)[1];
      if (fs.readFileSync(from).subarray(0, 4).toString('latin1') !== 'GGUF') {
        console.error('Error: invalid file magic');
        process.exit(1);
      }
      const r = await request('POST', '/api/create', JSON.stringify({model: name, from}));
      if (r.status !== 200) {
        console.error('Error: ' + JSON.parse(r.body).error);
        process.exit(1);
      }
      console.log('success');
      return;
    }
    console.error('Error: unknown command ' + args[0]);
    process.exit(2);
  } catch (e) {
    console.error('Error: could not connect to ollama app, is it running?');
    process.exit(1);
  }
})();
)JS";

class Ollama : public testkit::HomeTest {
 protected:
  void SetUp() override {
    // These places are fixed, so no change to the PATH could hide a program there; tests that
    // expect none, or a certain copy, could not hold.
    for (const char* fixed : {"/usr/local/bin/ollama", "/opt/homebrew/bin/ollama"}) {
      if (fs::exists(fixed)) GTEST_SKIP() << "an ollama of this machine at " << fixed;
    }
    saved_path_ = env_raw("PATH");
    saved_host_ = env_raw("OLLAMA_HOST");
    auto node = find_in_path("node", saved_path_.value_or("/usr/bin:/bin"));
    ASSERT_TRUE(node) << "node is needed for the stand-in client";
    node_ = *node;
    script_ = home.write_file("standin/ollama.js", kClientScript);
    // The machine's own folders stay on the PATH, minus any ollama in them.
    std::string path = saved_path_.value_or("/usr/bin:/bin");
    // Falls back to the bare system folders if the full PATH offers an ollama; the second look
    // skips the test if even those have one.
    if (find_in_path("ollama", path)) path = "/usr/bin:/bin";
    if (find_in_path("ollama", path)) GTEST_SKIP() << "an ollama on this machine's PATH";
    base_path_ = path;
    env_set("PATH", base_path_);
    // The server is a member and so is already built here, with its port known.
    env_set("OLLAMA_HOST", fmt::format("127.0.0.1:{}", server.port()));
    // Only the version is answered by default. The model list and create need a route from the
    // test itself.
    server.route("GET", "/api/version", testkit::HttpResponse::json(R"({"version":"0.5.7"})"));
  }
  void TearDown() override {
    if (saved_path_) env_set("PATH", *saved_path_);
    else env_unset("PATH");
    if (saved_host_) env_set("OLLAMA_HOST", *saved_host_);
    else env_unset("OLLAMA_HOST");
  }

  // A copy of the client in `dir` that records its own path on each start.
  fs::path install_copy(const fs::path& dir) {
    fs::create_directories(dir);
    // Each start is logged as "$0 $1", the path the program was started under and its first
    // argument. Two copies in different folders can therefore be told apart in the log.
    fs::path p = dir / "ollama";
    // "--version" and "list" are answered by the shell and curl (as the Node
    // script would answer them): the engine's 3 s limit on each holds also on
    // a loaded machine, where starting Node alone may take that long.
    std::ofstream(p) << "#!/bin/sh\necho \"$0 $1\" >> '" << calls_.string() << "'\n"
                     << "h=\"${OLLAMA_HOST:-127.0.0.1:11434}\"; h=\"${h#http://}\"; h=\"${h#https://}\"\n"
                     << "if [ \"$1\" = --version ]; then\n"
                     << "  if body=$(/usr/bin/curl -sf \"http://$h/api/version\"); then\n"
                     << "    echo \"ollama version is $(printf %s \"$body\" | sed 's/.*\"version\":\"\\([^\"]*\\)\".*/\\1/')\"\n"
                     << "  else\n"
                     << "    echo 'Warning: could not connect to a running Ollama instance' >&2\n"
                     << "    echo 'Warning: client version is 0.0.0-standin'\n"
                     << "  fi\n"
                     << "  exit 0\n"
                     << "fi\n"
                     << "if [ \"$1\" = list ]; then\n"
                     << "  if ! body=$(/usr/bin/curl -sf \"http://$h/api/tags\"); then\n"
                     << "    echo 'Error: could not connect to ollama app, is it running?' >&2\n"
                     << "    exit 1\n"
                     << "  fi\n"
                     << "  echo 'NAME                 ID              SIZE      MODIFIED'\n"
                     << "  printf %s \"$body\" | grep -o '\"name\":\"[^\"]*\"' | sed 's/^\"name\":\"\\(.*\\)\"$/\\1    8eeb52dfb3bb    4.7 GB    2 days ago/'\n"
                     << "  echo\n"
                     << "  exit 0\n"
                     << "fi\n"
                     << "exec '" << node_ << "' '" << script_.string() << "' \"$@\"\n";
    ::chmod(p.c_str(), 0755);
    return p;
  }
  void serve_models(const std::vector<std::string>& names) {
    auto models = nlohmann::json::array();
    for (const auto& n : names) models.push_back({{"name", n}, {"model", n}, {"size", 4683087332}});
    server.route("GET", "/api/tags", testkit::HttpResponse::json(nlohmann::json{{"models", models}}.dump()));
  }
  // Returns the starts in order. As long as no copy has run there is no log file, and the list is
  // empty.
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::ifstream in(calls_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The length of 4 is needed: built from the bare literal, the string would end at its first zero
  // byte. Another head gives a file with a proper name but the wrong content.
  fs::path gguf(const std::string& name, const std::string& head = "GGUF") {
    return home.write_file("models/" + name, head + std::string("\x03\x00\x00\x00", 4) + "tiny");
  }

  testkit::LoopbackServer server;
  std::optional<std::string> saved_path_, saved_host_;
  std::string node_, base_path_;
  fs::path script_;
  // home belongs to the base class, which is constructed before this initializer runs.
  fs::path calls_ = home.root() / "ollama-calls.log";
};

TEST_F(Ollama, NotInstalled) {
  EXPECT_FALSE(find_ollama());
  auto s = inspect_ollama_status();
  // Compares the text and so the key order too; an unknown version must be null, not an empty
  // string.
  EXPECT_EQ(ollama_status_json(s).dump(),
            R"({"installed":false,"serving":false,"version":null,"models":[],"ready":false,"blockers":["还没安装 Ollama 引擎"]})");
  // The file itself is valid, so the refusal can only be about the missing program.
  EXPECT_EQ(import_gguf_model(gguf("m.gguf").string(), "m"), std::unexpected(std::string("没找到 ollama，先装引擎")));
}

TEST_F(Ollama, ServingWithModels) {
  install_copy(home.bin_dir());
  serve_models({"qwen2.5:7b", "llama3.2:3b"});
  wire_machine();
  testkit::FakePage page;
  auto reply = page.call("ollama_status");
  ASSERT_TRUE(reply.ok) << reply.value_text;
  // The version is the whole line the program printed, not just the number, and the models keep
  // the order of the list.
  EXPECT_EQ(reply.value(), nlohmann::json::parse(R"({"installed":true,"serving":true,"version":"ollama version is 0.5.7",
      "models":["qwen2.5:7b","llama3.2:3b"],"ready":true,"blockers":[]})"));
}

TEST_F(Ollama, ServingWithoutModels) {
  install_copy(home.bin_dir());
  serve_models({});
  auto s = inspect_ollama_status();
  EXPECT_TRUE(s.serving);
  EXPECT_TRUE(s.models.empty());
  EXPECT_FALSE(s.ready);
  EXPECT_EQ(s.blockers, std::vector<std::string>{"引擎在跑，但一个模型都没下载"});
}

TEST_F(Ollama, InstalledButStopped) {
  install_copy(home.bin_dir());
  // From here on "list" exits with 1, which makes the engine count as not serving. "--version"
  // still exits with 0, so the program remains installed.
  server.stop();  // nothing answers on the engine's port any more
  auto s = inspect_ollama_status();
  EXPECT_TRUE(s.installed);
  EXPECT_FALSE(s.serving);
  EXPECT_EQ(s.version, "Warning: client version is 0.0.0-standin");
  EXPECT_TRUE(s.models.empty());
  EXPECT_EQ(s.blockers, std::vector<std::string>{"引擎没在跑（本地 11434 端口没人服务）"});
}

TEST_F(Ollama, AProgramFoundOnThePathIsTheOneThatRuns) {
  // Only on the PATH, outside every tool folder: counted as installed and asked too.
  fs::path elsewhere = install_copy(home.root() / "opt" / "ollama" / "bin");
  // The copy's folder is put in front of the cleaned PATH, so this is the only ollama to be found.
  env_set("PATH", elsewhere.parent_path().string() + ":" + base_path_);
  serve_models({"qwen2.5:3b"});
  EXPECT_EQ(find_ollama(), elsewhere);
  auto s = inspect_ollama_status();
  EXPECT_TRUE(s.installed);
  EXPECT_TRUE(s.serving);
  EXPECT_EQ(s.models, std::vector<std::string>{"qwen2.5:3b"});
  server.route("POST", "/api/create", testkit::HttpResponse::json(R"({"status":"success"})"));
  EXPECT_TRUE(import_gguf_model(gguf("a.gguf").string(), "a"));
  // The blank after the path makes the whole path match, not just its beginning.
  for (const auto& line : calls()) EXPECT_TRUE(line.starts_with(elsewhere.string() + " ")) << line;
  EXPECT_EQ(calls().size(), 3u);  // --version, list, create
}

TEST_F(Ollama, TheFoundCopyRunsNotAnother) {
  fs::path preferred = install_copy(home.bin_dir());
  fs::path other = install_copy(home.root() / "opt" / "other");
  // The other copy is first on the PATH, yet the one in the home's bin folder is expected: that
  // folder outranks the PATH, for finding and for running alike.
  env_set("PATH", other.parent_path().string() + ":" + base_path_);
  serve_models({"gemma2:9b"});
  EXPECT_EQ(find_ollama(), preferred);
  EXPECT_TRUE(inspect_ollama_status().ready);
  // Without a single logged start the loop below would pass without checking anything.
  ASSERT_FALSE(calls().empty());
  for (const auto& line : calls()) EXPECT_TRUE(line.starts_with(preferred.string() + " ")) << line;
}

TEST_F(Ollama, ImportWritesTheModelfileAndCreates) {
  install_copy(home.bin_dir());
  server.route("POST", "/api/create", testkit::HttpResponse::json(R"({"status":"success"})"));
  // The upper-case extension has to be accepted as well.
  fs::path model = gguf("MODEL.GGUF");
  wire_machine();
  testkit::FakePage page;
  auto reply = page.call("import_gguf_model", {{"path", model.string()}, {"name", "my-model:q4"}});
  ASSERT_TRUE(reply.ok) << reply.value_text;
  EXPECT_EQ(reply.value(), "已导入：my-model:q4（现在可以在「已下载」里直接运行它）");
  // The model name becomes part of the file name, colon included, and the file holds a single FROM
  // line.
  EXPECT_EQ(testkit::slurp(home.root() / ".kavio" / "ollama" / "Modelfile-my-model:q4"), "FROM " + model.string() + "\n");
  std::vector<testkit::HttpRequest> creates;
  // The server keeps all requests, so the create calls are filtered out before they are counted.
  for (const auto& r : server.requests()) {
    if (r.path == "/api/create") creates.push_back(r);
  }
  ASSERT_EQ(creates.size(), 1u);
  auto body = nlohmann::json::parse(creates[0].body);
  EXPECT_EQ(body["model"], "my-model:q4");
  EXPECT_EQ(body["from"], model.string());
}

// The folder has no .gguf extension and still gets the "not found" text, so the check for a
// regular file comes before the one for the extension. Names are limited to 64 characters: 64
// pass, 65 do not. A slash must be refused because the name also goes into the Modelfile's file
// name.
TEST_F(Ollama, ImportRefusals) {
  install_copy(home.bin_dir());
  // Create would succeed, so a case that slips past the checks shows up as an import instead of
  // failing for another reason.
  server.route("POST", "/api/create", testkit::HttpResponse::json(R"({"status":"success"})"));
  const std::string ok = gguf("ok.gguf").string();
  const std::string bin = home.write_file("models/model.bin", "GGUF....").string();
  const std::string folder = (home.root() / "models").string();
  const std::string missing = (home.root() / "models" / "gone.gguf").string();
  const std::string bad_name = "模型名只能用字母、数字和 - _ . :（这个名字之后要当命令参数用）";
  struct Case {
    std::string path, name;
    std::optional<std::string> error;  // nothing: imported
  } cases[] = {
      {missing, "m", "找不到这个文件：" + missing},
      {folder, "m", "找不到这个文件：" + folder},
      {bin, "m", std::string("只认 .gguf 文件（Ollama 能直接吃的就是这种）")},
      {ok, "", bad_name},
      {ok, "with blank", bad_name},
      {ok, "a/b", bad_name},
      {ok, "千问", bad_name},
      {ok, std::string(65, 'a'), bad_name},
      {ok, std::string(64, 'a'), std::nullopt},
      {ok, "Qwen2.5_local-1:latest", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = import_gguf_model(c.path, c.name);
    SCOPED_TRACE(c.path + " as " + c.name);
    if (c.error) {
      EXPECT_EQ(r, std::unexpected(*c.error));
    } else {
      EXPECT_TRUE(r) << r.error();
    }
  }
}

TEST_F(Ollama, RefusedFileCreatesNoFolder) {
  // The content begins like a real model, so it is the extension that gets the file refused.
  install_copy(home.bin_dir());
  auto r = import_gguf_model(home.write_file("model.bin", "GGUF").string(), "m");
  EXPECT_FALSE(r);
  // A refusal must come before anything is written to disk.
  EXPECT_FALSE(fs::exists(home.root() / ".kavio" / "ollama"));
}

TEST_F(Ollama, APathWithALineBreakIsRefused) {
  install_copy(home.bin_dir());
  // The file exists and its name ends in .gguf, so the other checks let it through. Written into
  // the Modelfile, the part after the line break would become an instruction of its own.
  auto path = gguf("evil\nADAPTER x.gguf");
  auto r = import_gguf_model(path.string(), "m");
  ASSERT_FALSE(r);
  // Looks only for the word for line break, leaving the rest of the message free to change.
  EXPECT_NE(r.error().find("换行"), std::string::npos) << r.error();
  EXPECT_FALSE(fs::exists(home.root() / ".kavio" / "ollama"));
}

TEST_F(Ollama, CreateFailures) {
  install_copy(home.bin_dir());
  std::string long_reason(1000, 'x');
  server.route("POST", "/api/create",
               testkit::HttpResponse::json(nlohmann::json{{"error", long_reason}}.dump(), 400));
  auto r = import_gguf_model(gguf("big.gguf").string(), "big");
  // The text is cut to 600 characters: 7 for "Error: " and 593 of the 1000 x.
  EXPECT_EQ(r, std::unexpected(("Error: " + long_reason).substr(0, 600)));

  // Not a GGUF file inside: the engine's own complaint is the text.
  r = import_gguf_model(gguf("fake.gguf", "JUNK").string(), "fake");
  // The import looks at the name and leaves the content to the client, whose message is passed on
  // without its trailing line break.
  EXPECT_EQ(r, std::unexpected(std::string("Error: invalid file magic")));

  // A program that fails without a word.
  home.write_program("ollama", "exit 1");
  r = import_gguf_model(gguf("quiet.gguf").string(), "quiet");
  // With no output to quote, a fixed text stands in, so the user does not get an empty error.
  EXPECT_EQ(r, std::unexpected(std::string("导入失败（ollama 没给原因）")));
}

TEST_F(Ollama, InstallIsAHint) {
  wire_machine();
  testkit::FakePage page;
  for (int i = 0; i < 2; ++i) {
    auto reply = page.call("install_ollama");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value(), "当前平台请到板块里点「打开官网」下载 Ollama（Linux 版）安装。");
  }
}

// The header line is dropped and the first column of each other line is taken, with blanks or tabs
// as separators. Lines that are empty or hold only blanks give no model.
TEST(OllamaList, Parse) {
  EXPECT_EQ(parse_ollama_list("NAME ID SIZE\nqwen2.5:7b  abc  4.7 GB\n\n   \nllama3.2:3b\tdef\n"),
            (std::vector<std::string>{"qwen2.5:7b", "llama3.2:3b"}));
  EXPECT_TRUE(parse_ollama_list("NAME ID SIZE MODIFIED\n").empty());
  EXPECT_TRUE(parse_ollama_list("").empty());
}

}  // namespace
}  // namespace kavio
