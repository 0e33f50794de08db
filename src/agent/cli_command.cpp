#include "agent/cli_command.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/child_env.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"
#include "providers/presets.hpp"

namespace kavio {
namespace {

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += std::max<std::size_t>(1, utf8_sequence_length(text, i))) ++n;
  return n;
}

std::string trimmed(std::string_view text) { return std::string(trim_unicode(text)); }

}  // namespace

const std::string_view HEADLESS_RULES =
    "【运行环境】你正跑在 Kavio 的对话面板里（无头模式，没有终端可以让人按 Ctrl+C），对面多半是不懂命令行的普通用户。\n"
    "1. 绝不在前台运行不会自己结束的命令：dev / serve / start / watch / tail -f / ping -t 之类。需要验证服务能不能起，就用后台方式起并立刻返回，或者直接告诉用户怎么自己双击启动。\n"
    "2. 每条命令都要能在两分钟内结束。预计更久的（装依赖、构建），先用一句话说明再做。\n"
    "3. 说人话：少贴命令和路径，多说「我在做什么 / 做完了什么 / 你现在能拿到什么」。\n"
    "4. 做完了要给出成品文件的完整路径，别只说「已生成」。";

ResolvedProgram resolve_cli_program(const std::string& name) {
  ResolvedProgram r;
  r.program = name;
  for (const auto& dir : tool_search_dirs(portable_node_bin())) {
    auto candidate = dir / name;
    std::error_code ec;
    if (std::filesystem::exists(candidate, ec)) {
      r.program = candidate.string();
      break;
    }
  }
  return r;
}

Command new_command_with_args(const ResolvedProgram& program) {
  return Command(program.program, program.leading_args);
}

EnvPairs provider_env_for_cli(const std::string& device_key) {
  const std::string origin(maker_cloud_api());
  for (const auto& p : provider_presets()) {
    if (p.id != "zeplon") continue;
    return {{"ANTHROPIC_BASE_URL", p.anthropic_base.value_or(origin)},
            {"ANTHROPIC_AUTH_TOKEN", device_key},
            {"ANTHROPIC_MODEL", p.model},
            {"ANTHROPIC_SMALL_FAST_MODEL", p.small_model},
            {"API_TIMEOUT_MS", "600000"},
            {"OPENAI_API_KEY", device_key},
            {"OPENAI_BASE_URL", p.openai_base}};
  }
  return {{"ANTHROPIC_BASE_URL", origin},
          {"ANTHROPIC_AUTH_TOKEN", device_key},
          {"ANTHROPIC_MODEL", "deepseek-v4-flash"},
          {"ANTHROPIC_SMALL_FAST_MODEL", "deepseek-v4-flash"},
          {"API_TIMEOUT_MS", "600000"},
          {"OPENAI_API_KEY", device_key},
          {"OPENAI_BASE_URL", origin + "/v1"}};
}

void set_child_env_var(Command& command, const std::string& name, const std::string& value) {
  command.set_env(name, value);
}

bool prompt_fits_argv(std::string_view prompt) {
  if (prompt.find('\n') != std::string_view::npos || prompt.find('\r') != std::string_view::npos) return false;
  return char_count(prompt) <= 200;
}

namespace cli_display {

std::string shell_quote(std::string_view argument) {
  bool plain = !argument.empty();
  for (char c : argument) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("-_./:=@+").find(c) != std::string_view::npos;
    if (!ok) {
      plain = false;
      break;
    }
  }
  if (plain) return std::string(argument);
  std::string out = "\"";
  for (char c : argument) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  out += '"';
  return out;
}

std::string shell_join(std::string_view program, const std::vector<std::string>& arguments) {
  std::string out = shell_quote(program);
  for (const auto& a : arguments) {
    out += ' ';
    out += shell_quote(a);
  }
  return out;
}

}  // namespace cli_display

std::vector<std::string> concat_display_args(const std::vector<std::string>& leading,
                                             const std::vector<std::string>& arguments) {
  std::vector<std::string> out = leading;
  out.insert(out.end(), arguments.begin(), arguments.end());
  return out;
}

nlohmann::json build_command_event(const std::string& display_program,
                                   const std::vector<std::string>& display_args,
                                   const std::string& teach_program, const std::vector<std::string>& teach_args,
                                   bool prompt_inlined) {
  std::vector<std::string> folded;
  folded.reserve(display_args.size());
  for (const auto& a : display_args) {
    const auto n = char_count(a);
    if (n > 72) folded.push_back(fmt::format("{}…〔共 {} 字，此处折叠〕", truncate_chars(a, 20), n));
    else folded.push_back(a);
  }
  return {{"kind", "command"},
          {"display", cli_display::shell_join(display_program, folded)},
          {"teach", cli_display::shell_join(teach_program, teach_args)},
          {"program", teach_program},
          {"prompt_inlined", prompt_inlined}};
}

bool has_text(const std::optional<std::string>& text) { return text && !trim_unicode(*text).empty(); }

CliArgs claude_cli_args(const std::string& prompt, const std::optional<std::string>& model,
                        const std::optional<std::string>& system, const std::optional<std::string>& session) {
  CliArgs r;
  r.args = {"--output-format", "stream-json", "--include-partial-messages", "--verbose", "--permission-mode",
            "bypassPermissions"};
  std::string rules(HEADLESS_RULES);
  if (has_text(system)) rules += std::string(kPromptSeparator) + trimmed(*system);
  r.args.push_back("--append-system-prompt");
  r.args.push_back(rules);
  if (has_text(model)) {
    r.args.insert(r.args.end(), {"--model", *model});
    r.teach_args.insert(r.teach_args.end(), {"--model", *model});
  }
  if (session) {
    r.args.insert(r.args.end(), {"--resume", *session});
    r.teach_args.insert(r.teach_args.end(), {"--resume", *session});
  }
  r.args.insert(r.args.end(), {"-p", prompt});
  if (prompt_fits_argv(prompt)) r.teach_args.push_back(prompt);
  return r;
}

CliArgs codex_cli_args(const std::string& prompt, const std::optional<std::string>& model,
                       const std::optional<std::string>& system, const std::optional<std::string>& session) {
  CliArgs r;
  r.args = {"exec"};
  if (session) r.args.insert(r.args.end(), {"resume", *session});
  r.args.insert(r.args.end(), {"--json", "--skip-git-repo-check"});
  if (has_text(model)) {
    r.args.insert(r.args.end(), {"-m", *model});
    r.teach_args.insert(r.teach_args.end(), {"-m", *model});
  }
  if (session) {
    r.args.push_back(prompt);
  } else {
    std::string text(HEADLESS_RULES);
    text += kPromptSeparator;
    if (has_text(system)) {
      text += trimmed(*system);
      text += kPromptSeparator;
    }
    text += prompt;
    r.args.push_back(std::move(text));
  }
  if (prompt_fits_argv(prompt)) r.teach_args.push_back(prompt);
  return r;
}

}  // namespace kavio
