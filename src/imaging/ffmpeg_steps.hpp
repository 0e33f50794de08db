#pragma once
// Shared by the two ffmpeg steps (decoding and text drawing); not part of the
// module's interface.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace kavio::imaging_detail {

inline constexpr std::string_view kNoFfmpeg =
    "capability_unavailable: 这一步需要 ffmpeg。到「RU de」里一键装上即可（它也是剪视频用的那个）。";

// A fresh folder "<word><pid>-<n>" in the temporary folder.
std::expected<std::filesystem::path, std::string> make_step_folder(std::string_view word);
void remove_step_folder(const std::filesystem::path& dir);
std::expected<Captured, std::string> run_ffmpeg(const std::filesystem::path& ffmpeg,
                                                const std::vector<std::string>& args);

}  // namespace kavio::imaging_detail
