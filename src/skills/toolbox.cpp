#include "skills/toolbox.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/child_env.hpp"
#include "lib/home.hpp"
#include "lib/set_aside.hpp"
#include "lib/text.hpp"
#include "lib/topic_log.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"
#include "platform/fs_probe.hpp"
#include "platform/machine_facts.hpp"
#include "platform/process.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kToolboxTopic = "toolbox";
constexpr std::string_view kHomebrewUrl = "https://github.com/Homebrew/brew";

std::mutex g_host_mutex;
ToolboxHost g_host;

ToolboxHost current_host() {
  std::lock_guard lock(g_host_mutex);
  return g_host;
}

bool may_run_system_installer(const ToolboxHost& host) {
  if (host.may_run_system_installer) return host.may_run_system_installer();
  return ::geteuid() == 0;
}

std::string os_release_text(const ToolboxHost& host) {
  if (host.os_release) return host.os_release();
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (auto text = read_file(path)) return *text;
  }
  return {};
}

std::optional<std::string> manager_for_id(std::string_view id) {
  if (id == "debian" || id == "ubuntu" || id == "linuxmint" || id == "pop" || id == "raspbian" || id == "kali" ||
      id == "elementary" || id == "deepin" || id == "uos" || id == "kylin") {
    return "apt-get";
  }
  if (id == "fedora" || id == "rhel" || id == "centos" || id == "rocky" || id == "almalinux" || id == "ol" ||
      id == "anolis" || id == "openEuler" || id == "openeuler") {
    return "dnf";
  }
  if (id == "arch" || id == "manjaro" || id == "endeavouros") return "pacman";
  if (id == "suse" || id == "opensuse" || id.starts_with("opensuse-") || id == "sles") return "zypper";
  return std::nullopt;
}

// The distribution's manager when it is known and its program is there.
std::optional<std::string> available_distro_manager(const ToolboxHost& host) {
  auto manager = distro_package_manager(os_release_text(host));
  if (!manager) return std::nullopt;
  if (!find_in_path(*manager, child_path_value(std::nullopt))) return std::nullopt;
  return manager;
}

// pip's last three lines of standard error, the last first, joined with blanks.
std::string last_lines_reversed(std::string_view text, std::size_t count) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    at = end + 1;
  }
  while (!lines.empty() && trim_unicode(lines.back()).empty()) lines.pop_back();
  std::string joined;
  for (std::size_t i = 0; i < count && i < lines.size(); ++i) {
    if (i) joined += ' ';
    joined += lines[lines.size() - 1 - i];
  }
  return std::string(trim_unicode(joined));
}

void progress_line(const ToolboxProgress& progress, const std::string& line) {
  if (progress) progress(line);
}

std::expected<std::string, std::string> install_with_pip(const CapabilityTool& tool, const ToolboxProgress& progress) {
  const std::string name(tool.name);
  auto python = find_python3();
  if (!python) {
    return std::unexpected(std::string(
        "找不到 Python —— 先在厨具工具箱里装 Python，或跑一次任意 pip 系工具的安装（会自动装便携版）"));
  }
  progress_line(progress, fmt::format("开始安装 {}（python -m pip，走国内源）…", name));
  Command pip(python->string(), {"-m", "pip", "install", "--disable-pip-version-check", std::string(tool.pip_package)});
  auto ran = run_captured(pip);
  if (!ran) return std::unexpected(fmt::format("启动 pip 失败: {}", ran.error()));
  auto check = run_captured(Command(python->string(), {"-c", "import markitdown"}));
  if (check && check->exit_code == 0) {
    progress_line(progress, fmt::format("{} 安装完成 ✓", name));
    return fmt::format("{} 已装好，读文档能力就绪。", name);
  }
  return std::unexpected(fmt::format("{} 没装上（pip 退出码 {}）：{}。手动命令：{}", name, ran->exit_code,
                                     last_lines_reversed(utf8_lossy(ran->err), 3), toolbox_manual_hint(tool)));
}

// The program and arguments that install the row without asking, or the
// failure that tells the user what to do instead.
std::expected<PackageManagerCall, std::string> choose_installer(const CapabilityTool& tool, const ToolboxHost& host) {
  const auto brew = find_brew();
  if (brew && !tool.brew_formula.empty()) {
    return PackageManagerCall{brew->string(), {"install", std::string(tool.brew_formula)}, {}};
  }
  const auto manager = available_distro_manager(host);
  const std::string package = manager ? distro_package_name(tool, *manager) : std::string();
  if (manager && !package.empty()) {
    if (!may_run_system_installer(host)) {
      return std::unexpected(fmt::format("安装 {} 要用系统包管理器，需要管理员权限。请在终端运行「{}」，装好后回来刷新。",
                                         tool.name, distro_install_command(*manager, package, false)));
    }
    PackageManagerCall call{*manager, distro_install_args(*manager, package), {}};
    if (*manager == "apt-get") call.env.emplace_back("DEBIAN_FRONTEND", "noninteractive");
    return call;
  }
  if (tool.brew_formula.empty() && tool.pip_package.empty()) {
    return std::unexpected(fmt::format("{} 不能一键安装。{}", tool.name, toolbox_manual_hint(tool)));
  }
  if (!tool.brew_formula.empty() && !manager) {
    return std::unexpected(fmt::format("未找到 Homebrew。请先装 brew（{}）再重试，或按手动命令安装。", kHomebrewUrl));
  }
  return std::unexpected(fmt::format("{} 没有可用的一键安装方式。可手动安装：{}", tool.name, toolbox_manual_hint(tool)));
}

// ---- a package manager's run, kept to its end
//
// A package manager cut off half-way can leave the system's packages broken
// (dpkg then refuses every install until it is repaired by hand), so its run
// is never Kavio's to end: it lives on by itself whatever happens to the app,
// in a process group of its own (a Ctrl-C meant for the app does not reach
// it). Kavio makes the run's record in its folder before anything starts,
// so an install it started is on disk from its first moment; a small shell
// around the package manager fills the record with its output and, once it
// has ended, its exit code. The install or removal answers from them, and the
// next start reports one the app did not see to its end.

// The code the shell below records when the installer's record was replaced
// (a link put in its place) and so the installer did not run: none a package
// manager exits with, nor the shell's own for a program it could not start.
constexpr int kRecordReplacedCode = 125;

// Runs the installer ($3 on) with its output appended to $1, the record Kavio
// made for it (a plain file; a link put in its place is not written through
// and the installer does not run: kRecordReplacedCode), then writes its exit
// code into $2, a new file (one short write: a reader sees it whole or not at
// all).
constexpr std::string_view kInstallerShell =
    "set -C\n"
    "out=$1; code_file=$2; shift 2\n"
    "if [ -f \"$out\" ] && [ ! -h \"$out\" ]; then \"$@\" >>\"$out\" 2>&1 </dev/null; code=$?; else code=125; fi\n"
    "printf '%s\\n' \"$code\" >\"$code_file\"\n"
    "exit \"$code\"\n";

fs::path installs_dir() { return kavio_home_dir() / "toolbox-installs"; }

// One run's record: "<pid>.<n>.<tool id>" for an install, with ".remove"
// after it for a removal, each with ".out" and ".exit".
struct InstallRecord {
  fs::path out;
  fs::path exit;
};

constexpr std::string_view kRemovalMark = ".remove";

// Makes a new run's record: its output file, empty, created here and never
// an entry that was already there. A name an earlier run left (its process
// number since reused) is passed over for the next.
std::expected<InstallRecord, std::string> new_install_record(const CapabilityTool& tool, PackageChange change) {
  static std::atomic<unsigned> next{0};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string base = fmt::format("{}.{}.{}{}", ::getpid(), next++, tool.id,
                                         change == PackageChange::removal ? kRemovalMark : std::string_view());
    InstallRecord record{installs_dir() / (base + ".out"), installs_dir() / (base + ".exit")};
    if (entry_exists(record.exit)) continue;
    UniqueFd made(::open(record.out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (made) return record;
    if (errno != EEXIST) return std::unexpected(std::string(std::strerror(errno)));
  }
  return std::unexpected(std::string(std::strerror(EEXIST)));
}

void remove_install_record(const InstallRecord& record) {
  std::error_code ec;
  fs::remove(record.out, ec);
  fs::remove(record.exit, ec);
}

// The last bytes of the installer's output, as text.
std::string installer_output_tail(const fs::path& out) {
  constexpr std::streamoff kTail = 16384;
  std::ifstream in(out, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(size > kTail ? size - kTail : 0);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return utf8_lossy(bytes);
}

// The shell reports an installer ended by a signal as 128 and its number;
// such a code here is that, never the installer's own (package managers exit
// with small codes).
int installer_exit_code(int shell_code) { return shell_code > 128 ? -1 : shell_code; }

// The end of the run whose shell exited with `shell_code`, with the
// installer's own last lines (the last first); none when it did not run, as
// its record is then something else.
PackageManagerEnd installer_end(int shell_code, const fs::path& out) {
  const int code = installer_exit_code(shell_code);
  if (code == kRecordReplacedCode) return {code, {}};
  return {code, last_lines_reversed(installer_output_tail(out), 3)};
}

// The answer of a run whose installer did not run because its record was
// replaced; `run` says which ("安装" or "卸载").
std::string record_replaced_failure(const CapabilityTool& tool, std::string_view run, std::string_view hint) {
  topic_log(kToolboxTopic, fmt::format("{} 的{}记录文件被换掉了，{}器没有运行", tool.name, run, run));
  return fmt::format("{} 没有{}：这次{}的记录文件被换成了别的东西，为安全起见{}器没有运行。请重试，或{}", tool.name,
                     run, run, run, hint);
}

// The failure text of an installer that ended with `code`, its own last
// lines (the last first) quoted when it said any.
std::string installer_failure(const CapabilityTool& tool, int code, const std::string& said, const std::string& hint) {
  if (said.empty()) {
    return fmt::format("{} 安装未完成（安装器退出码 {}）。多半是没点 UAC 授权，或该包需手动确认。可在终端手动跑：{}",
                       tool.name, code, hint);
  }
  return fmt::format("{} 安装未完成（安装器退出码 {}）：{}。多半是没点 UAC 授权，或该包需手动确认。可在终端手动跑：{}",
                     tool.name, code, said, hint);
}

// What an installer that ended with `code` did: success when it exited with 0
// and the tool is there, else its failure (noted in the "toolbox" log).
std::expected<std::string, std::string> installer_outcome(const CapabilityTool& tool, const PackageManagerEnd& end,
                                                          const std::string& hint) {
  if (end.exit_code == 0 && locate_system_tool(tool)) return fmt::format("{} 已装好，AI 现在可以用它了。", tool.name);
  if (end.exit_code == kRecordReplacedCode) {
    return std::unexpected(record_replaced_failure(tool, "安装", fmt::format("在终端手动跑：{}", hint)));
  }
  topic_log(kToolboxTopic, fmt::format("{} 安装未完成，安装器退出码 {}", tool.name, end.exit_code));
  return std::unexpected(installer_failure(tool, end.exit_code, end.last_lines, hint));
}

std::expected<std::string, std::string> install_with_package_manager(const CapabilityTool& tool,
                                                                      const ToolboxProgress& progress) {
  const std::string name(tool.name);
  auto call = choose_installer(tool, current_host());
  KAVIO_TRY_CHECK(call);
  progress_line(progress, fmt::format("开始安装 {}（走系统包管理器，可能弹一次 UAC 授权）…", name));
  // The answer waits for the installer's end: the program may be in place
  // long before the package system has finished with it.
  auto ended = run_package_manager(tool, PackageChange::install, *call, [&](int look) {
    if (look % 3 == 0) progress_line(progress, fmt::format("正在安装 {}… 下载+安装中，请稍候", name));
  });
  KAVIO_TRY_CHECK(ended);
  const std::string hint = toolbox_manual_hint(tool);
  // The installer goes on by itself; its record stays for the next start.
  if (!*ended) return std::unexpected(fmt::format("{} 安装超时。可手动跑：{}", name, hint));
  auto outcome = installer_outcome(tool, **ended, hint);
  if (outcome) progress_line(progress, fmt::format("{} 安装完成 ✓", name));
  return outcome;
}

// What this machine offers for installing, looked up once per listing.
struct MachineOffer {
  bool brew = false;
  std::optional<fs::path> python;
  std::optional<std::string> manager;              // named by os-release
  std::optional<std::string> installable_manager;  // the same, when its program is there
  bool admin = false;
};

MachineOffer machine_offer() {
  const ToolboxHost host = current_host();
  MachineOffer offer;
  offer.brew = find_brew().has_value();
  offer.python = find_python3();
  offer.manager = distro_package_manager(os_release_text(host));
  if (offer.manager && find_in_path(*offer.manager, child_path_value(std::nullopt))) offer.installable_manager = offer.manager;
  offer.admin = may_run_system_installer(host);
  return offer;
}

std::string manual_hint_for(const CapabilityTool& tool, const MachineOffer& offer) {
  if (!tool.pip_package.empty()) {
    return fmt::format("{} -m pip install \"{}\"",
                       offer.python ? shell_quote(offer.python->string()) : std::string("python3"), tool.pip_package);
  }
  if (!tool.brew_formula.empty() && offer.brew) return fmt::format("brew install {}", tool.brew_formula);
  if (offer.manager) {
    const std::string package = distro_package_name(tool, *offer.manager);
    if (!package.empty()) return distro_install_command(*offer.manager, package, offer.admin);
  }
  if (!tool.brew_formula.empty()) return fmt::format("brew install {}", tool.brew_formula);
  return fmt::format("请到官网下载 {}", tool.name);
}

}  // namespace

const std::vector<CapabilityTool>& CAPABILITY_TOOLS() {
  static const std::vector<CapabilityTool> tools = {
      {"ffmpeg", "FFmpeg", "视频/音频瑞士军刀。AIGC 技能包的视频拼接(gen-stitch)、长语音合成拼接都靠它。", "视频音频",
       "视频剪辑·配音拼接·做漫剧·转码", "Gyan.FFmpeg", "ffmpeg", {"ffmpeg"}, {}, "", "ffmpeg"},
      {"chrome", "Google Chrome",
       "给 AI 一个可控浏览器，做网页自动化、抓取、截图、填表（Playwright/浏览器控制需要）。", "网页浏览",
       "网页自动化·抓取·截图·填表单", "Google.Chrome", "google-chrome",
       // Chrome's own command names here, and Chromium, which serves the same.
       {"chrome", "google-chrome", "google-chrome-stable", "chromium", "chromium-browser"},
       {"%ProgramFiles%\\Google\\Chrome\\Application\\chrome.exe",
        "%ProgramFiles(x86)%\\Google\\Chrome\\Application\\chrome.exe",
        "%LOCALAPPDATA%\\Google\\Chrome\\Application\\chrome.exe"},
       "", "chromium"},
      {"pwsh", "PowerShell 7", "比系统自带 5.1 更新更强的跨平台终端。AI 跑脚本更稳、报错更少。", "终端环境",
       "更强的终端·脚本环境", "Microsoft.PowerShell", "powershell", {"pwsh"}, {"%ProgramFiles%\\PowerShell\\7\\pwsh.exe"},
       "", ""},
      {"windows-terminal", "Windows Terminal", "现代多标签终端，取代老旧的 conhost。多任务、体验好。", "终端环境",
       "多标签终端·更好体验", "Microsoft.WindowsTerminal", "", {"wt"},
       {"%LOCALAPPDATA%\\Microsoft\\WindowsApps\\wt.exe"}, "", ""},
      {"python", "Python 3", "AI 做数据处理、做 PPT(python-pptx)、跑各类脚本的通用引擎。", "文档办公",
       "做PPT·数据处理·脚本·教案", "Python.Python.3.12", "python@3.12", {"python", "python3"}, {}, "", "python3"},
      {"libreoffice", "LibreOffice", "免费办公套件。AI 可用它生成/转换 PPT、Word、Excel、PDF（无需装 Office）。",
       "文档办公", "做PPT/文档·格式转换·教案", "TheDocumentFoundation.LibreOffice", "libreoffice", {"soffice"},
       {"%ProgramFiles%\\LibreOffice\\program\\soffice.exe"}, "", "libreoffice"},
      {"markitdown", "MarkItDown（读文档内核）",
       "微软开源的文档转 Markdown 内核。`kavio-office-read` 优先用它读客户拿来的 Word/Excel/PPT/PDF —— 实测比 "
       "pandoc 兜底少 33% 字符（= 每次调用少付 33% token）、表格提取好一大截。",
       "文档办公", "读合同·读招标文件·读报表·总结 PDF", "", "", {"markitdown"}, {},
       "markitdown[docx,pdf,pptx,xlsx]", ""},
      {"pandoc", "Pandoc", "文档格式转换神器：Markdown ↔ Word/PDF/HTML/EPUB。AI 出稿排版必备。", "文档办公",
       "文档转换 md/docx/pdf", "JohnMacFarlane.Pandoc", "pandoc", {"pandoc"}, {}, "", "pandoc"},
      {"git", "Git", "版本控制。AI 拉取开源项目、管理代码改动、跑很多开发工作流都需要。", "开发工具",
       "版本控制·拉项目·代码管理", "Git.Git", "git", {"git"}, {"%ProgramFiles%\\Git\\cmd\\git.exe"}, "", "git"},
  };
  return tools;
}

const CapabilityTool* find_capability_tool(std::string_view id) {
  for (const auto& tool : CAPABILITY_TOOLS()) {
    if (tool.id == id) return &tool;
  }
  return nullptr;
}

ordered_json tool_status_to_json(const ToolStatus& s) {
  ordered_json o = ordered_json::object();
  o["id"] = s.id;
  o["name"] = s.name;
  o["desc"] = s.desc;
  o["category"] = s.category;
  o["uses"] = s.uses;
  o["installed"] = s.installed;
  o["can_install"] = s.can_install;
  o["manual_hint"] = s.manual_hint;
  return o;
}

ToolboxHost set_toolbox_host(ToolboxHost host) {
  std::lock_guard lock(g_host_mutex);
  std::swap(g_host, host);
  return host;
}

bool locate_system_tool(const CapabilityTool& tool) {
  std::vector<fs::path> folders = tool_search_dirs();
  if (auto path = env_var("PATH")) {
    std::size_t at = 0;
    while (at <= path->size()) {
      std::size_t end = path->find(':', at);
      if (end == std::string::npos) end = path->size();
      if (end > at) folders.emplace_back(path->substr(at, end - at));
      at = end + 1;
    }
  }
  for (const auto& name : tool.command_names) {
    for (const auto& folder : folders) {
      if (entry_exists(folder / name)) return true;
    }
  }
  static constexpr const char* kVariables[] = {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432",
                                               "LOCALAPPDATA", "USERPROFILE",       "APPDATA",
                                               "ProgramData",  "SystemRoot",        "windir"};
  for (const auto& pattern : tool.windows_paths) {
    std::string path(pattern);
    for (const char* variable : kVariables) {
      auto value = env_var(variable);
      if (!value) continue;
      const std::string placeholder = fmt::format("%{}%", variable);
      for (std::size_t at = path.find(placeholder); at != std::string::npos;
           at = path.find(placeholder, at + value->size())) {
        path.replace(at, placeholder.size(), *value);
      }
    }
    if (entry_exists(path)) return true;
  }
  return false;
}

std::optional<fs::path> find_brew() {
  for (const char* fixed : {"/opt/homebrew/bin/brew", "/usr/local/bin/brew", "/home/linuxbrew/.linuxbrew/bin/brew"}) {
    if (entry_exists(fixed)) return fs::path(fixed);
  }
  for (const auto& folder : tool_search_dirs()) {
    if (entry_exists(folder / "brew")) return folder / "brew";
  }
  return std::nullopt;
}

std::optional<fs::path> find_python3() { return portable_python3_bin(); }

std::optional<std::string> distro_package_manager(std::string_view text) {
  if (auto id = os_release_value(text, "ID")) {
    if (auto manager = manager_for_id(*id)) return manager;
  }
  if (auto like = os_release_value(text, "ID_LIKE")) {
    std::size_t at = 0;
    while (at < like->size()) {
      std::size_t end = like->find(' ', at);
      if (end == std::string::npos) end = like->size();
      if (auto manager = manager_for_id(std::string_view(*like).substr(at, end - at))) return manager;
      at = end + 1;
    }
  }
  return std::nullopt;
}

std::string distro_package_name(const CapabilityTool& tool, std::string_view manager) {
  if (tool.distro_package.empty()) return {};
  if (tool.id == "python" && manager == "pacman") return "python";
  if (tool.id == "libreoffice" && manager == "pacman") return "libreoffice-fresh";
  if (tool.id == "pandoc" && manager == "pacman") return "pandoc-cli";
  return std::string(tool.distro_package);
}

std::vector<std::string> distro_install_args(std::string_view manager, std::string_view package) {
  const std::string p(package);
  if (manager == "pacman") return {"-S", "--noconfirm", "--needed", p};
  if (manager == "zypper") return {"--non-interactive", "install", p};
  return {"install", "-y", p};  // apt-get, dnf
}

std::string distro_install_command(std::string_view manager, std::string_view package, bool as_admin) {
  std::string line = as_admin ? "" : "sudo ";
  line += manager;
  for (const auto& a : distro_install_args(manager, package)) line += " " + a;
  return line;
}

std::string toolbox_manual_hint(const CapabilityTool& tool) { return manual_hint_for(tool, machine_offer()); }

std::optional<std::string> distro_removal_command(const CapabilityTool& tool) {
  const ToolboxHost host = current_host();
  auto manager = distro_package_manager(os_release_text(host));
  if (!manager) return std::nullopt;
  const std::string package = distro_package_name(tool, *manager);
  if (package.empty()) return std::nullopt;
  std::string line = may_run_system_installer(host) ? "" : "sudo ";
  line += *manager;
  if (*manager == "pacman") return line + " -R --noconfirm " + package;
  if (*manager == "zypper") return line + " --non-interactive remove " + package;
  return line + " remove -y " + package;  // apt-get, dnf
}

std::expected<std::optional<PackageManagerEnd>, std::string> run_package_manager(
    const CapabilityTool& tool, PackageChange change, const PackageManagerCall& call,
    const std::function<void(int look)>& still_waiting) {
  const ToolboxHost host = current_host();
  const std::string_view cannot_start = change == PackageChange::install ? "启动安装器失败" : "启动卸载器失败";
  std::error_code ec;
  fs::create_directories(installs_dir(), ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", cannot_start, ec.message()));
  const auto made = new_install_record(tool, change);
  if (!made) return std::unexpected(fmt::format("{}: {}", cannot_start, made.error()));
  const InstallRecord& record = *made;
  Command command("sh", {"-c", std::string(kInstallerShell), "sh", record.out.string(), record.exit.string(),
                         call.program});
  command.args(call.args);
  child_command_env(command);
  for (const auto& [key, value] : call.env) command.set_env(key, value);
  command.stdin_mode(Stdio::Null)
      .stdout_mode(Stdio::Null)
      .stderr_mode(Stdio::Null)
      .group(ProcessGroup::Own)
      .lifetime(ChildLifetime::Free);
  auto child = spawn(command);
  if (!child) {
    remove_install_record(record);
    return std::unexpected(fmt::format("{}: {}", cannot_start, child.error()));
  }
  for (int look = 0; look < host.cycles; ++look) {
    if (auto ended = child->wait_for(host.poll)) {
      PackageManagerEnd end = installer_end(*ended, record.out);
      remove_install_record(record);
      return end;
    }
    if (still_waiting) still_waiting(look);
  }
  return std::optional<PackageManagerEnd>();
}

std::expected<std::string, std::string> toolbox_removal_outcome(const CapabilityTool& tool,
                                                                const PackageManagerEnd& end) {
  if (end.exit_code == 0 && !locate_system_tool(tool)) return fmt::format("{} 已卸载。", tool.name);
  if (end.exit_code == kRecordReplacedCode) {
    return std::unexpected(record_replaced_failure(tool, "卸载", fmt::format("手动跑：brew uninstall {}", tool.brew_formula)));
  }
  topic_log(kToolboxTopic, fmt::format("{} 卸载未完成，卸载器退出码 {}", tool.name, end.exit_code));
  if (end.last_lines.empty()) {
    return std::unexpected(fmt::format("{} 卸载未完成（退出码 {}）。可手动跑：{} uninstall …", tool.name, end.exit_code, "brew"));
  }
  return std::unexpected(fmt::format("{} 卸载未完成（退出码 {}）：{}。可手动跑：{} uninstall …", tool.name,
                                     end.exit_code, end.last_lines, "brew"));
}

std::vector<std::string> report_left_toolbox_installs() {
  std::vector<std::string> lines;
  std::error_code ec;
  std::vector<fs::path> outs;
  for (fs::directory_iterator it(installs_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".out") outs.push_back(it->path());
  }
  std::sort(outs.begin(), outs.end());
  for (const auto& out : outs) {
    const InstallRecord record{out, fs::path(out).replace_extension(".exit")};
    const std::string stem = out.stem().string();  // "<pid>.<n>.<tool id>", ".remove" after it for a removal
    const std::size_t first = stem.find('.');
    const std::size_t second = first == std::string::npos ? first : stem.find('.', first + 1);
    std::string_view id = second == std::string::npos ? std::string_view() : std::string_view(stem).substr(second + 1);
    const bool removal = id.ends_with(kRemovalMark);
    if (removal) id.remove_suffix(kRemovalMark.size());
    const CapabilityTool* tool = id.empty() ? nullptr : find_capability_tool(id);
    if (!tool) {
      remove_install_record(record);
      continue;
    }
    const auto code_text = read_file(record.exit);
    const std::string_view code_word = code_text ? trim_unicode(*code_text) : std::string_view();
    int code = 0;
    const auto parsed = std::from_chars(code_word.data(), code_word.data() + code_word.size(), code);
    if (code_word.empty() || parsed.ec != std::errc() || parsed.ptr != code_word.data() + code_word.size()) {
      // Still running, or gone without a word (the machine was turned off
      // under it): a record untouched for a week goes.
      const auto changed = fs::last_write_time(out, ec);
      if (!ec && fs::file_time_type::clock::now() - changed > std::chrono::hours(24 * 7)) {
        remove_install_record(record);
      }
      continue;
    }
    const PackageManagerEnd end = installer_end(code, out);
    const auto outcome = removal ? toolbox_removal_outcome(*tool, end)
                                 : installer_outcome(*tool, end, toolbox_manual_hint(*tool));
    std::string line = fmt::format("Kavio 上次退出时仍在进行的{}已结束：{}", removal ? "卸载" : "安装",
                                   outcome ? *outcome : outcome.error());
    // The user hears of it where they will look, and the record stays until then.
    if (report_start_notice(kToolboxTopic, out, line, outcome ? NoticeTone::done : NoticeTone::failed,
                            [record] { remove_install_record(record); })) {
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

std::vector<ToolStatus> list_toolbox_tools() {
  // Homebrew, the Python and the distribution are looked up once for all rows.
  const MachineOffer offer = machine_offer();
  const bool admin_manager = offer.installable_manager && offer.admin;
  std::vector<ToolStatus> out;
  for (const auto& tool : CAPABILITY_TOOLS()) {
    ToolStatus s{std::string(tool.id),       std::string(tool.name), std::string(tool.description),
                 std::string(tool.category), std::string(tool.uses), locate_system_tool(tool),
                 false,                      manual_hint_for(tool, offer)};
    if (tool.id == "markitdown") {
      s.can_install = offer.python.has_value();
    } else if (tool.id == "windows-terminal") {
      s.can_install = false;
    } else {
      s.can_install = (offer.brew && !tool.brew_formula.empty()) ||
                      (admin_manager && !distro_package_name(tool, *offer.installable_manager).empty());
    }
    out.push_back(std::move(s));
  }
  return out;
}

json inspect_toolbox() {
  const auto tools = list_toolbox_tools();
  json items = json::array();
  for (const auto& s : tools) {
    items.push_back(json{{"id", s.id},
                         {"name", s.name},
                         {"desc", s.desc},
                         {"category", s.category},
                         {"uses", s.uses},
                         {"installed", s.installed},
                         {"can_install", s.can_install},
                         {"manual_hint", s.manual_hint}});
  }
  json result = json::object();
  result["count"] = items.size();
  result["items"] = std::move(items);
  return result;
}

std::expected<std::string, std::string> install_toolbox_tool(std::string_view id, const ToolboxProgress& progress) {
  const CapabilityTool* tool = find_capability_tool(id);
  if (!tool) return std::unexpected(fmt::format("未知工具: {}", id));
  if (locate_system_tool(*tool)) return fmt::format("{} 已安装。", tool->name);
  topic_log_section(kToolboxTopic, fmt::format("安装 {} (id={})", tool->name, tool->id));
  if (!tool->pip_package.empty()) return install_with_pip(*tool, progress);
  return install_with_package_manager(*tool, progress);
}

}  // namespace kavio
