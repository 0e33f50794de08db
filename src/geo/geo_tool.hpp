#pragma once
// The website GEO check: the Node.js tool pxa that the program carries
// (resources/geo/pxa-geo), released into ~/.kavio/skills/pxa-geo and run for
// the GEO page's three checks. Each run reads the tool's last JSON line; one
// project folder per company or site under ~/.kavio/geo keeps its outputs.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "skills/builtin_skills.hpp"

namespace kavio {

// Every file of resources/geo/pxa-geo, sorted.
std::span<const EmbeddedFile> geo_tool_embedded_files();
// The tool's files, written in this order on release.
std::span<const SkillFileText> geo_tool_files();
// The release marker's version; a folder marked lower is written afresh.
inline constexpr std::uint32_t GEO_EMBED_VERSION = 7;

// ~/.kavio/skills/pxa-geo
std::filesystem::path geo_tool_dir();
// Releases the tool unless the folder is already marked current and has its
// entry script; the entry script's path, or "释放 GEO 技能 <path> 失败: <why>".
std::expected<std::filesystem::path, std::string> install_geo_cli();

// A name as a folder name: letters and digits of any script kept, every other
// character "_", cut to 40 characters.
std::string geo_folder_name(std::string_view name);
// ~/.kavio/geo/<geo_folder_name(label)>
std::filesystem::path geo_project_dir(std::string_view label);
// The project label of a page audit without a name: the URL's host without
// user part, port and leading "www.".
std::string geo_url_label(std::string_view url);

// The tool's result: the last line of its output that starts with "{".
std::optional<std::string> last_json_line(std::string_view stdout_bytes);
// The end of the tool's error output for a message: trimmed, its last 240 characters.
std::string stderr_tail(std::string_view stderr_bytes);

struct GeoScan {
  std::string panel;
  std::uint32_t channels = 0;
  bool auto_ran = false;
};
struct GeoReport {  // the reply of geo_aicheck and geo_inspect
  std::string page;
  std::uint32_t score = 0;
};
ordered_json geo_scan_to_json(const GeoScan& scan);
ordered_json geo_report_to_json(const GeoReport& report);

std::expected<GeoScan, std::string> run_geo_scan(std::string_view name, std::string_view region);
std::expected<GeoReport, std::string> run_geo_aicheck(std::string_view name, std::string_view region,
                                                      std::string_view industry);
std::expected<GeoReport, std::string> run_geo_inspect(std::string_view url, std::string_view name);

// The read action runtime.geo.inspect: {"installed", "ready", "blockers"}.
json inspect_geo_pack();

}  // namespace kavio
