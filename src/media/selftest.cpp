// --video-test: one video through the same steps as the page's generation,
// reported to a JSON file. --clipora-test: the reel model list, or a sample
// reel, printed as the script's JSON result.
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "device/device.hpp"
#include "host/app_handle.hpp"
#include "image/image.hpp"
#include "lib/json.hpp"
#include "lib/try.hpp"
#include "media/media.hpp"
#include "platform/atomic_file.hpp"
#include "platform/desktop_bridge.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The arguments after the first one equal to `name`.
std::vector<std::string> after_switch(const std::vector<std::string>& args, std::string_view name) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == name) return {args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()};
  }
  return {};
}

std::optional<std::string> picture_data_url(const fs::path& file) {
  auto bytes = read_file(file);
  if (!bytes) return std::nullopt;
  const bool jpeg = bytes->size() >= 3 && static_cast<unsigned char>((*bytes)[0]) == 0xFF &&
                    static_cast<unsigned char>((*bytes)[1]) == 0xD8 && static_cast<unsigned char>((*bytes)[2]) == 0xFF;
  return fmt::format("data:{};base64,{}", jpeg ? "image/jpeg" : "image/png", base64_encode(*bytes));
}

}  // namespace

int run_video_self_test(const std::vector<std::string>& args) {
  const auto params = after_switch(args, "--video-test");
  const std::string prompt = params.size() > 0 ? params[0] : "a cute orange cat walking on the moon";
  std::error_code ec;
  // The argument names the folder the result goes into, never the file itself.
  const fs::path report_path =
      (params.size() > 1 ? fs::path(params[1]) : fs::temp_directory_path(ec)) / "video-test-result.json";
  std::optional<std::string> picture;
  if (params.size() > 2) picture = picture_data_url(params[2]);
  const char* env_model = std::getenv("KAVIO_TEST_VIDEO_MODEL");
  const std::string model = env_model ? env_model : "veo-3.1-fast-generate-001";

  json progress = json::array();
  auto run = [&]() -> std::expected<json, std::string> {
    auto key = device_key();
    KAVIO_TRY_CHECK(key);
    auto task = create_video_task(*key, model, prompt, picture);
    KAVIO_TRY_CHECK(task);
    auto id = add_running_video_record(prompt, model, *task);
    KAVIO_TRY_CHECK(id);
    auto done = poll_and_download_video(*key, *task, *id, [&](const std::string& phase, const std::string& p) {
      progress.push_back(phase + " " + p);
    });
    KAVIO_TRY_CHECK(done);
    json result = {{"have_video", false}, {"id", *id}, {"status", nullptr}, {"task_id", *task}};
    for (const auto& item : list_video_items()) {
      if (item["id"] != *id) continue;
      result["have_video"] = item["have_video"];
      result["status"] = item["status"];
      break;
    }
    return result;
  };
  auto outcome = run();
  json report = outcome ? json{{"ok", true}, {"progress", progress}, {"result", *outcome}}
                        : json{{"ok", false}, {"error", outcome.error()}, {"progress", progress}};
  // The verdict is in the file whatever it is; a file that could not be
  // written leaves a script nothing to read, so that alone is a failure.
  if (auto written = write_file_atomic(report_path, json_pretty(report)); !written) {
    std::fprintf(stderr, "video-test: 结果文件写不进 %s: %s\n", report_path.string().c_str(), written.error().c_str());
    return 1;
  }
  return 0;
}

int run_clipora_self_test(const std::vector<std::string>& args) {
  const auto params = after_switch(args, "--clipora-test");
  const bool reel = !params.empty() && !params[0].starts_with("--") && params[0] == "reel";
  std::expected<json, std::string> result;
  if (reel) {
    json spec = {{"shots", json::array({{{"image", "赛博朋克未来城市夜景，霓虹，飞行汽车"}, {"motion", "镜头缓慢推进，霓虹闪烁"}}})},
                 {"style", "电影感"},
                 {"resolution", "720p"},
                 {"duration", 5},
                 {"i2v", false},
                 {"out", ""}};
    result = run_reel_job(std::nullopt, spec);
  } else {
    result = list_reel_models(std::nullopt);
  }
  if (!result) {
    std::fprintf(stderr, "clipora-test 失败: %s\n", result.error().c_str());
    return 1;
  }
  std::fputs((json_pretty(*result) + "\n").c_str(), stdout);
  return 0;
}

}  // namespace kavio
