// The identity page's commands: thin adapters from the page's arguments to the
// runtime.identity.* actions, and the reader of the published manual.
#include <fmt/format.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "host/action_bridge.hpp"
#include "host/commands.hpp"
#include "host/startup_jobs.hpp"
#include "lib/home.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"
#include "platform/fd.hpp"
#include "identity/identity.hpp"
#include "identity/llms_manual.hpp"

namespace kavio {
namespace {

// The command table gives these names to the identity page.

// What the runner answers for an input that is not an object; the page's own
// wrapper always sends one.
constexpr std::string_view kNotAnObject = "invalid_input: 入参必须是 JSON 对象";

CommandReply cmd_identity_status(const CommandCall&) { return run_inspect_action("runtime.identity.inspect"); }

CommandReply cmd_save_identity(const CommandCall& call) {
  auto patch = call.args.get<json>("patch");
  KAVIO_TRY_CHECK(patch);
  if (!patch->is_object()) return std::unexpected(std::string(kNotAnObject));
  return run_write_action("runtime.identity.save", std::move(*patch));
}

CommandReply cmd_publish_identity(const CommandCall&) {
  return run_write_action("runtime.identity.publish", json::object());
}

CommandReply cmd_set_identity_secret(const CommandCall& call) {
  auto name = call.args.get<std::string>("name");
  KAVIO_TRY_CHECK(name);
  auto value = call.args.get<std::string>("value");
  KAVIO_TRY_CHECK(value);
  // The value travels only inside the action's input: the runner logs key names.
  return run_write_action("runtime.identity.secret_set", json{{"name", *name}, {"value", *value}});
}

CommandReply cmd_link_identity(const CommandCall& call) {
  auto linked = call.args.get<bool>("linked");
  KAVIO_TRY_CHECK(linked);
  auto targets = call.args.get<std::vector<std::string>>("targets");
  KAVIO_TRY_CHECK(targets);
  return run_write_action("runtime.identity.link", json{{"linked", *linked}, {"targets", *targets}});
}

// The whole file as UTF-8, or the system's reason it could not be read.
std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path) {
  auto file = open_regular_file(path.string());
  if (!file) return std::unexpected(file.error().not_regular ? std::string("not a regular file") : file.error().text);
  std::string out;
  char buffer[65536];
  for (;;) {
    auto n = read_some(file->fd.get(), buffer, sizeof buffer);
    KAVIO_TRY_CHECK(n);
    if (*n == 0) break;
    out.append(buffer, *n);
  }
  if (!is_valid_utf8(out)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return out;
}

CommandReply cmd_read_llms_doc(const CommandCall& call) {
  auto full = call.args.get<bool>("full");
  KAVIO_TRY_CHECK(full);
  const std::filesystem::path path = kavio_home_dir() / (*full ? "llms-full.txt" : "llms.txt");
  return await_blocking(
      [path]() -> CommandReply {
        auto text = read_utf8_file(path);
        if (!text) return std::unexpected(fmt::format("读 {} 失败: {}", display_path(path), text.error()));
        return ordered_json(std::move(*text));
      },
      "读取任务异常: {}");
}

}  // namespace

void wire_identity_commands() {
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr std::string_view kOwner = "identity";
    register_command(kOwner, "identity_status", cmd_identity_status);
    register_command(kOwner, "save_identity", cmd_save_identity);
    register_command(kOwner, "publish_identity", cmd_publish_identity);
    register_command(kOwner, "set_identity_secret", cmd_set_identity_secret);
    register_command(kOwner, "link_identity", cmd_link_identity);
    register_command(kOwner, "read_llms_doc", cmd_read_llms_doc);
    bind_identity_actions();
    set_startup_job(startup_slot::kRefreshAiManual, [](const AppHandle&) { regenerate_manual_on_start(); });
  });
}

}  // namespace kavio
