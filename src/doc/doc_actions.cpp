/*
 * Carries out the document actions by checking their input, finding the skill-pack script and
 * running it as a child process. Reading and editing both build a Command and hand it to
 * run_doc_script, which bounds the run and turns the script's standard output into JSON. Input
 * errors and missing packs are answered before a process is started. The inspect action starts no
 * script and only reports what is present on disk.
 */
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "doc/doc.hpp"
#include "lib/child_env.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "platform/environment.hpp"
#include "platform/fs_probe.hpp"

namespace kavio {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::chrono::seconds kReadLimit{120};
constexpr std::chrono::seconds kEditLimit{180};

// Scripts get paths as separate arguments, never through a shell; still, a
// relative path would be resolved against whatever folder the script runs in,
// and one beginning with "-" could be read as an option. Only absolute paths
// (which never begin with "-") are passed on.
std::optional<std::string> refuse_unsafe_path(std::string_view member, const std::string& path) {
  if (fs::path(path).is_absolute()) return std::nullopt;
  return fmt::format("invalid_input: {} 必须是绝对路径（不收相对路径，也不收以 - 开头的路径）：{}", member,
                     path);
}

// A member that is absent and one of another type both read as the empty string, so callers need
// only one check for emptiness.
std::string text_member(const json& input, const char* key) {
  auto it = input.find(key);
  return it != input.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

fs::path doc_skill_script_path(std::string_view pack, std::string_view script) {
  return home_dir() / ".kavio" / "skills" / fs::path(std::string(pack)) / "scripts" /
         fs::path(std::string(script));
}

std::vector<std::string> missing_doc_packs(std::span<const DocScript> scripts) {
  std::vector<std::string> missing;
  for (const auto& s : scripts) {
    // Tests only that the entry exists, afresh on each call, so a pack installed meanwhile is seen
    // without a restart.
    if (!entry_exists(doc_skill_script_path(s.pack, s.script))) missing.emplace_back(s.pack);
  }
  return missing;
}

std::expected<json, std::string> run_doc_script(Command command, std::string_view label,
                                                std::chrono::seconds timeout) {
  // Set here and not by the callers, so reading and editing scripts look up their helper programs
  // in the same folders.
  command.set_env("PATH", child_path_value(portable_node_bin()));
  command.stdin_mode(Stdio::Null);
  // The script's own children (a converter it starts, a pipe it forks) go
  // down with it at the time limit.
  command.group(ProcessGroup::Own);

  // Ended at the first whole second past the limit.
  auto captured = run_captured(std::move(command), timeout + 1s);
  if (!captured) return std::unexpected(fmt::format("{} 起不来: {}", label, captured.error()));
  // The message names the caller's limit, not the extra second: a 120-second limit ends the run at
  // 121 seconds and still reports 120s.
  if (captured->timed_out) return std::unexpected(fmt::format("{} 超时（{}s）", label, timeout.count()));

  const std::string out = utf8_lossy(captured->out);
  const std::string err(trim_unicode(utf8_lossy(captured->err)));
  // Lines printed before the object are skipped: `loading {"ok":true} done` is parsed from the
  // brace on. The exit status isn't consulted, so a script that fails but prints a JSON object
  // still yields that object as the result.
  auto brace = out.find('{');
  if (brace == std::string::npos) return std::unexpected(fmt::format("{} 没有输出 JSON。stderr: {}", label, err));
  // One value from the first "{"; whatever the script printed after it is not ours to read.
  try {
    // Stream extraction stops after one complete value, whereas json::parse would reject any
    // trailing text.
    std::istringstream in(out.substr(brace));
    json value;
    in >> value;
    return value;
  } catch (const json::exception& e) {
    return std::unexpected(
        fmt::format("{} 输出不是合法 JSON: {}；stderr: {}", label, json_error_without_input(e.what()), err));
  }
}

json doc_inspect() {
  json scripts = json::array();
  for (const auto& s : kDocScripts) {
    auto path = doc_skill_script_path(s.pack, s.script);
    scripts.push_back({{"pack", s.pack}, {"script", s.script}, {"present", entry_exists(path)},
                       {"path", utf8_lossy(path.string())}});
  }
  json blockers = json::array();
  // Covers the three generators as well, so a missing generator pack clears `ready` even though
  // reading and editing don't use it.
  auto missing = missing_doc_packs(kDocScripts);
  if (!missing.empty()) {
    std::string names;
    // The separator goes before each name but the first, giving `kavio-docx / kavio-ppt` for two
    // missing packs.
    for (const auto& pack : missing) names += (names.empty() ? "" : " / ") + pack;
    blockers.push_back(fmt::format(
        "这些技能包还没同步到 ~/.kavio/skills：{} —— 开机后台线程会补，也可以跑 runtime.skillpack.install", names));
  }
  auto python = portable_python3_bin();
  if (!python) blockers.push_back("找不到便携 Python：doc.read 读 PDF/Word 那条路跑不了（改文档不受影响）");
  // `ready` is true only with no blockers at all. A missing Python therefore clears it, although
  // doc_edit would still run.
  return {{"blockers", blockers},
          {"node", node_executable()},
          {"python", python ? json(utf8_lossy(python->string())) : json(nullptr)},
          {"ready", blockers.empty()},
          {"scripts", scripts}};
}

std::expected<json, std::string> doc_read(const json& input) {
  // The trimmed path is the one checked and passed on, so white space around a pasted path does no
  // harm.
  const std::string file(trim_unicode(text_member(input, "file")));
  if (file.empty()) return std::unexpected(std::string("invalid_input: file 不能是空字符串"));
  if (auto refused = refuse_unsafe_path("file", file)) return std::unexpected(*refused);
  std::optional<std::string> keywords;
  if (auto it = input.find("keywords"); it != input.end() && it->is_string()) keywords = it->get<std::string>();
  std::optional<std::uint64_t> max_chars;
  if (auto it = input.find("max_chars"); it != input.end() && it->is_number_integer()) {
    // The library may hold a non-negative integer as signed or unsigned, so both forms are
    // accepted. A negative value such as -5 is ignored, not refused; converted to unsigned it
    // would become a huge limit.
    if (it->is_number_unsigned() || it->get<std::int64_t>() >= 0) max_chars = it->get<std::uint64_t>();
  }

  // Depends on the order of kDocScripts: entry 1 must stay the read script, and doc_edit relies on
  // entry 0 in the same way.
  const DocScript reader = kDocScripts[1];
  if (!missing_doc_packs({&reader, 1}).empty()) {
    return std::unexpected(std::string("kavio-office-read 技能包没同步到 ~/.kavio/skills，先跑 runtime.skillpack.install"));
  }
  // The portable Python only: the packages the script needs are installed there.
  auto python = portable_python3_bin();
  if (!python) return std::unexpected(std::string("找不到便携 Python —— 读文档这条路要它"));

  Command command(python->string(), {doc_skill_script_path(reader.pack, reader.script).string(), file, "--json"});
  // Blank keywords leave the option out, while others are passed as written, with their outer
  // white space.
  if (keywords && !trim_unicode(*keywords).empty()) command.arg("--keywords").arg(*keywords);
  // Zero is treated like an absent limit: the option is left out.
  if (max_chars && *max_chars != 0) command.arg("--max-chars").arg(std::to_string(*max_chars));
  return run_doc_script(std::move(command), "读文档", kReadLimit);
}

std::expected<json, std::string> doc_edit(const json& input) {
  const std::string file(trim_unicode(text_member(input, "file")));
  std::vector<std::string> replacements;
  if (auto it = input.find("replacements"); it != input.end() && it->is_array()) {
    for (const auto& item : *it) {
      // Entries that aren't strings are dropped silently, so a list holding nothing else is
      // refused below as empty.
      if (item.is_string()) replacements.push_back(item.get<std::string>());
    }
  }
  if (replacements.empty()) {
    return std::unexpected(std::string("invalid_input: replacements 不能为空 —— 一次不改任何东西的「改文档」是空转"));
  }
  std::optional<std::string> out;
  // A blank `out` counts as absent. Trimming serves only this test; the value keeps its white
  // space, so ` /a.docx` with a leading space is later refused as not absolute.
  if (auto it = input.find("out"); it != input.end() && it->is_string() && !trim_unicode(it->get<std::string>()).empty()) {
    out = it->get<std::string>();
  }
  // Only the JSON value true turns this on; 1 or "true" doesn't. The contains test must come
  // first, because reading a missing key from a const object is undefined.
  const bool all_parts = input.contains("all_parts") && input["all_parts"] == json(true);
  // Also catches a missing or blank file, since an empty path isn't absolute.
  if (auto refused = refuse_unsafe_path("file", file)) return std::unexpected(*refused);
  // `out` goes on as written, so it is the written text that must be absolute.
  if (out) {
    if (auto refused = refuse_unsafe_path("out", *out)) return std::unexpected(*refused);
  }

  const DocScript editor = kDocScripts[0];
  if (!missing_doc_packs({&editor, 1}).empty()) {
    return std::unexpected(std::string("kavio-office-edit 技能包没同步到 ~/.kavio/skills，先跑 runtime.skillpack.install"));
  }
  Command command(node_executable(), {doc_skill_script_path(editor.pack, editor.script).string(), file});
  // Each replacement gets its own --replace option, in input order, so its text needs no separator
  // or quoting.
  for (const auto& r : replacements) command.arg("--replace").arg(r);
  if (out) command.arg("--out").arg(*out);
  if (all_parts) command.arg("--all-parts");
  command.arg("--json");
  return run_doc_script(std::move(command), "改文档", kEditLimit);
}

}  // namespace kavio
