/*
 * Builds a plain-text check-up page about the machine's AI tools and saves it where the user can
 * find it. Probing and wording are kept apart: gather_health_inputs runs the probes and fills one
 * struct, health_report_text turns that struct into the page, and save_health_report chains the
 * two and writes the result. A failed cloud lookup travels inside the struct as an error, so the
 * page can say "could not be read" instead of claiming the account is unpaid.
 */
#include "diagnostics/health_report.hpp"

#include <fmt/format.h>

#include "diagnostics/diagnostics.hpp"
#include "lib/child_env.hpp"
#include "lib/home.hpp"
#include "lib/text.hpp"
#include "lib/version.hpp"
#include "platform/apps.hpp"
#include "platform/atomic_file.hpp"
#include "platform/host_platform.hpp"
#include "update/local_install.hpp"

namespace kavio {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOfficialDefault = "官方默认 / 未接管";
// What the account section says of what the cloud could not tell just now.
constexpr std::string_view kNotReadNow = "⚠️ 暂时取不到（多为网络问题，稍后重试）";

std::string presence_mark(bool present) { return present ? "✅ 已安装" : "❌ 未检测到"; }

// A missing value and an empty one count as the same, so a setting that is present but empty is
// shown as the official default.
bool blank(const std::optional<std::string>& text) { return !text || text->empty(); }

// Brings its own separator, so callers can append it without a test: model "abc" gives " · abc",
// no model gives an empty string.
std::string model_suffix(const std::optional<std::string>& model) {
  return blank(model) ? std::string() : fmt::format(" · {}", *model);
}

// The search resumes at the place of the erase, because the text behind it has moved up to there.
// The pattern must not be empty: it would match everywhere, erase nothing and keep the loop
// running.
void erase_all(std::string& text, std::string_view from) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at)) text.erase(at, from.size());
}

// Tries the most telling name first: the default when no address is set, then a display name for a
// known preset. A preset id without a name here falls through to the address itself, shown without
// its scheme.
std::string claude_driver_name(const std::optional<std::string>& base) {
  if (blank(base)) return std::string(kOfficialDefault);
  if (auto preset = preset_id_for_base_url(*base)) {
    if (*preset == "zeplon") return "zeplon云（内置）";
    if (*preset == "deepseek") return "DeepSeek";
    if (*preset == "glm") return "智谱 GLM";
    if (*preset == "kimi") return "Kimi";
  }
  std::string shown = *base;
  erase_all(shown, "https://");
  erase_all(shown, "http://");
  return shown;
}

// Falls back to x86_64 both when the uname call fails and when it reports an empty machine field.
std::string machine_name() {
  auto names = uname_names();
  return names && !names->machine.empty() ? names->machine : std::string("x86_64");
}

}  // namespace

std::string health_status_mark(const CmdProbe& probe) {
  if (!probe.found) return "❌ 未检测到";
  return fmt::format("✅ {}", probe.version ? *probe.version : std::string("已安装"));
}

HealthInputs gather_health_inputs() {
  HealthInputs in;
  in.stack = probe_tool_stack();
  in.driver = read_driver_status();
  in.device = device_key_status();
  in.clawx_app = clawx_app_installed();
  // Either sign is enough, and the command is looked up only when no app bundle was found.
  in.hermes = find_app_bundle("Hermes").has_value() || command_exists("hermes");
  return in;
}

// Works from the struct alone, apart from the machine name, so given inputs can be rendered
// without running the probes again.
std::string health_report_text(const HealthInputs& in) {
  const StackDetect& s = in.stack;
  const DriverStatus& d = in.driver;
  std::string out;
  out += "================ Kavio · AI 体检报告 ================\n";
  out += fmt::format("版本：v{}    系统：{} / {}\n", kAppVersion, "linux", machine_name());
  out += "把这份内容整页截图发给售后微信，可最快定位问题。\n\n";

  out += "【运行环境】\n";
  out += fmt::format("  Node.js       {}{}\n", health_status_mark(s.node), s.portable_node ? "（Kavio 便携版）" : "");
  out += fmt::format("  npm           {}\n", health_status_mark(s.npm));
  out += fmt::format("  Git           {}\n", health_status_mark(s.git));
  if (s.system_proxy) out += fmt::format("  系统代理       ⚠️ 已开启 {}（连不上 AI 时先关掉代理软件再试）\n", *s.system_proxy);
  else out += "  系统代理       未开启（正常）\n";
  out += "\n";

  out += "【AI 工具是否装好】\n";
  out += fmt::format("  Claude Code    {}\n", health_status_mark(s.claude));
  out += fmt::format("  Codex CLI      {}\n", health_status_mark(s.codex));
  out += fmt::format("  Codex 桌面版   {}\n", presence_mark(s.codex_app));
  out += fmt::format("  Claude 桌面版  {}\n", presence_mark(s.claude_desktop));
  out += fmt::format("  ClawX 桌面版   {}\n", presence_mark(in.clawx_app));
  out += fmt::format("  Hermes         {}\n", presence_mark(in.hermes));
  out += "\n";

  out += "【当前用的模型驱动】\n";
  out += fmt::format("  Claude Code    {}{}\n", claude_driver_name(d.claude_base), model_suffix(d.claude_model));
  out += fmt::format("  Codex          {}{}\n", blank(d.codex_provider) ? std::string(kOfficialDefault) : *d.codex_provider,
                     model_suffix(d.codex_model));
  // This row depends on the driver status, while the installed row further up uses the separate
  // app probe. Without an install here the row is left out altogether.
  if (d.clawx_installed) {
    out += fmt::format("  ClawX          {}\n", blank(d.clawx_model) ? std::string("已装 · 未接管（可到②一键接入）")
                                                                    : fmt::format("已接zeplon云 · {}", *d.clawx_model));
  }
  out += "\n";

  out += "【zeplon云账户】\n";
  // A balance that could not be read (no network, the cloud down) claims no
  // status and advises no top-up to a user who may well be paid up.
  const bool not_charged = cloud_balance_of(in.device) == CloudBalance::empty;
  if (!in.device) {
    out += fmt::format("  内置 Key       {}\n", kNotReadNow);
  } else {
    // The page is meant to be sent to support as a screenshot, so it carries only a short prefix
    // of the key.
    out += fmt::format("  内置 Key       {}…\n", truncate_chars(in.device->key, 12));
    // Three outcomes: charged (with the amount, or a plain "usable" when no balance came along),
    // known to be empty, and not readable just now.
    if (in.device->charged) {
      out += fmt::format("  开通状态       ✅ 已开通 · 余额 {}\n",
                         in.device->balance ? in.device->balance->text : std::string("可用"));
    } else if (not_charged) {
      out += "  开通状态       ❌ 未开通（到「② zeplon云·充值」点\"充值开通\"）\n";
    } else {
      out += fmt::format("  开通状态       {}\n", kNotReadNow);
    }
  }
  out += "\n";

  out += "【建议】\n";
  bool advised = false;
  // Goes through one lambda so that a printed line and the flag cannot drift apart; the all-clear
  // at the end depends on the flag. Each line must bring its own newline.
  auto advise = [&](std::string_view line) {
    out += line;
    advised = true;
  };
  if (!s.claude.found && !s.codex.found && !in.clawx_app)
    advise("  · 还没装任何 AI 工具 → 回「① 装 AI」点\"一键全安装\"。\n");
  if (!s.node.found)
    advise("  · 没检测到 Node.js → 装机时 Kavio 会自动装便携版；若反复失败，看「某个工具装不上？」教程。\n");
  if (s.system_proxy) advise("  · 系统代理开着又连不上 AI → 先退出代理/加速器软件，再点\"实测连通\"。\n");
  // The same test that makes the driver row above show the official default, so the row and the
  // advice agree.
  if (blank(d.claude_base))
    advise("  · Claude 还是\"官方默认\" → 到「② zeplon云·充值」点\"一键接入zeplon云\"，国内直连。\n");
  if (not_charged)
    advise("  · zeplon云未开通 → 充值后才能聊天/写代码/画图，¥20 起、余额永久有效、不用不扣。\n");
  if (!advised) out += "  · 一切正常，可以放心使用。有问题随时找售后。\n";
  return out;
}

// The home folder is looked up first because it is the fallback target; without it the function
// returns before any probe runs. On success the caller gets the path actually written.
std::expected<fs::path, std::string> save_health_report() {
  auto home = find_home_dir();
  if (!home) return std::unexpected(std::string("找不到用户主目录"));
  // The desktop folder the session names (XDG), when it is there; else the home folder.
  fs::path folder = *home;
  if (auto desktop = user_desktop_dir()) {
    // With an error code the check answers false instead of throwing, so an unreadable or missing
    // desktop folder leaves the home folder in place.
    std::error_code ec;
    if (fs::is_directory(*desktop, ec)) folder = *desktop;
  }
  const std::string text = health_report_text(gather_health_inputs());
  const fs::path target = folder / std::string(kHealthReportName);
  if (auto written = write_file_atomic(target, text); !written)
    return std::unexpected(fmt::format("写体检报告失败: {}", written.error()));
  return target;
}

}  // namespace kavio
