/*
 * Runs three website checks through a Node script that the program unpacks to disk. Each run
 * function builds an argument list and hands it to run_geo_check, which releases the script if
 * needed, creates the project folder, starts node, and picks the JSON result out of the captured
 * output. Success yields a small typed struct, failure a message for the user. The release step is
 * guarded by a version marker in the tool folder, so repeated calls normally cost one file check
 * and one small read.
 */
#include "geo/geo_tool.hpp"

#include <locale.h>
#include <wctype.h>

#include <array>
#include <charconv>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/child_env.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/process.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEntry = "bin/pxa.mjs";
constexpr std::string_view kMarker = ".kavio-embed-version";

// What differs between the three checks: the tool command's wording.
struct CheckTexts {
  // The first three are fmt templates chosen at run time, so the compiler does not check them.
  // Each must keep one "{}" for the single argument passed by run_geo_check; fallback is used as
  // it stands.
  std::string_view mkdir_failed;  // "建体检目录失败: {}"
  std::string_view no_result;     // "体检没有返回结果：{}"
  std::string_view parse_failed;  // "解析体检输出失败: {}"
  std::string_view fallback;      // "体检失败"
};
constexpr CheckTexts kScanTexts{"建体检目录失败: {}", "体检没有返回结果：{}", "解析体检输出失败: {}", "体检失败"};
constexpr CheckTexts kAicheckTexts{"建体检目录失败: {}", "测试没有返回结果：{}", "解析测试输出失败: {}",
                                   "AI 可见度测试失败"};
constexpr CheckTexts kInspectTexts{"建诊断目录失败: {}", "诊断没有返回结果：{}", "解析诊断输出失败: {}", "网页诊断失败"};

// A folder counts as current only if the entry script exists and the marker parses as a whole
// number not below GEO_EMBED_VERSION. With version 7, "7\n" and "+8" pass, while "6", "7a" and an
// empty marker fail. Requiring the parse to end exactly at the end of the text is what rejects
// "7a".
bool marker_current(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_regular_file(dir / kEntry, ec)) return false;
  auto text = read_file(dir / kMarker);
  if (!text) return false;
  std::string_view v = trim_unicode(*text);
  if (v.starts_with('+')) v.remove_prefix(1);
  std::uint32_t version = 0;
  auto [end, err] = std::from_chars(v.data(), v.data() + v.size(), version);
  return err == std::errc() && end == v.data() + v.size() && !v.empty() && version >= GEO_EMBED_VERSION;
}

// ASCII is answered directly and the rest by the C.UTF-8 locale, so the result does not depend on
// the user's locale. The locale object is created once and kept for the life of the process. In
// the fallback ranges, 0xD7 and 0xF7 are left out because they are the multiplication and division
// signs sitting among accented Latin letters.
bool letter_or_digit(char32_t c) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (utf8) return iswalnum_l(static_cast<wint_t>(c), utf8) != 0;
  // Without the locale: CJK ideographs and the letters of the alphabetic blocks.
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) ||
         (c >= 0x370 && c <= 0x52F) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x3040 && c <= 0x30FF);
}

// The program's own environment with the tool folders in front of PATH.
void set_geo_tool_path(Command& command) {
  // With no path to set, the command's environment is left untouched.
  if (auto path = path_with_tools(std::nullopt)) set_command_path(command, *path);
}

// A missing, negative, fractional or non-numeric member reads as 0, so an incomplete result still
// produces a reply instead of an error.
std::uint32_t unsigned_member(const json& result, std::string_view key) {
  auto it = result.find(key);
  if (it == result.end() || !it->is_number_unsigned()) return 0;
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}
std::string text_member(const json& result, std::string_view key) {
  auto it = result.find(key);
  return it != result.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Releases the tool, makes the project folder, runs the tool command and
// gives its result object when it says ok.
std::expected<json, std::string> run_geo_check(const fs::path& project, std::vector<std::string> args,
                                               const CheckTexts& texts) {
  auto entry = install_geo_cli();
  KAVIO_TRY_CHECK(entry);
  std::error_code ec;
  fs::create_directories(project, ec);
  if (ec) return std::unexpected(fmt::format(fmt::runtime(texts.mkdir_failed), ec.message()));

  // The script path must come first: node takes it as the program to run and passes everything
  // after it on to the script.
  args.insert(args.begin(), entry->string());
  Command command(node_executable(), std::move(args));
  set_geo_tool_path(command);
  command.stdin_mode(Stdio::Null);
  auto ran = run_captured(std::move(command));
  if (!ran) return std::unexpected(fmt::format("启动 node 失败（是不是没装 Node？）: {}", ran.error()));

  // The outcome is judged by the JSON line, not by an exit status. Error output is used only when
  // no such line was printed.
  auto line = last_json_line(ran->out);
  if (!line) return std::unexpected(fmt::format(fmt::runtime(texts.no_result), stderr_tail(ran->err)));
  auto parsed = parse_json(trim_unicode(*line));
  if (!parsed) return std::unexpected(fmt::format(fmt::runtime(texts.parse_failed), parsed.error()));
  json& result = *parsed;
  // The comparison is strict: a missing "ok" becomes null, and neither 1 nor "true" equals the
  // boolean true. The explicit move is needed because result is a reference into parsed and would
  // otherwise be copied.
  if (result.is_object() && result.value("ok", json()) == json(true)) return std::move(result);
  // The tool's own error text takes precedence; the fallback covers a result without a string
  // "error".
  if (result.is_object()) {
    if (auto it = result.find("error"); it != result.end() && it->is_string()) return std::unexpected(it->get<std::string>());
  }
  return std::unexpected(std::string(texts.fallback));
}

}  // namespace

// The list is built on the first call and kept in a static, so the returned span stays valid after
// the function returns.
std::span<const SkillFileText> geo_tool_files() {
  static const std::vector<SkillFileText> files = [] {
    std::vector<SkillFileText> out;
    for (const EmbeddedFile& file : geo_tool_embedded_files()) out.push_back({file.path, file.bytes});
    return out;
  }();
  return files;
}

fs::path geo_tool_dir() { return default_skills_dir() / "pxa-geo"; }

std::expected<fs::path, std::string> install_geo_cli() {
  const fs::path dir = geo_tool_dir();
  const fs::path entry = dir / kEntry;
  // This shortcut makes the function cheap enough to call before every check.
  if (marker_current(dir)) return entry;
  for (const auto& file : geo_tool_files()) {
    const fs::path target = dir / file.path;
    // A folder that cannot be created is not reported here; the write below then fails and
    // supplies the message.
    std::error_code ignored;
    fs::create_directories(target.parent_path(), ignored);
    // The first failed write ends the release before the marker is touched, so an absent or lower
    // marker stays that way and the next call starts over.
    if (auto written = write_file_atomic(target, file.text); !written) {
      return std::unexpected(fmt::format("释放 GEO 技能 {} 失败: {}", target.string(), written.error()));
    }
  }
  (void)write_file_atomic(dir / kMarker, std::to_string(GEO_EMBED_VERSION));
  return entry;
}

// Works by code point, not by byte, so a multi-byte character is kept whole or replaced whole.
// "A/b 公司" becomes "A_b_公司". Slashes and dots are replaced too, which keeps the result a single
// path component. An empty name gives an empty string.
std::string geo_folder_name(std::string_view name) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < name.size() && chars < 40; ++chars) {
    char32_t c = 0;
    std::size_t maximal = 1;
    const std::size_t n = utf8_sequence_length(name, pos, &c, &maximal);
    // An undecodable run of bytes becomes one "_" and counts as one character towards the 40,
    // since continue still runs the loop's increment.
    if (n == 0) {
      out += '_';
      pos += maximal;
      continue;
    }
    if (letter_or_digit(c)) out.append(name.substr(pos, n));
    else out += '_';
    pos += n;
  }
  return out;
}

fs::path geo_project_dir(std::string_view label) { return kavio_home_dir() / "geo" / geo_folder_name(label); }

std::string geo_url_label(std::string_view url) {
  std::string_view s = url;
  if (auto at = s.rfind("://"); at != std::string_view::npos) s.remove_prefix(at + 3);
  if (auto cut = s.find_first_of("/?#"); cut != std::string_view::npos) s = s.substr(0, cut);
  if (auto at = s.rfind('@'); at != std::string_view::npos) s.remove_prefix(at + 1);
  if (auto colon = s.find(':'); colon != std::string_view::npos) s = s.substr(0, colon);
  while (s.starts_with("www.")) s.remove_prefix(4);
  return std::string(s);
}

// Searches backwards, so log lines printed before the result are never examined. The line is
// matched by its first non-blank character and not parsed, and it comes back with its surrounding
// blanks, which run_geo_check trims. The tool must therefore print its result object on one line.
std::optional<std::string> last_json_line(std::string_view stdout_bytes) {
  const std::string text = utf8_lossy(stdout_bytes);
  std::string_view rest = text;
  for (;;) {
    const auto nl = rest.rfind('\n');
    std::string_view line = nl == std::string_view::npos ? rest : rest.substr(nl + 1);
    const auto first = line.find_first_not_of(" \t\r\f\v");
    if (first != std::string_view::npos && line[first] == '{') return std::string(line);
    if (nl == std::string_view::npos) break;
    // Drops the line just examined together with its newline. A trailing newline merely yields one
    // empty line that is skipped.
    rest = rest.substr(0, nl);
  }
  return std::nullopt;
}

std::string stderr_tail(std::string_view stderr_bytes) {
  // The lossy conversion must come first: the backward walk relies on valid UTF-8, where
  // continuation bytes have the form 10xxxxxx, to stop at the start of a character.
  const std::string text = utf8_lossy(stderr_bytes);
  std::string_view t = trim_unicode(text);
  // Walk back 240 characters from the end.
  std::size_t start = t.size();
  // Text shorter than the limit stops at start 0 and is returned whole.
  for (std::size_t chars = 0; chars < 240 && start > 0; ++chars) {
    --start;
    while (start > 0 && (static_cast<unsigned char>(t[start]) & 0xC0) == 0x80) --start;
  }
  return std::string(t.substr(start));
}

// An ordered object keeps the members in the order they are assigned here.
ordered_json geo_scan_to_json(const GeoScan& scan) {
  ordered_json o = ordered_json::object();
  o["panel"] = scan.panel;
  o["channels"] = scan.channels;
  o["auto_ran"] = scan.auto_ran;
  return o;
}

ordered_json geo_report_to_json(const GeoReport& report) {
  ordered_json o = ordered_json::object();
  o["page"] = report.page;
  o["score"] = report.score;
  return o;
}

std::expected<GeoScan, std::string> run_geo_scan(std::string_view name, std::string_view region) {
  const fs::path project = geo_project_dir(name);
  std::vector<std::string> args = {"scan", "--name", std::string(name), "--json", "--quiet", "--project", project.string()};
  // An empty region is left out altogether, so the tool sees no switch instead of an empty value.
  if (!region.empty()) args.insert(args.end(), {"--region", std::string(region)});
  auto result = run_geo_check(project, std::move(args), kScanTexts);
  KAVIO_TRY_CHECK(result);
  // Unless the tool sends a real boolean, the flag reads as false.
  const auto auto_ran = result->find("autoRan");
  return GeoScan{text_member(*result, "panel"), unsigned_member(*result, "channels"),
                 auto_ran != result->end() && auto_ran->is_boolean() && auto_ran->get<bool>()};
}

std::expected<GeoReport, std::string> run_geo_aicheck(std::string_view name, std::string_view region,
                                                      std::string_view industry) {
  const fs::path project = geo_project_dir(name);
  std::vector<std::string> args = {"aicheck", "--name", std::string(name), "--provider", "openai", "--json", "--quiet",
                                   "--project", project.string()};
  if (!region.empty()) args.insert(args.end(), {"--region", std::string(region)});
  if (!industry.empty()) args.insert(args.end(), {"--industry", std::string(industry)});
  auto result = run_geo_check(project, std::move(args), kAicheckTexts);
  KAVIO_TRY_CHECK(result);
  return GeoReport{text_member(*result, "page"), unsigned_member(*result, "score")};
}

std::expected<GeoReport, std::string> run_geo_inspect(std::string_view url, std::string_view name) {
  // Without a name the host labels the folder, so audits of different pages on one host share it.
  // The tool still receives the full URL.
  const fs::path project = geo_project_dir(name.empty() ? geo_url_label(url) : std::string(name));
  std::vector<std::string> args = {"inspect", "--url", std::string(url), "--json", "--quiet", "--project", project.string()};
  if (!name.empty()) args.insert(args.end(), {"--name", std::string(name)});
  auto result = run_geo_check(project, std::move(args), kInspectTexts);
  KAVIO_TRY_CHECK(result);
  return GeoReport{text_member(*result, "page"), unsigned_member(*result, "score")};
}

json inspect_geo_pack() {
  // Asking for the state also releases the tool when it is not current. The failure text is
  // dropped here, and a fixed blocker stands in for it.
  const bool installed = install_geo_cli().has_value();
  const bool node = command_exists("node");
  json blockers = json::array();
  if (!installed) blockers.push_back("GEO 技能包还没释放到本机");
  if (!node) blockers.push_back("找不到 node：技能包是 node 脚本，没有它跑不起来");
  return json{{"installed", installed}, {"ready", installed && node}, {"blockers", std::move(blockers)}};
}

}  // namespace kavio
