// Reels: the page's shot list turned into gen-reel.mjs's command line, run
// with Node.js, its one-line JSON result handed back; the model list through
// list-models.mjs. The scripts ship inside the program and are released into
// ~/.kavio/skills/aigc/scripts when no other copy is found.
#include <system_error>

#include <nlohmann/json.hpp>

#include "lib/child_env.hpp"
#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "lib/topic_log.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"
#include "media/media.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"
#include "platform/process.hpp"

namespace kavio {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// In bytes, which is 256 KiB. It is checked only when a reel starts, so the log can grow past it
// while one is running.
constexpr std::uint64_t kProgressLogLimit = 262144;

// This one script stands for the whole folder; its siblings are not checked. A path that cannot be
// examined counts as not having it, without an exception.
bool has_reel_script(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / "gen-reel.mjs", ec);
}

fs::path scripts_under(const fs::path& base) { return base / "skills" / "aigc" / "scripts"; }

// Follows Linux's link to the running program. When it cannot be read, the folders beside the
// executable are simply not tried.
std::optional<fs::path> executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

// Splits at "\n" and drops one "\r" before it. "a\r\nb\n" gives "a", "b" and an empty last line,
// and empty text gives one empty line. The lines are copies, so the text may be a temporary, as it
// is in run_reel_script.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

// Picks the line of error output shown to the user. Empty lines at the end are passed over, and
// text without any other line reads as "(空)".
std::string last_line(std::string_view text) {
  auto lines = lines_of(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines.empty() ? "(空)" : lines.back();
}

struct ReelShot {
  std::string image;
  std::string motion;
};

// The spec after its types are checked but before defaults are applied. An empty text or an unset
// duration means the page gave none, and run_reel_job fills it in.
struct ReelSpec {
  std::vector<ReelShot> shots;
  std::string style;
  std::string resolution;
  std::optional<std::uint32_t> duration;
  bool i2v = false;
  std::string out;
};

// Checks shape and types only; blank texts, unknown resolutions and the duration's range are left
// to run_reel_job. Null counts as missing for every field except shots and image, unknown keys are
// ignored, and one wrong type rejects the whole spec.
std::expected<ReelSpec, std::string> parse_spec(const json& spec) {
  const std::string bad = "成片参数无效：";
  if (!spec.is_object()) return std::unexpected(bad + "spec 不是对象");
  ReelSpec s;
  auto shots = spec.find("shots");
  if (shots == spec.end() || !shots->is_array()) return std::unexpected(bad + "缺少 shots 镜头数组");
  for (const auto& shot : *shots) {
    if (!shot.is_object() || !shot.contains("image") || !shot["image"].is_string()) {
      return std::unexpected(bad + "每个镜头都要有 image 文字");
    }
    ReelShot r{shot["image"].get<std::string>(), ""};
    if (auto m = shot.find("motion"); m != shot.end() && !m->is_null()) {
      if (!m->is_string()) return std::unexpected(bad + "镜头的 motion 必须是文字");
      r.motion = m->get<std::string>();
    }
    s.shots.push_back(std::move(r));
  }
  // False means only a wrong type. A missing or null field returns true and leaves the target
  // empty.
  auto text = [&](const char* name, std::string& out) -> bool {
    auto it = spec.find(name);
    if (it == spec.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text("style", s.style) || !text("resolution", s.resolution) || !text("out", s.out)) {
    return std::unexpected(bad + "style、resolution、out 必须是文字");
  }
  if (auto d = spec.find("duration"); d != spec.end() && !d->is_null()) {
    // The range is checked before the conversion because narrowing would silently wrap: 4294967297
    // would become 1. A number written as 5.0 is a floating-point value in JSON terms here and is
    // refused too.
    if (!d->is_number_integer() || d->get<std::int64_t>() < 0 || d->get<std::uint64_t>() > UINT32_MAX) {
      return std::unexpected(bad + "duration 必须是非负整数");
    }
    s.duration = d->get<std::uint32_t>();
  }
  if (auto i = spec.find("i2v"); i != spec.end() && !i->is_null()) {
    if (!i->is_boolean()) return std::unexpected(bad + "i2v 必须是布尔值");
    s.i2v = i->get<bool>();
  }
  return s;
}

// The header line each reel starts its part of the progress log with; false
// when the log cannot be written (the script then gets no log to append to).
bool write_progress_header(const ReelSpec& spec, const std::string& resolution) {
  const fs::path log = reel_progress_log_path();
  std::error_code ec;
  fs::create_directories(log.parent_path(), ec);
  if (ec) return false;
  // An oversized log is dropped whole before the new header goes in, so it never loses part of the
  // reel about to start. A log that does not exist yet gives an error from file_size, which just
  // skips this step.
  if (auto size = fs::file_size(log, ec); !ec && size > kProgressLogLimit) fs::remove(log, ec);
  // Like every log line: one append, never through a link in the log's place.
  return append_record(log.string(),
                       fmt::format("\n===== 成片开始 ts={} 镜头={} 分辨率={} 模式={} =====\n", wall_clock_ms(),
                                   spec.shots.size(), resolution, spec.i2v ? "图生视频" : "文生视频"),
                       0666)
      .has_value();
}

}  // namespace

std::vector<std::pair<std::string_view, std::string_view>> builtin_reel_scripts() {
  std::vector<std::pair<std::string_view, std::string_view>> scripts;
  // The order matters if both tables ever carry the same name: ensure_reel_scripts skips names
  // already present, so the first one would be released.
  for (const auto& table : {reel_skill_scripts(), reel_own_scripts()}) {
    for (const EmbeddedFile& file : table) scripts.emplace_back(file.path, file.bytes);
  }
  return scripts;
}

fs::path reel_home_dir() { return home_dir(); }

fs::path reel_progress_log_path() { return topic_log_file_path("clipora"); }

// The first candidate holding gen-reel.mjs wins: the resource folder, then beside the executable,
// then its resources folder. Otherwise the home folder is filled and returned, even when that
// failed; the missing script is then reported by run_reel_script.
fs::path ensure_reel_scripts(const std::optional<fs::path>& resource_dir) {
  std::vector<fs::path> candidates;
  if (resource_dir) candidates.push_back(scripts_under(*resource_dir));
  if (auto dir = executable_dir()) {
    candidates.push_back(scripts_under(*dir));
    candidates.push_back(scripts_under(*dir / "resources"));
  }
  for (const auto& c : candidates) {
    if (has_reel_script(c)) return c;
  }
  const fs::path target = reel_home_dir() / ".kavio" / "skills" / "aigc" / "scripts";
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return target;
  for (const auto& [name, text] : builtin_reel_scripts()) {
    const fs::path file = target / name;
    // Existing files are left as they are, so local edits survive, but so does an older copy after
    // the program changes. The link itself is examined, not its target, so a dangling link also
    // counts as present.
    if (fs::exists(fs::symlink_status(file, ec))) continue;
    // Stops at the first failed write. The scripts already released stay, and a later call fills
    // in those still missing as long as gen-reel.mjs is not found in an earlier candidate.
    if (!write_file_atomic(file, text, 0755)) break;
  }
  return target;
}

// The output decides the outcome: a usable JSON line is a result, and the script's exit status is
// not consulted. Without a limit the script may run as long as it needs.
std::expected<json, std::string> run_reel_script(const std::string& node, const fs::path& script,
                                                 const std::vector<std::string>& args,
                                                 std::optional<std::chrono::seconds> limit) {
  std::error_code ec;
  if (!fs::exists(script, ec)) {
    return std::unexpected(fmt::format("技能脚本缺失：{}（请重装或确认 resources 已打包）", script.string()));
  }
  Command command(node, {script.string()});
  command.args(args).arg("--json");
  child_command_env(command);
  std::optional<std::chrono::milliseconds> timeout;
  if (limit) timeout = std::chrono::duration_cast<std::chrono::milliseconds>(*limit);
  auto done = run_captured(command, timeout);
  if (!done) return std::unexpected(fmt::format("启动 node 失败（{}）：{}", node, done.error()));
  // This reads the limit without checking it, which relies on timed_out being set only when a
  // timeout was passed.
  if (done->timed_out) return std::unexpected(fmt::format("拉取超时（>{}s），多半是网络不通/没配 Key", limit->count()));
  auto lines = lines_of(utf8_lossy(done->out));
  // Searches from the end, so log lines before or after the result do no harm: "start", then
  // {"ok":true}, then "bye" yields the object. Only the last line that opens with "{" is tried. If
  // it does not parse, the search stops instead of returning an older object as the result.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string_view line = trim_unicode(*it);
    if (!line.starts_with('{')) continue;
    if (auto value = parse_json(line)) return std::move(*value);
    break;
  }
  return std::unexpected("脚本无有效 JSON 输出：" + last_line(utf8_lossy(done->err)));
}

// Checks the spec, finds the scripts, fills in defaults and builds the argument list for
// gen-reel.mjs. Spec errors return before any script is released or log line written.
std::expected<json, std::string> run_reel_job(const std::optional<fs::path>& resource_dir, const json& raw_spec) {
  auto parsed = parse_spec(raw_spec);
  KAVIO_TRY_CHECK(parsed);
  const ReelSpec& spec = *parsed;
  if (spec.shots.empty()) return std::unexpected(std::string("请至少填一个镜头"));
  const fs::path scripts = ensure_reel_scripts(resource_dir);
  // A blank path becomes a file on the desktop with the current milliseconds in its name, so one
  // reel does not replace another. A given path is used as it stands.
  const std::string out = trim_unicode(spec.out).empty()
                              ? (reel_home_dir() / "Desktop" / fmt::format("clipora-reel-{}.mp4", wall_clock_ms())).string()
                              : spec.out;
  std::vector<std::string> args;
  for (const auto& shot : spec.shots) {
    std::string image(trim_unicode(shot.image));
    if (image.empty()) continue;
    std::string motion(trim_unicode(shot.motion));
    args.push_back("--shot");
    // Picture and motion share one argument, joined by "::": "city" with "slow pan" becomes
    // "city::slow pan". Without a motion the separator is left out as well.
    args.push_back(motion.empty() ? image : image + "::" + motion);
  }
  if (std::string style(trim_unicode(spec.style)); !style.empty()) {
    args.push_back("--style");
    args.push_back(style);
  }
  // Only these three exact spellings pass. Anything else, including an empty text or "1080P",
  // becomes 720p.
  const std::string resolution =
      spec.resolution == "480p" || spec.resolution == "720p" || spec.resolution == "1080p" ? spec.resolution : "720p";
  // No duration gives 5, 3 is raised to 5, and 60 is lowered to 15.
  args.insert(args.end(), {"--resolution", resolution, "--duration",
                           std::to_string(std::clamp<std::uint32_t>(spec.duration.value_or(5), 5, 15))});
  if (spec.i2v) args.push_back("--i2v");
  args.insert(args.end(), {"--out", out});
  // The header goes in first so that what the script appends stands below it. If the log cannot be
  // written, the reel is still made, only without progress.
  if (write_progress_header(spec, resolution)) {
    args.insert(args.end(), {"--progress", reel_progress_log_path().string()});
  }
  return run_reel_script(node_executable(), scripts / "gen-reel.mjs", args, std::nullopt);
}

// The list is fetched while someone waits for it, so it gets 20 seconds, whereas a reel runs
// without a limit.
std::expected<json, std::string> list_reel_models(const std::optional<fs::path>& resource_dir) {
  const fs::path scripts = ensure_reel_scripts(resource_dir);
  return run_reel_script(node_executable(), scripts / "list-models.mjs", {}, std::chrono::seconds(20));
}

}  // namespace kavio
