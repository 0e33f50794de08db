// Help guides and online pages: the eight guide commands, open_install_guide,
// open_online_page and fetch_online_feed. A guide prefers the copy the maker
// publishes and falls back to the page carried in the program; either way the
// page is written to the temporary folder and handed to the default browser.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/try.hpp"
#include "shell/detail.hpp"
#include "lib/curl.hpp"
#include "lib/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/opener.hpp"

namespace kavio::shell_detail {
namespace fs = std::filesystem;

namespace {

// Where the maker publishes newer guides, pages and feeds, tried in order:
// the cloud site, the product site, and its mirror on static hosting.
constexpr std::string_view kAssetBases[] = {
    "https://zeplon.cn/kavio",
    "https://www.kavio.ai",
    "https://kavio-ai.pages.dev",
};

std::string_view without_leading_space(std::string_view text) {
  std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return {};
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

bool acceptable_page(std::string_view body) {
  std::string_view start = without_leading_space(body);
  return start.size() > 500 &&
         (start.starts_with("<!doctype") || start.starts_with("<!DOCTYPE") || start.starts_with("<html"));
}

bool acceptable_feed(std::string_view body) {
  std::string_view start = without_leading_space(body);
  return start.starts_with("{") || start.starts_with("[");
}

const GuidePage* guide_by_command(std::string_view command) {
  for (const GuidePage& page : guide_pages()) {
    if (page.command == command) return &page;
  }
  return nullptr;
}

CommandReply open_guide_now(std::string_view command) {
  const GuidePage* page = guide_by_command(command);
  if (!page) return std::unexpected(fmt::format("没有这个教程：{}", command));
  KAVIO_TRY(open_guide_page(page->temp_name, page->published_name, carried_guide_html(*page)));
  return json();
}

// The guide commands answer inline, but fetching the published copy may take
// the whole time of three curl attempts: that wait happens on the blocking
// pool, never on the serial command thread the other inline commands share.
CommandReply open_guide(const CommandCall& call, std::string_view command) {
  return call.answer_later([command] { return open_guide_now(command); });
}

CommandReply cmd_open_install_guide(const CommandCall& call) {
  auto tool = call.args.get<std::string>("tool");
  KAVIO_TRY_CHECK(tool);
  std::string_view command = "open_install_help";
  if (*tool == "claude-code") command = "open_claude_guide";
  else if (*tool == "codex") command = "open_codex_cli_guide";
  else if (*tool == "codex-app") command = "open_codex_guide";
  else if (*tool == "openclaw" || *tool == "clawx") command = "open_openclaw_guide";
  else if (*tool == "hermes") command = "open_hermes_guide";
  return open_guide(call, command);
}

CommandReply cmd_open_online_page(const CommandCall& call) {
  auto slug = call.args.get<std::string>("slug");
  KAVIO_TRY_CHECK(slug);
  auto id = checked_identifier(*slug, ".html");
  if (!id) return std::unexpected("非法页面标识：" + *slug);
  return call.answer_later([id = *id]() -> CommandReply {
    KAVIO_TRY(open_guide_page("kavio-page-" + id, id, missing_online_page_html(id)));
    return json();
  });
}

CommandReply cmd_fetch_online_feed(const CommandCall& call) {
  auto slug = call.args.get<std::string>("slug");
  KAVIO_TRY_CHECK(slug);
  auto id = checked_identifier(*slug, ".json");
  if (!id) return std::unexpected("非法清单标识：" + *slug);
  return await_blocking(
      [id = *id]() -> CommandReply {
        for (const std::string& url : online_asset_urls(id)) {
          auto body = run_curl({"-fL", "-sS", "-m", "6", "--connect-timeout", "4", url});
          if (body && acceptable_feed(*body)) return json(std::move(*body));
        }
        return std::unexpected(std::string("拉取动态清单失败（网络不可达或服务器无此清单）"));
      },
      "拉取异常: {}");
}

}  // namespace

std::vector<std::string> online_asset_urls(std::string_view file_name) {
  std::vector<std::string> urls;
  for (std::string_view base : kAssetBases) urls.push_back(fmt::format("{}/{}", base, file_name));
  return urls;
}

std::expected<void, std::string> open_guide_page(std::string_view temp_name, std::string_view published_name,
                                                 const std::string& carried) {
  std::string page = carried;
  for (const std::string& url : online_asset_urls(published_name)) {
    auto body = run_curl({"-fL", "-sS", "-m", "8", url});
    if (body && acceptable_page(*body)) {
      page = std::move(*body);
      break;
    }
  }
  const fs::path file = system_temp_dir() / std::string(temp_name);
  // A rename, not a write through the old name: a link planted at that name in
  // a shared temporary folder is replaced, never followed.
  if (auto written = write_file_atomic(file, page); !written) {
    return std::unexpected("写教程文件失败: " + written.error());
  }
  if (auto opened = open_with_default_app(file.string()); !opened) {
    return std::unexpected("打开教程失败: " + opened.error());
  }
  return {};
}

std::optional<std::string> checked_identifier(std::string_view raw, std::string_view ending) {
  std::string_view id = trim_unicode(raw);
  if (id.empty() || !id.ends_with(ending) || id.find("..") != std::string_view::npos) return std::nullopt;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!ok) return std::nullopt;
  }
  return std::string(id);
}

void add_guide_commands(BodyList& out) {
  for (const GuidePage& page : guide_pages()) {
    out.emplace_back(page.command,
                     [command = page.command](const CommandCall& call) { return open_guide(call, command); });
  }
  out.emplace_back("open_install_guide", cmd_open_install_guide);
  out.emplace_back("open_online_page", cmd_open_online_page);
  out.emplace_back("fetch_online_feed", cmd_fetch_online_feed);
}

}  // namespace kavio::shell_detail
