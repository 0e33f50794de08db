/*
 * Carries out one tool call for the model: execute_chat_tool parses the argument text, routes it
 * by name and returns a text for the model, while the page gets events through ctx.sink. File
 * tools first turn the model's path into a checked one with resolve_workspace_path. The two that
 * write share approve_and_write, which asks when needed, resolves the path again and then writes.
 * Commands are classified first, then refused, asked about or run. The media tools call functions
 * from a process-wide cell that set_chat_media_services fills; until then they answer that the
 * service is unavailable.
 */
#include "chat/tools.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "chat/command_run.hpp"
#include "chat/safety.hpp"
#include "chat/sandbox_leave.hpp"
#include "device/device.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"
#include "platform/hook_cell.hpp"
#include "platform/sandbox.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kImageModel = "gpt-image-2";
constexpr std::string_view kImageSize = "1024x1024";
constexpr std::string_view kVideoModel = "doubao-seedance-2-0-fast-260128";
constexpr std::string_view kOutOfBounds = "路径越界";
constexpr std::string_view kDotDot = "路径越界（不允许 .. 或绝对路径）";

// Allocated once and never freed, so a media call still running at process exit does not meet a
// destroyed cell.
HookCell<ChatMediaServices>& media_cell() {
  static auto* cell = new HookCell<ChatMediaServices>;
  return *cell;
}

// Builds the function entry in the shape the chat completions API expects. The "required" key is
// left out when the list is empty, as for list_dir, whose path may be omitted.
json tool_spec(std::string_view name, std::string_view description, json properties,
               std::vector<std::string> required) {
  json parameters{{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) parameters["required"] = required;
  return {{"type", "function"},
          {"function", {{"name", name}, {"description", description}, {"parameters", std::move(parameters)}}}};
}

json prop(std::string_view type, std::string_view description = {}) {
  json p{{"type", type}};
  if (!description.empty()) p["description"] = description;
  return p;
}

// Gives an empty string when the key is absent, when its value is not a string (a number 5, say)
// or when the arguments are no object. A tool therefore cannot tell a missing argument from an
// empty one, and one that needs a value tests for empty itself.
std::string str_arg(const json& args, const char* key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

ChatEvent tool_event(std::string_view name, std::string_view phase) {
  return {{"kind", "tool"}, {"name", name}, {"phase", phase}};
}

// The start of `text` in at most `n` bytes, ending on a character boundary.
std::string_view head_bytes(std::string_view text, std::size_t n) {
  // Besides the shortcut, this keeps text[n] below in range. That byte is the first one cut off;
  // while it is a UTF-8 continuation byte, the cut would split a character and moves back. With a
  // three-byte character at offsets 4 to 6 and n = 6, the cut ends up at 4.
  if (text.size() <= n) return text;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// The file's bytes (pipes and devices refused at once), at most `limit`;
// `longer` tells whether more followed.
std::expected<std::string, std::string> read_bytes(const fs::path& path, std::size_t limit = SIZE_MAX,
                                                   bool* longer = nullptr) {
  auto file = open_regular_file(path.string());
  if (!file) {
    return std::unexpected(file.error().not_regular ? std::string("not a regular file") : file.error().text);
  }
  std::string bytes;
  char buffer[65536];
  while (true) {
    auto got = read_some(file->fd.get(), buffer, sizeof buffer);
    KAVIO_TRY_CHECK(got);
    if (*got == 0) break;
    bytes.append(buffer, *got);
    // Tested after the append, so the string can pass the limit by up to one buffer before it is
    // trimmed. A file of exactly `limit` bytes does not get in here: the next read returns 0 and
    // `longer` keeps the value the caller gave it.
    if (bytes.size() > limit) {
      if (longer) *longer = true;
      bytes.resize(limit);
      break;
    }
  }
  return bytes;
}

// Looks at the entry itself and does not follow a link, so a link counts as present even when its
// target is gone.
bool file_missing(const fs::path& path) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  return ec || st.type() == fs::file_type::not_found;
}

// The name may hold arbitrary bytes, while the JSON library throws when it has to write invalid
// UTF-8, hence the lossy decoding. is_directory follows links, so a link to a folder gets the
// slash too; an entry that cannot be examined is listed without one.
std::string dir_entry_label(const fs::directory_entry& entry) {
  std::string name = utf8_lossy(entry.path().filename().string());
  std::error_code ec;
  if (fs::is_directory(entry.path(), ec)) name += '/';
  return name;
}

std::string media_unavailable(std::string_view what) {
  return fmt::format("unavailable: 当前版本还没有{}服务", what);
}

// One media tool's events: "start" with the prompt, "error" with the reason
// (also the result text, after the tool's own prefix).
struct MediaStep {
  std::string_view tool;
  std::string_view failure_prefix;
  // Held by reference, so a step must not outlive the call it was made for. Its sink pointer is
  // dereferenced without a test and has to be set.
  const ChatToolContext& ctx;

  void start(const std::string& prompt) const {
    ChatEvent e = tool_event(tool, "start");
    e["prompt"] = prompt;
    emit_chat_event(*ctx.sink, e);
  }
  std::string fail(const std::string& message) const {
    ChatEvent e = tool_event(tool, "error");
    e["message"] = message;
    emit_chat_event(*ctx.sink, e);
    return fmt::format("{}{}", failure_prefix, message);
  }
};

std::string run_generate_image(const json& args, const ChatToolContext& ctx) {
  const MediaStep step{"generate_image", "作图失败：", ctx};
  const std::string prompt(trim_unicode(str_arg(args, "prompt")));
  // Returns before the start event, so the page shows no step for an empty prompt. Once start is
  // sent, each return below has first sent an error or a result event, which closes the step on
  // the page.
  if (prompt.empty()) return "作图失败：没有拿到画面描述";
  step.start(prompt);
  auto key = device_key();
  if (!key) return step.fail(key.error());
  // A local copy, so a set_chat_media_services call during the request does not swap the functions
  // under it.
  const ChatMediaServices media = media_cell().get();
  if (!media.generate_image) return step.fail(media_unavailable("图片生成"));
  auto image = media.generate_image(*key, prompt, std::string(kImageModel), std::string(kImageSize));
  if (!image) return step.fail(image.error());
  ChatEvent e = tool_event("generate_image", "result");
  // Both keys are present in the event, with null for the one the service did not supply.
  e["b64"] = image->b64 ? json(*image->b64) : json(nullptr);
  e["url"] = image->url ? json(*image->url) : json(nullptr);
  emit_chat_event(*ctx.sink, e);
  return "已生成图片并展示给用户。";
}

std::string run_generate_video(const json& args, const ChatToolContext& ctx) {
  const MediaStep step{"generate_video", "做视频失败：", ctx};
  const std::string prompt(trim_unicode(str_arg(args, "prompt")));
  if (prompt.empty()) return "做视频失败：没有拿到画面描述";
  step.start(prompt);
  auto key = device_key();
  if (!key) return step.fail(key.error());
  const ChatMediaServices media = media_cell().get();
  // All three are tested before a task is created, since a task that could not be recorded or
  // polled would be started for nothing. find_video_file is optional: it only supplies the path
  // for the result event.
  if (!media.create_video_task || !media.add_running_video_record || !media.poll_and_download_video) {
    return step.fail(media_unavailable("视频生成"));
  }
  const std::string model(kVideoModel);
  auto task = media.create_video_task(*key, model, prompt);
  if (!task) return step.fail(task.error());
  // The record needs the task's id, so it comes after the creation; it comes before the polling so
  // that the task is on record during the long wait and also when the polling fails.
  if (auto r = media.add_running_video_record(prompt, model, *task); !r) return step.fail(r.error());
  auto polled = media.poll_and_download_video(*key, *task, [&](const std::string& progress) {
    ChatEvent e = tool_event("generate_video", "output");
    e["chunk"] = progress;
    emit_chat_event(*ctx.sink, e);
  });
  if (!polled) return step.fail(polled.error());
  std::optional<std::string> file;
  if (media.find_video_file) file = media.find_video_file(*task);
  ChatEvent e = tool_event("generate_video", "result");
  // The path is empty when no lookup is plugged in or it finds no file. The call still counts as
  // done, and the id tells the page which task it was.
  e["path"] = file.value_or("");
  e["id"] = *task;
  emit_chat_event(*ctx.sink, e);
  return "已生成视频并展示在右侧预览。";
}

std::string run_list_dir(const json& args, const ChatToolContext& ctx) {
  const std::string arg = str_arg(args, "path");
  auto dir = resolve_workspace_path(*ctx.workspace, arg);
  if (!dir) return dir.error();
  ChatEvent e = tool_event("list_dir", "result");
  e["path"] = arg;
  emit_chat_event(*ctx.sink, e);
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return fmt::format("列目录失败：{}", ec.message());
  std::vector<std::string> lines;
  // The increment that takes an error code does not throw. A failure midway ends the loop, and the
  // names gathered so far are still returned.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    lines.push_back(dir_entry_label(*it));
  }
  if (lines.empty()) return "（空目录）";
  // Directory order is unspecified; sorting gives the model the same text for the same folder. The
  // comparison is by bytes, so "B" comes before "a".
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

std::string run_read_file(const json& args, const ChatToolContext& ctx) {
  const std::string arg = str_arg(args, "path");
  auto path = resolve_workspace_path(*ctx.workspace, arg);
  if (!path) return path.error();
  ChatEvent e = tool_event("read_file", "result");
  e["path"] = arg;
  emit_chat_event(*ctx.sink, e);
  bool longer = false;
  // The limit counts bytes and can cut through a character, so the decoding comes after the read
  // and is the lossy one. The note below tells the model that it has only the beginning.
  auto read = read_bytes(*path, kReadFileLimit, &longer);
  if (!read) return fmt::format("读文件失败：{}", read.error());
  std::string text = utf8_lossy(*read);
  if (longer) text += "\n…（文件过大，已截断）";
  return text;
}

void write_refused(std::string_view tool, const std::string& arg, const ChatToolContext& ctx,
                   const std::string& message) {
  ChatEvent e = tool_event(tool, "error");
  e["path"] = arg;
  e["message"] = message;
  emit_chat_event(*ctx.sink, e);
}

// Asks the user when the approval mode says so for this file (the approval
// event carries `details`), then writes `content` at `arg`. The tool's result
// text when it stopped (refused, out of bounds, write failed), nothing once
// the file is written.
std::optional<std::string> approve_and_write(const std::string& arg, json details, std::string_view refused_text,
                                             std::string_view content, const ChatToolContext& ctx) {
  // Copied out because `details` is moved into the approval request, while the error events
  // further down still need the name. `details` must hold "tool" as a string, or the conversion
  // throws.
  const std::string tool = details["tool"];
  auto path = resolve_workspace_path(*ctx.workspace, arg);
  // A path error goes back to the model as text alone; a refusal and a failed write also send the
  // page an error event.
  if (!path) return path.error();
  if (write_needs_approval(ctx.approval_mode, *ctx.workspace, *path)) {
    if (!request_approval(ctx.task_id, std::move(details), *ctx.sink)) {
      write_refused(tool, arg, ctx, std::string(kRefusedOrTimedOut));
      return std::string(refused_text);
    }
    // The folder may have changed while the user was asked.
    path = resolve_workspace_path(*ctx.workspace, arg);
    if (!path) return path.error();
  }
  if (auto w = atomic_write_file(*path, content); !w) {
    write_refused(tool, arg, ctx, w.error());
    return fmt::format("写文件失败：{}", w.error());
  }
  return std::nullopt;
}

std::string run_write_file(const json& args, const ChatToolContext& ctx) {
  const std::string arg = str_arg(args, "path");
  // This path only serves to look at the old file for the preview. approve_and_write resolves
  // `arg` itself for the write.
  auto path = resolve_workspace_path(*ctx.workspace, arg);
  if (!path) return path.error();
  const std::string content = str_arg(args, "content");
  // Only a missing file is new: one that cannot be read as text is still
  // overwritten, and the user is told so.
  const bool is_new = file_missing(*path);
  std::string old_text;
  if (!is_new) {
    if (auto read = read_bytes(*path)) old_text = utf8_lossy(*read);
  }
  // Taken before the write, as the old content is gone afterwards. The approval request and the
  // result event show the same pair.
  const std::string old_preview = diff_preview(old_text), new_preview = diff_preview(content);
  json details{{"tool", "write_file"}, {"path", arg}, {"is_new", is_new}, {"old", old_preview}, {"new", new_preview}};
  if (auto stopped = approve_and_write(arg, std::move(details), "用户拒绝了这次写入。", content, ctx)) return *stopped;
  ChatEvent e = tool_event("write_file", "result");
  e["path"] = arg;
  // Counts bytes, not characters: the two characters of "你好" give 6.
  e["bytes"] = content.size();
  e["is_new"] = is_new;
  e["old"] = old_preview;
  e["new"] = new_preview;
  emit_chat_event(*ctx.sink, e);
  return fmt::format("已写入 {}（{} 字节）", arg, content.size());
}

std::string run_edit_file(const json& args, const ChatToolContext& ctx) {
  const std::string arg = str_arg(args, "path");
  auto path = resolve_workspace_path(*ctx.workspace, arg);
  if (!path) return path.error();
  auto read = read_bytes(*path);
  std::string read_error;
  // Stricter than write_file on purpose of the copy: the whole text is written back, and lossy
  // decoding would alter invalid bytes far from the matched part.
  if (!read) read_error = read.error();
  else if (!is_valid_utf8(*read)) read_error = "stream did not contain valid UTF-8";
  if (!read_error.empty()) {
    return fmt::format("读文件失败（edit_file 只能改已有文本文件，新建请用 write_file）：{}", read_error);
  }
  const std::string& text = *read;
  const std::string old_string = str_arg(args, "old_string");
  const std::string new_string = str_arg(args, "new_string");
  bool replace_all = false;
  if (args.is_object()) {
    auto it = args.find("replace_all");
    // Only a JSON boolean is taken, so the string "true" leaves the unique-match rule in force.
    if (it != args.end() && it->is_boolean()) replace_all = it->get<bool>();
  }
  // An empty pattern matches at every position, and the loops below advance by its length, so with
  // length 0 they would never end.
  if (old_string.empty()) return "edit_file 需要 old_string（要被替换的原文），不能为空。";
  // Matches do not overlap, because each search starts after the previous match: "aa" in "aaa"
  // counts once. The replacing loop below steps the same way, so `count` is also the number of
  // replacements reported.
  std::size_t count = 0;
  for (std::size_t at = text.find(old_string); at != std::string::npos;
       at = text.find(old_string, at + old_string.size())) {
    ++count;
  }
  if (count == 0) {
    return fmt::format(
        "在 {} 里没找到要替换的原文。请先 read_file 看准确内容，old_string 需与文件里一字不差（含缩进/换行）。", arg);
  }
  if (count > 1 && !replace_all) {
    return fmt::format(
        "old_string 在 {} 里匹配到 {} 处，定位不唯一。请在 old_string 里多带上下文使其唯一，或设 replace_all=true "
        "全部替换。",
        arg, count);
  }
  // Joins the stretches between matches with new_string. The search runs over the old text, so a
  // new_string that contains old_string is not replaced again. Replacing "b" by "bb" in "abc"
  // appends "a", then "bb", sets `from` to 2 and finally appends "c".
  std::string updated;
  std::size_t from = 0;
  for (std::size_t at = text.find(old_string); at != std::string::npos;
       at = text.find(old_string, at + old_string.size())) {
    updated.append(text, from, at - from);
    updated += new_string;
    from = at + old_string.size();
  }
  updated.append(text, from, std::string::npos);
  const std::string old_preview = diff_preview(old_string), new_preview = diff_preview(new_string);
  json details{{"tool", "edit_file"}, {"path", arg}, {"old", old_preview}, {"new", new_preview}};
  if (auto stopped = approve_and_write(arg, std::move(details), "用户拒绝了这次改动。", updated, ctx)) return *stopped;
  ChatEvent e = tool_event("edit_file", "result");
  e["path"] = arg;
  e["replaced"] = count;
  e["old"] = old_preview;
  e["new"] = new_preview;
  emit_chat_event(*ctx.sink, e);
  return fmt::format("已改 {}（替换 {} 处）", arg, count);
}

std::string run_command_tool(const json& args, const ChatToolContext& ctx) {
  const std::string command(trim_unicode(str_arg(args, "command")));
  if (command.empty()) return "没有拿到命令";
  const CommandVerdict verdict = classify_command(command, CommandSite::Chat);
  // A "run_command" event of this phase with this message.
  auto tell = [&](std::string_view phase, std::string_view message) {
    ChatEvent e = tool_event("run_command", phase);
    e["command"] = command;
    e["message"] = message;
    emit_chat_event(*ctx.sink, e);
  };
  // Tested before the approval mode is looked at, so no mode, "full" included, runs such a command
  // or offers it for approval.
  if (verdict.kind == CommandClass::Dangerous) {
    tell("error", "危险命令已被安全策略拦截");
    return "该命令涉及格盘/关机/删系统等危险操作，已被 Kavio 安全策略拦截，拒绝执行。";
  }
  // Without the kernel sandbox auto mode asks for everything; the turn says
  // why once, to the page and to the model.
  std::string notice;
  if (first_sandbox_notice(ctx.approval_mode, ctx.turn)) {
    tell("notice", kNoSandboxNotice);
    // Put in front of each result below, so the model reads the notice whichever way the command
    // ends.
    notice = std::string(kNoSandboxNotice) + "\n";
  }
  const StepDecision decision = command_decision(ctx.approval_mode, verdict, *ctx.workspace);
  if (decision == StepDecision::Stop) {
    tell("error", kUnjudgedMessage);
    return notice + std::string(kUnjudgedResult);
  }
  // A read-only command that auto mode would have run in the sandbox asks
  // because of what its project names: the question says what, and the
  // yes holds only for that.
  if (decision == StepDecision::Ask && ctx.approval_mode == "auto" && verdict.kind == CommandClass::ReadOnly &&
      sandbox_usable(sandbox_support())) {
    return notice + ask_to_run_read_only(command, ctx);
  }
  // The read-only case above is an Ask too and has to be tested first. A yes here falls through to
  // the last return, which runs the command without isolation.
  if (decision == StepDecision::Ask) {
    if (!request_approval(ctx.task_id, json{{"tool", "run_command"}, {"command", command}}, *ctx.sink)) {
      tell("error", kRefusedOrTimedOut);
      return notice + "用户拒绝了这条命令。";
    }
  }
  // A command the sandbox would stop is asked for instead of left to fail.
  if (decision == StepDecision::RunSandboxed) return notice + run_sandboxed_or_ask(command, ctx);
  // What the user approved, and mode "full", run as they are.
  return notice + run_chat_command(ctx.task_id, command, *ctx.workspace, ctx.api_key, *ctx.sink, ctx.turn,
                                   CommandIsolation::None);
}

}  // namespace

// The tool names must match those execute_chat_tool compares, and the property names the keys the
// run functions read. A key renamed on one side only would be read by str_arg as an empty string.
json chat_tool_specs(bool has_workspace) {
  json tools = json::array();
  tools.push_back(tool_spec("generate_image", "根据文字描述生成一张图片。用户想画图/作图/出图/生成图片/配图时调用。",
                            {{"prompt", prop("string", "要画的画面描述（越具体越好）")}}, {"prompt"}));
  tools.push_back(tool_spec(
      "generate_video",
      "根据文字描述生成一段短视频（文生视频，火山 Seedance 模型）。用户想做视频/生成视频/文生视频/短视频/做动画/出片时调"
      "用。出片是异步的，通常要等 1~3 分钟。把画面写具体：主体 + 怎么动 + 镜头/景别 + 风格/氛围。",
      {{"prompt", prop("string", "视频画面描述（主体+动作+镜头+风格，越具体越好）")}}, {"prompt"}));
  if (!has_workspace) return tools;
  const char* rel_file = "相对工作文件夹的文件路径";
  tools.push_back(tool_spec("list_dir", "列出工作文件夹里某目录下的文件和子目录。",
                            {{"path", prop("string", "相对工作文件夹的路径，空或 \".\" 表示根")}}, {}));
  tools.push_back(tool_spec("read_file", "读取工作文件夹里一个文本文件的内容。", {{"path", prop("string", rel_file)}},
                            {"path"}));
  tools.push_back(tool_spec(
      "write_file",
      "在工作文件夹里新建文件、或整体覆盖一个文件的全部内容。新建文件或大改时用；只改已有文件的一小段请优先用 "
      "edit_file（更省、更安全，不会冲掉别处）。",
      {{"path", prop("string", rel_file)}, {"content", prop("string")}}, {"path", "content"}));
  tools.push_back(tool_spec(
      "edit_file",
      "对已有文本文件做精确的查找替换（外科式改写，只动匹配到的那段，其余不变）。改代码/文档的局部时首选。old_string "
      "必须在文件里唯一命中（否则会报错让你补足上下文）；要替换所有出现处设 replace_all=true。",
      {{"path", prop("string", rel_file)},
       {"old_string", prop("string", "要被替换的原文（带足够上下文以唯一定位）")},
       {"new_string", prop("string", "替换成的新内容")},
       {"replace_all", prop("boolean", "是否替换所有出现处，默认 false（要求唯一命中）")}},
      {"path", "old_string", "new_string"}));
  tools.push_back(tool_spec(
      "run_command",
      "在工作文件夹里执行一条命令行（PowerShell/cmd）。装依赖、跑脚本、跑测试时用；复杂编程任务优先运行 `claude -p "
      "\"任务\"`（首选，Claude Code），其次 `codex exec \"任务\"` 或 `hermes`，委派给专业 agent，结果会回流。",
      {{"command", prop("string", "要执行的完整命令")}}, {"command"}));
  return tools;
}

std::string execute_chat_tool(const std::string& name, std::string_view arguments, const ChatToolContext& ctx) {
  const std::string_view trimmed = trim_unicode(arguments);
  json args = json::object();
  // Blank arguments become an empty object, so a model that sends none, for example to list the
  // root folder, is not told that its JSON is broken.
  if (!trimmed.empty()) {
    auto parsed = parse_json(trimmed);
    if (!parsed) {
      // The model gets its own text back to correct, cut to 1500 bytes so that a huge broken call
      // does not fill the conversation.
      return fmt::format("工具参数不是合法 JSON（{}）。你发来的原始参数是：\n{}\n请修正成合法 JSON 后重试。",
                         parsed.error(), head_bytes(trimmed, 1500));
    }
    args = std::move(*parsed);
  }
  if (name == "generate_image") return run_generate_image(args, ctx);
  if (name == "generate_video") return run_generate_video(args, ctx);
  // Unknown names are sorted out before the folder test, so an invented tool is not answered with
  // the request to choose a folder.
  const bool file_tool = name == "list_dir" || name == "read_file" || name == "write_file" || name == "edit_file" ||
                         name == "run_command";
  if (!file_tool) return fmt::format("未知工具：{}", name);
  // A model can call a tool it was not offered, so the folder is tested here as well. The
  // functions below dereference ctx.workspace without looking.
  if (!ctx.workspace) return std::string(kNeedWorkspaceText);
  if (name == "list_dir") return run_list_dir(args, ctx);
  if (name == "read_file") return run_read_file(args, ctx);
  if (name == "write_file") return run_write_file(args, ctx);
  if (name == "edit_file") return run_edit_file(args, ctx);
  return run_command_tool(args, ctx);
}

namespace {
// The part of an absolute path after `folder` when the path lies inside it
// ("/w/src/a.txt" in "/w" gives "/src/a.txt"); nothing when it does not.
std::optional<std::string_view> below_folder(std::string_view path, const fs::path& folder) {
  std::string_view prefix = folder.native();
  while (prefix.size() > 1 && prefix.back() == '/') prefix.remove_suffix(1);
  // For the folder "/" nothing is cut off; the caller strips leading slashes anyway, which comes
  // to the same.
  if (prefix.size() <= 1 || !path.starts_with(prefix)) return std::nullopt;
  std::string_view rest = path.substr(prefix.size());
  if (!rest.empty() && rest.front() != '/') return std::nullopt;  // "/w2" is not inside "/w"
  return rest;
}
}  // namespace

std::expected<fs::path, std::string> resolve_workspace_path(const std::string& workspace, std::string_view path) {
  std::error_code ec;
  // `given` is the folder as it was named, `root` the same with its links followed. The model may
  // repeat either spelling, so both are tried: if /w links to /data/w, then "/w/a.txt" and
  // "/data/w/a.txt" both end up as "a.txt".
  const fs::path given = fs::absolute(workspace, ec).lexically_normal();
  const fs::path root = fs::canonical(given, ec);
  // canonical needs an existing folder, so a work folder deleted in the meantime is reported here.
  if (ec) return std::unexpected(std::string("工作文件夹无效"));
  std::string_view rest = trim_unicode(path);
  // A model often repeats the work folder's own absolute path: that names a
  // place inside it, not a copy of the folder nested below itself.
  if (auto inside = below_folder(rest, given)) rest = *inside;
  else if (auto resolved = below_folder(rest, root)) rest = *resolved;
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  // The leading slashes are gone by now, so "/etc/hosts" from outside the folder names etc/hosts
  // below root. They have to go: appending an absolute path with /= would replace root instead of
  // extending it.
  fs::path joined = root;
  std::size_t start = 0;
  // `start` may equal the size, which yields one last empty part for "" or "a/" before the loop
  // ends. Empty and "." parts are dropped, so "src//./a.txt" adds just src and a.txt.
  while (start <= rest.size()) {
    std::size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view part = rest.substr(start, end - start);
    // Refused even where it would stay inside, as in "a/../b": if a is a link, ".." on disk leads
    // to the parent of its target and not to where the text suggests.
    if (part == "..") return std::unexpected(std::string(kDotDot));
    if (!part.empty() && part != ".") joined /= std::string(part);
    start = end + 1;
  }
  // The nearest part of the path that exists, with its links followed: a link
  // inside the folder must not lead out of it. A dangling link is refused, as
  // writing through it would create its target wherever that is.
  fs::path existing = joined;
  // Collects the names that do not exist yet. For /w/new/a.txt with only /w on disk it becomes
  // "a.txt", then "new/a.txt", and `existing` stops at /w.
  fs::path tail;
  while (true) {
    auto st = fs::symlink_status(existing, ec);
    if (!ec && st.type() != fs::file_type::not_found) {
      if (fs::is_symlink(st) && !fs::exists(existing, ec)) return std::unexpected(std::string(kOutOfBounds));
      break;
    }
    if (!existing.has_relative_path() || existing == root) break;
    tail = tail.empty() ? existing.filename() : existing.filename() / tail;
    existing = existing.parent_path();
  }
  fs::path resolved = fs::canonical(existing, ec);
  if (ec) return std::unexpected(std::string(kOutOfBounds));
  // Appending an empty path would add a trailing slash and turn "a.txt" into "a.txt/", so an
  // existing file is left as it is.
  if (!tail.empty()) resolved /= tail;
  // Compares whole components, so /w2 does not pass as inside /w. The root itself counts as
  // inside, which lets list_dir show it.
  auto inside = [&](const fs::path& p) {
    auto r = root.begin(), q = p.begin();
    for (; r != root.end(); ++r, ++q) {
      if (q == p.end() || *q != *r) return false;
    }
    return true;
  };
  if (!inside(joined) || !inside(resolved)) return std::unexpected(std::string(kOutOfBounds));
  return resolved;
}

std::string diff_preview(std::string_view text) {
  // The limit covers the text alone; with the note added, a cut preview is somewhat longer than
  // kDiffPreviewLimit.
  if (text.size() <= kDiffPreviewLimit) return std::string(text);
  return std::string(head_bytes(text, kDiffPreviewLimit)) + "\n…（内容过长，diff 预览已截断）";
}

std::expected<void, std::string> atomic_write_file(const fs::path& path, std::string_view bytes) {
  // A bare file name has an empty parent, which stands for the current folder.
  fs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  std::error_code ec;
  // A folder that is already there is no error, so this can run before each write.
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(ec.message());
  return write_file_atomic(path, bytes);
}

void set_chat_media_services(ChatMediaServices services) { media_cell().set(std::move(services)); }

}  // namespace kavio
