// The guide pages the program carries, for when the published copies cannot
// be fetched: one dark style, a title, numbered ways (the recommended one
// first), frequent questions last. Command blocks get a copy button.
#include "lib/text.hpp"
#include "shell/detail.hpp"
#include "shell/resources.hpp"

namespace kavio::shell_detail {

namespace {

std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

const std::vector<GuidePage>& guide_pages() {
  static const std::vector<GuidePage> kPages = {
      {"open_codex_guide", "kavio-codex-install.html", "codex-install.html", "手动安装 Codex 桌面版", guide_codex_install_html()},
      {"open_codex_cli_guide", "kavio-codex-cli-install.html", "codex-cli-install.html", "手动安装 Codex 命令行工具",
       guide_codex_cli_install_html()},
      {"open_claude_guide", "kavio-claude-install.html", "claude-code-install.html", "手动安装 Claude Code", guide_claude_code_install_html()},
      {"open_openclaw_guide", "kavio-openclaw-install.html", "openclaw-install.html", "手动安装 OpenClaw / ClawX",
       guide_openclaw_install_html()},
      {"open_hermes_guide", "kavio-hermes-install.html", "hermes-install.html", "手动安装 Hermes Agent", guide_hermes_install_html()},
      {"open_install_help", "kavio-install-help.html", "install-help.html", "某个工具装不上？", guide_install_help_html()},
      {"open_apikey_guide", "kavio-apikey-guide.html", "apikey-guide.html", "怎样拿到 API Key", guide_apikey_guide_html()},
      {"open_codex_local_guide", "kavio-codex-local-models.html", "codex-local-models.html",
       "Codex 进阶：本地模型与自定义服务商", guide_codex_local_models_html()},
  };
  return kPages;
}

std::string carried_guide_html(const GuidePage& page) {
  return fill_template(guide_frame_html(), {{"{title}", page.title},
                                            {"{style}", guide_style_css()},
                                            {"{body}", page.body},
                                            {"{script}", guide_copy_js()}});
}

std::string missing_online_page_html(std::string_view slug) {
  return fill_template(guide_unavailable_html(), {{"{slug}", html_escape(slug)}});
}

}  // namespace kavio::shell_detail
