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
  // Each page's body is the carried file of its published name.
  static const std::vector<GuidePage> kPages = [] {
    std::vector<GuidePage> pages = {
        {"open_codex_guide", "kavio-codex-install.html", "codex-install.html", "手动安装 Codex 桌面版"},
        {"open_codex_cli_guide", "kavio-codex-cli-install.html", "codex-cli-install.html", "手动安装 Codex 命令行工具"},
        {"open_claude_guide", "kavio-claude-install.html", "claude-code-install.html", "手动安装 Claude Code"},
        {"open_openclaw_guide", "kavio-openclaw-install.html", "openclaw-install.html", "手动安装 OpenClaw / ClawX"},
        {"open_hermes_guide", "kavio-hermes-install.html", "hermes-install.html", "手动安装 Hermes Agent"},
        {"open_install_help", "kavio-install-help.html", "install-help.html", "某个工具装不上？"},
        {"open_apikey_guide", "kavio-apikey-guide.html", "apikey-guide.html", "怎样拿到 API Key"},
        {"open_codex_local_guide", "kavio-codex-local-models.html", "codex-local-models.html",
         "Codex 进阶：本地模型与自定义服务商"},
    };
    for (GuidePage& page : pages) page.body = guide_file(page.published_name);
    return pages;
  }();
  return kPages;
}

std::string carried_guide_html(const GuidePage& page) {
  return fill_template(guide_file("frame.html"), {{"{title}", page.title},
                                                  {"{style}", guide_file("style.css")},
                                                  {"{body}", page.body},
                                                  {"{script}", guide_file("copy.js")}});
}

std::string missing_online_page_html(std::string_view slug) {
  return fill_template(guide_file("unavailable.html"), {{"{slug}", html_escape(slug)}});
}

}  // namespace kavio::shell_detail
