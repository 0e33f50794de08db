// --skillpack-test: the built-in skills exported into a folder and checked file
// by file. --skillpack-install-test: the skills installed into the AI tools'
// skills folders, only below a throw-away home.
#include <cstdio>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "skills/builtin_skills.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "platform/atomic_file.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

// The element `offset` places after the first `name`, taken as it is.
std::optional<std::string> after_switch(const std::vector<std::string>& args, std::string_view name,
                                        std::size_t offset) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != name) continue;
    if (i + offset < args.size()) return args[i + offset];
    return std::nullopt;
  }
  return std::nullopt;
}

fs::path temp_folder() {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : temp;
}

}  // namespace

int run_skillpack_test(const std::vector<std::string>& args) {
  const fs::path root = after_switch(args, "--skillpack-test", 1).value_or((temp_folder() / "kavio-skillpack-test").string());
  const fs::path result_file =
      after_switch(args, "--skillpack-test", 2).value_or((temp_folder() / "skillpack-test-result.json").string());

  json result;
  if (auto exported = export_builtin_skills(root); !exported) {
    result = json{{"error", exported.error()}, {"ok", false}};
  } else {
    json files = json::array();
    bool ok = true;
    for (const auto& skill : builtin_skill_table()) {
      for (const auto& file : skill.files) {
        const fs::path path = root / skill.name / file.path;
        std::error_code ec;
        const bool exists = fs::exists(path, ec);
        std::uintmax_t size = exists ? fs::file_size(path, ec) : 0;
        if (ec) size = 0;
        ok = ok && exists && size > 0;
        files.push_back(json{{"exists", exists}, {"file", fmt::format("{}/{}", skill.name, file.path)}, {"size", size}});
      }
    }
    result = json{{"files", std::move(files)}, {"ok", ok}, {"packs", builtin_skill_names()}, {"root", root.string()}};
  }
  (void)write_file_atomic(result_file, json_pretty(result));
  return result["ok"] == true ? 0 : 1;
}

int run_skillpack_install_test(const std::vector<std::string>&) {
  const std::string home = find_home_dir().value_or(fs::path()).string();
  // The install writes into the tools' folders below this home: it must be a
  // throw-away folder, not merely one whose name looks temporary.
  if (!is_sandbox_home(home)) {
    std::fprintf(stderr,
                 "拒绝执行：本测试会真往 HOME 下的各工具 skills 目录写文件。\n"
                 "请先把 USERPROFILE（Windows）或 HOME 指到一个临时沙箱目录再跑。\n"
                 "当前 HOME = %s\n",
                 home.c_str());
    return 2;
  }
  json installed = json::array();
  for (const auto& target : install_skill_packs_into_tools()) {
    installed.push_back(json{{"experimental", target.experimental}, {"path", target.path}, {"tool", target.tool}});
  }
  const bool ok = !installed.empty();
  std::printf("%s\n", json_pretty(json{{"home", home}, {"installed", std::move(installed)}, {"ok", ok}}).c_str());
  return ok ? 0 : 1;
}

}  // namespace kavio
