#pragma once
// The guide pages' text, kept as files under resources/guides and carried
// inside the executable (generated at build time from those files).
#include <string_view>

namespace kavio {

std::string_view guide_style_css();
std::string_view guide_copy_js();
std::string_view guide_codex_install_html();
std::string_view guide_codex_cli_install_html();
std::string_view guide_claude_code_install_html();
std::string_view guide_openclaw_install_html();
std::string_view guide_hermes_install_html();
std::string_view guide_install_help_html();
std::string_view guide_apikey_guide_html();
std::string_view guide_codex_local_models_html();
std::string_view guide_frame_html();
std::string_view guide_unavailable_html();

}  // namespace kavio
