/*
 * Finds the local Ollama program, reports its state and imports model files by running it as a
 * child process. Inspection looks the program up once and puts both queries to that same path,
 * then derives serving, models, readiness and at most one blocker from the answers. Import checks
 * its input first, writes a Modelfile into the application's own folder and lets `ollama create`
 * do the rest. The two judge a run differently: inspection looks only at standard output, import
 * at the exit code.
 */
#include "machine/ollama.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "lib/child_env.hpp"
#include "lib/home.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

// Each query of the inspection gets this long, so the three fit the action's
// 10 s limit even when the engine hangs.
constexpr std::chrono::milliseconds kQueryLimit{3000};

bool is_program(const fs::path& p) {
  // stat follows symbolic links, so a link to the program counts. The regular-file test is needed
  // because directories usually carry the execute bit too.
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

bool blank(std::string_view s) { return trim_unicode(s).empty(); }

}  // namespace

std::optional<fs::path> find_ollama() {
  for (const char* fixed : {"/usr/local/bin/ollama", "/opt/homebrew/bin/ollama"}) {
    if (is_program(fixed)) return fs::path(fixed);
  }
  for (const auto& dir : tool_search_dirs()) {
    if (is_program(dir / "ollama")) return dir / "ollama";
  }
  // Also the PATH itself: the program found is the program run, so an engine
  // installed anywhere on the PATH is both counted and asked.
  if (auto on_path = find_in_path("ollama", env_raw("PATH").value_or(""))) {
    std::error_code ec;
    // A relative PATH entry would yield a path that depends on the working directory, so it is
    // made absolute; if that fails, the path is used as found.
    fs::path p = fs::absolute(*on_path, ec);
    return ec ? fs::path(*on_path) : p;
  }
  return std::nullopt;
}

namespace {

// Unlike capture_stdout, blank output comes back as text, not as nothing, so status_of tests for
// blank itself.
std::optional<std::string> run_program(const fs::path& program, const std::vector<std::string>& args,
                                       std::optional<std::chrono::milliseconds> limit) {
  Command cmd(program.string(), args);
  cmd.stdin_mode(Stdio::Null);
  // What a time-out ends is the program with everything it started.
  if (limit) cmd.group(ProcessGroup::Own);
  auto out = run_captured(std::move(cmd), limit);
  if (!out || out->timed_out) return std::nullopt;
  return utf8_lossy(out->out);
}

OllamaStatus status_of(const std::optional<fs::path>& program) {
  OllamaStatus s;
  if (!program) {
    s.blockers = {"还没安装 Ollama 引擎"};
    return s;
  }
  s.installed = true;
  // A failed version query only leaves the version empty; the engine still counts as installed and
  // the listing is still asked for.
  if (auto v = run_program(*program, {"--version"}, kQueryLimit); v && !blank(*v)) {
    s.version = std::string(trim_unicode(*v));
  }
  // One listing answers both questions, so they cannot disagree.
  auto listing = run_program(*program, {"list"}, kQueryLimit);
  // Any non-blank listing counts as serving. A header with no rows therefore means serving without
  // models, which gets its own blocker below.
  s.serving = listing && !blank(*listing);
  if (s.serving) s.models = parse_ollama_list(*listing);
  if (!s.serving) {
    s.blockers = {"引擎没在跑（本地 11434 端口没人服务）"};
  } else if (s.models.empty()) {
    s.blockers = {"引擎在跑，但一个模型都没下载"};
  } else {
    s.ready = true;
  }
  return s;
}

}  // namespace

std::optional<std::string> run_ollama(const std::vector<std::string>& args,
                                      std::optional<std::chrono::milliseconds> limit) {
  auto program = find_ollama();
  if (!program) return std::nullopt;
  return run_program(*program, args, limit);
}

// For "NAME ID\nqwen2.5:7b abc\n" the result is one name, "qwen2.5:7b". Text without a line feed
// is taken as a header alone and gives an empty list.
std::vector<std::string> parse_ollama_list(std::string_view listing) {
  std::vector<std::string> names;
  std::size_t at = listing.find('\n');  // the header line is skipped
  if (at == std::string_view::npos) return names;
  ++at;
  while (at < listing.size()) {
    auto nl = listing.find('\n', at);
    std::string_view line = listing.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    // Without a further line feed, at moves to the end, so an unterminated last row is still read
    // and the loop then stops.
    at = nl == std::string_view::npos ? listing.size() : nl + 1;
    // A carriage return counts as white space, so it neither sticks to a name nor turns a blank
    // row into one.
    auto first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) continue;
    auto end = line.find_first_of(" \t\r", first);
    names.emplace_back(line.substr(first, end == std::string_view::npos ? std::string_view::npos : end - first));
  }
  return names;
}

OllamaStatus inspect_ollama_status() { return status_of(find_ollama()); }

ordered_json ollama_status_json(const OllamaStatus& s) {
  ordered_json j = ordered_json::object();
  j["installed"] = s.installed;
  j["serving"] = s.serving;
  j["version"] = s.version ? ordered_json(*s.version) : ordered_json(nullptr);
  j["models"] = s.models;
  j["ready"] = s.ready;
  j["blockers"] = s.blockers;
  return j;
}

bool valid_ollama_model_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  // As unsigned char, bytes of non-ASCII letters are 128 or more and fail each range. A slash
  // fails too, which keeps "Modelfile-" plus the name a single file name.
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.' || c == ':';
    if (!ok) return false;
  }
  return true;
}

// The input checks and the program lookup come before the first write, so a refused import leaves
// no folder or Modelfile behind.
std::expected<std::string, std::string> import_gguf_model(const std::string& path, const std::string& name) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::unexpected(fmt::format("找不到这个文件：{}", path));
  // The extension is lowered before comparing, so "model.GGUF" is accepted.
  if (ascii_lower(fs::path(path).extension().string()) != ".gguf") {
    return std::unexpected(std::string("只认 .gguf 文件（Ollama 能直接吃的就是这种）"));
  }
  if (!valid_ollama_model_name(name)) {
    return std::unexpected(std::string("模型名只能用字母、数字和 - _ . :（这个名字之后要当命令参数用）"));
  }
  // The path becomes one line of the Modelfile: a line break in it would add
  // instructions of its own.
  if (path.find_first_of("\r\n") != std::string::npos) {
    return std::unexpected(std::string("文件路径里有换行，Ollama 的 Modelfile 没法引用它，请把文件改个名再导入"));
  }
  auto program = find_ollama();
  if (!program) return std::unexpected(std::string("没找到 ollama，先装引擎"));

  fs::path dir = kavio_home_dir() / "ollama";
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("建目录失败：{}", ec.message()));
  // The Modelfile lives in another folder: a relative path would be read from there.
  fs::path model_file = fs::absolute(path, ec);
  if (ec) model_file = path;
  // The file is named after the model, so importing again under the same name replaces the earlier
  // Modelfile.
  fs::path modelfile = dir / ("Modelfile-" + name);
  if (auto w = write_file_atomic(modelfile, "FROM " + model_file.string() + "\n"); !w) {
    return std::unexpected(fmt::format("写 Modelfile 失败：{}", w.error()));
  }

  Command cmd(program->string(), {"create", name, "-f", modelfile.string()});
  cmd.stdin_mode(Stdio::Null);
  // Runs without a time limit, since creating a model from a large file can take long; the calling
  // thread is blocked until it ends.
  auto run = run_captured(std::move(cmd));
  if (!run) return std::unexpected(fmt::format("起 ollama 失败：{}", run.error()));
  if (run->exit_code == 0) return fmt::format("已导入：{}（现在可以在「已下载」里直接运行它）", name);
  // The user sees what ollama wrote to standard error, trimmed first and then cut to 600
  // characters; if nothing remains, a fixed sentence takes its place.
  std::string reason = truncate_chars(trim_unicode(utf8_lossy(run->err)), 600);
  if (reason.empty()) return std::unexpected(std::string("导入失败（ollama 没给原因）"));
  return std::unexpected(reason);
}

void bind_ollama_action() {
  bind_action("runtime.ollama.inspect", [](const std::string&, json, const ProgressSink&) -> ActionResult {
    // The same passage through text as in the hardware action, from ordered_json to the reply's
    // type.
    auto reply = parse_json(json_compact(ollama_status_json(inspect_ollama_status())));
    if (!reply) return std::unexpected("serialize_action_result: " + reply.error());
    return *reply;
  });
}

}  // namespace kavio
