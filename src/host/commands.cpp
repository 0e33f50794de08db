/*
 * Runs the commands the page calls and hands bodies their arguments. Modules put their bodies into
 * one mutex-guarded registry through register_command; dispatch_command finds the name in the
 * table, copies the body, and runs it inline for a Sync command or on the worker pool for an Async
 * one. The body reads through CommandArgs, which first checks the read against the table's
 * declaration, then finds the member and converts it. A Sync body may give its slow part to
 * answer_later, which moves that part to the blocking pool. Notices of stores set aside are told
 * before the body's reply goes to the responder.
 */
#include "host/commands.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <type_traits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/runtime.hpp"
#include "lib/try.hpp"
#include "platform/desktop_bridge.hpp"
#include "platform/thread.hpp"

namespace kavio {
namespace {

// ---------------------------------------------------------------- body registry

struct Registry {
  std::mutex mutex;
  std::array<CommandBody, kCommandCount> bodies;
};

// Built on first use, so registrations made from static initialisers in other units do not depend
// on initialisation order.
Registry& registry() {
  static Registry r;
  return r;
}

// Returns a copy so that the body runs without the lock; a body that registered or dispatched a
// command under it would block on a mutex its own thread holds.
CommandBody body_at(std::size_t index) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.bodies[index];
}

// ---------------------------------------------------------------- argument texts
// Descriptions in the words pages already match on ("invalid type: null,
// expected a string").

std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::string s = fmt::format("{}", v);
  // A whole float printed as "3" becomes "3.0", so the message shows it was no integer; "1e+20"
  // and "0.5" stay as they are.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}


std::string invalid_type(const json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(v), expected);
}

std::string invalid_value(const json& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_json_value(v), expected);
}

// Reads an integer of the range [lo, hi]; `expected` names the type ("u64").
template <class T>
std::expected<T, std::string> read_integer(const json& v, std::string_view expected) {
  // Has to come before the is_number_integer test, which is true for unsigned values too: one
  // above the int64 maximum would turn negative there. For u16, 70000 exceeds 65535 and gives
  // "invalid value: integer `70000`, expected u16".
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::unexpected(invalid_value(v, expected));
    return static_cast<T>(n);
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    // Reached by negative numbers and by signed values set in code. The unsigned case tests the
    // sign before it casts: for u64, -1 cast to uint64 would equal the maximum and pass.
    if constexpr (std::is_unsigned_v<T>) {
      if (n < 0) return std::unexpected(invalid_value(v, expected));
      if (static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return std::unexpected(invalid_value(v, expected));
      }
    } else {
      if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          n > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
        return std::unexpected(invalid_value(v, expected));
      }
    }
    return static_cast<T>(n);
  }
  // Floats land here even when whole, so 3.0 is refused for each integer type.
  return std::unexpected(invalid_type(v, expected));
}

template <class T>
std::expected<T, std::string> read_value(const json& v);

template <>
std::expected<std::string, std::string> read_value<std::string>(const json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

template <>
std::expected<bool, std::string> read_value<bool>(const json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

template <>
std::expected<std::int64_t, std::string> read_value<std::int64_t>(const json& v) {
  return read_integer<std::int64_t>(v, "i64");
}

template <>
std::expected<std::uint64_t, std::string> read_value<std::uint64_t>(const json& v) {
  return read_integer<std::uint64_t>(v, "u64");
}

template <>
std::expected<std::uint16_t, std::string> read_value<std::uint16_t>(const json& v) {
  return read_integer<std::uint16_t>(v, "u16");
}

template <>
std::expected<std::int32_t, std::string> read_value<std::int32_t>(const json& v) {
  return read_integer<std::int32_t>(v, "i32");
}

template <>
std::expected<std::uint32_t, std::string> read_value<std::uint32_t>(const json& v) {
  return read_integer<std::uint32_t>(v, "u32");
}

template <>
std::expected<double, std::string> read_value<double>(const json& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  return v.get<double>();
}

template <>
std::expected<json, std::string> read_value<json>(const json& v) {
  return v;
}

template <>
std::expected<std::vector<std::string>, std::string> read_value<std::vector<std::string>>(const json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    // One element of another type fails the whole list; the message describes that element but not
    // its place.
    auto s = read_value<std::string>(item);
    KAVIO_TRY_CHECK(s);
    out.push_back(std::move(*s));
  }
  return out;
}

template <>
std::expected<std::vector<std::uint8_t>, std::string> read_value<std::vector<std::uint8_t>>(const json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto b = read_integer<std::uint8_t>(item, "u8");
    KAVIO_TRY_CHECK(b);
    out.push_back(*b);
  }
  return out;
}

// ---------------------------------------------------------------- declared reads
// What a read asks for, in the words of the declarations.

template <class T>
constexpr std::string_view read_word() {
  if constexpr (std::is_same_v<T, std::string>) return "string";
  else if constexpr (std::is_same_v<T, bool>) return "boolean";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, double>) return "f64";
  else if constexpr (std::is_same_v<T, json>) return "json";
  else if constexpr (std::is_same_v<T, std::vector<std::string>>) return "string[]";
  else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) return "bytes";
  else if constexpr (std::is_same_v<T, Channel>) return "channel";
  else static_assert(sizeof(T) == 0, "no argument reads as this type");
}

// Whether an argument declared `type` may be read as T.
template <class T>
constexpr bool read_allows(ArgType type) {
  // json may read any declared type, and double also takes Integer, but an integer may not read a
  // Number. The bool case must stand before is_integral_v, which is true for bool as well. Width
  // plays no part here; read_integer checks the range against the value.
  if constexpr (std::is_same_v<T, json>) return true;
  else if constexpr (std::is_same_v<T, std::string>) return type == ArgType::String;
  else if constexpr (std::is_same_v<T, bool>) return type == ArgType::Boolean;
  else if constexpr (std::is_same_v<T, double>) return type == ArgType::Number || type == ArgType::Integer;
  else if constexpr (std::is_integral_v<T>) return type == ArgType::Integer;
  else if constexpr (std::is_same_v<T, std::vector<std::string>>) return type == ArgType::StringList;
  else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) return type == ArgType::Bytes;
  else if constexpr (std::is_same_v<T, Channel>) return type == ArgType::Channel;
  else static_assert(sizeof(T) == 0, "no argument reads as this type");
}

}  // namespace

std::string describe_json_value(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case json::value_t::string:
      return "string";  // never its text: an argument may hold a key
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "unknown value";
  }
}

// ---------------------------------------------------------------- CommandArgs

CommandArgs::CommandArgs(std::string command, std::shared_ptr<const json> args, std::optional<std::string> bytes,
                         std::function<Channel(std::uint64_t id)> open_channel)
    : command_(std::move(command)),
      args_(std::move(args)),
      bytes_(std::move(bytes)),
      open_channel_(std::move(open_channel)),
      declared_(find_command(command_)) {}

// Reads a separate set of members with the same conversions and error texts. It gets no way to
// open a channel, so a Channel read fails as an invalid type.
CommandArgs CommandArgs::nested(std::string command, std::shared_ptr<const json> members) {
  CommandArgs args(std::move(command), std::move(members), std::nullopt, {});
  // The constructor has looked the command up by name; without this reset, member keys would be
  // checked against the command's own arguments and could be refused.
  args.declared_.reset();
  return args;
}

// A read that the declaration does not allow is the body's fault, whatever
// the page sent: it fails before the arguments are looked at.
template <class T>
std::expected<void, std::string> CommandArgs::check_declared(std::string_view key) const {
  if (!declared_) return {};
  const CommandArg* arg = find_command_arg(*declared_, key);
  if (!arg) {
    return std::unexpected(
        fmt::format("command `{}` reads argument `{}`, which its declaration lacks", command_, key));
  }
  if (!read_allows<T>(arg->type)) {
    return std::unexpected(fmt::format("command `{}` reads argument `{}` as {}, but it is declared {}", command_, key,
                                       read_word<T>(), arg_type_name(arg->type)));
  }
  return {};
}

std::string CommandArgs::invalid(std::string_view key, std::string_view description) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, description);
}

// The member for `key`: nullptr when absent.
std::expected<const json*, std::string> CommandArgs::lookup(std::string_view key) const {
  // A raw bytes payload has no keys, so each read fails here, optional ones included.
  if (bytes_) {
    return std::unexpected(fmt::format(
        "command {} expected a value for key {} but the IPC call used a bytes payload", command_, key));
  }
  // No arguments, or arguments that are not an object, count as an absent key: get then reports it
  // missing and get_optional gives an empty value.
  if (!args_ || !args_->is_object()) return nullptr;
  auto it = args_->find(key);
  if (it == args_->end()) return nullptr;
  return &*it;
}

// The member's value as T; a channel reference opens the channel it names.
template <class T>
std::expected<T, std::string> read_member(const json& member, const std::function<Channel(std::uint64_t)>& open_channel) {
  if constexpr (std::is_same_v<T, Channel>) {
    auto id = parse_channel_ref(member);
    if (!id || !open_channel) return std::unexpected(invalid_type(member, "a channel reference \"__CHANNEL__:<id>\""));
    // Each successful read calls open_channel again, so a body should read a channel key once and
    // keep the result.
    return open_channel(*id);
  } else {
    return read_value<T>(member);
  }
}

template <class T>
std::expected<T, std::string> CommandArgs::get(std::string_view key) const {
  KAVIO_TRY(check_declared<T>(key));
  auto member = lookup(key);
  KAVIO_TRY_CHECK(member);
  // Only a missing key ends here. A null member goes on to the conversion, which accepts it for
  // json and refuses it for a string, say.
  if (!*member) return std::unexpected(fmt::format("command {} missing required key {}", command_, key));
  auto value = read_member<T>(**member, open_channel_);
  if (!value) return std::unexpected(invalid(key, value.error()));
  return std::move(*value);
}

template <class T>
std::expected<std::optional<T>, std::string> CommandArgs::get_optional(std::string_view key) const {
  KAVIO_TRY(check_declared<T>(key));
  auto member = lookup(key);
  KAVIO_TRY_CHECK(member);
  // Null counts as left out for each T, json included, so a json read cannot tell the two apart. A
  // value of the wrong type is still an error, not an empty result.
  if (!*member || (*member)->is_null()) return std::optional<T>();
  auto value = read_member<T>(**member, open_channel_);
  if (!value) return std::unexpected(invalid(key, value.error()));
  return std::optional<T>(std::move(*value));
}

std::expected<Channel, std::string> CommandArgs::channel(std::string_view key) const { return get<Channel>(key); }

// The templates are defined in this file, so other units can link only to the types listed below.
// A new type needs a line here, a case in read_word and read_allows, and a read_value of its own.
#define KAVIO_ARG_TYPE(T)                                                                       \
  template std::expected<T, std::string> CommandArgs::get<T>(std::string_view) const;           \
  template std::expected<std::optional<T>, std::string> CommandArgs::get_optional<T>(std::string_view) const;
KAVIO_ARG_TYPE(std::string)
KAVIO_ARG_TYPE(bool)
KAVIO_ARG_TYPE(std::int64_t)
KAVIO_ARG_TYPE(std::uint64_t)
KAVIO_ARG_TYPE(std::uint16_t)
KAVIO_ARG_TYPE(std::int32_t)
KAVIO_ARG_TYPE(std::uint32_t)
KAVIO_ARG_TYPE(double)
KAVIO_ARG_TYPE(json)
KAVIO_ARG_TYPE(std::vector<std::string>)
KAVIO_ARG_TYPE(std::vector<std::uint8_t>)
KAVIO_ARG_TYPE(Channel)
#undef KAVIO_ARG_TYPE

// ---------------------------------------------------------------- registry

void register_command(std::string_view owner, std::string_view name, CommandBody body) {
  auto index = find_command(name);
  if (!index) panic(fmt::format("command `{}` is not in the command table", name));
  if (command_table()[*index].owner != owner) {
    panic(fmt::format("command `{}` belongs to module `{}`, not `{}`", name, command_table()[*index].owner, owner));
  }
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Tested under the same lock as the store, so of two threads registering one name the second
  // always sees the first.
  if (r.bodies[*index]) panic(fmt::format("command `{}` registered twice", name));
  r.bodies[*index] = std::move(body);
}

// Swaps a body in without the owner or duplicate checks and returns the one before, empty if none
// was registered; passing that back restores the slot.
CommandBody exchange_command_body(std::string_view name, CommandBody body) {
  auto index = find_command(name);
  if (!index) panic(fmt::format("command `{}` is not in the command table", name));
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::swap(r.bodies[*index], body);
  return body;
}

std::string command_unavailable_text(std::string_view name) {
  return fmt::format("unavailable: `{}` 当前版本还没安装这个功能，暂时不能用", name);
}

// Takes the result by value so the member can be moved out. A member that is present but null is
// returned as null; the default serves only for an absent key or a result that is no object.
json action_result_field(json result, std::string_view key, json default_value) {
  if (result.is_object()) {
    if (auto it = result.find(key); it != result.end()) return std::move(*it);
  }
  return default_value;
}

// ---------------------------------------------------------------- deferred replies

struct DeferredReply {
  // Set by answer_later and taken by dispatch_command after the body returns; empty means the
  // body's own reply counts.
  std::function<CommandReply()> job;
};

CommandReply CommandCall::answer_later(std::function<CommandReply()> job) const {
  // Without a DeferredReply, as for Async commands, the job runs here at once. Otherwise it is
  // only stored, and a second call replaces the first job.
  if (!deferred) return job();
  deferred->job = std::move(job);
  return ordered_json();  // not sent: the job's reply is
}

// ---------------------------------------------------------------- guard and dispatcher

std::optional<std::size_t> find_command(std::string_view name) {
  const auto& table = command_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].name.size() == name.size() && table[i].name == name) return i;
  }
  return std::nullopt;
}

// Returns true when the request has been taken, refused ones included. False is dispatch_command's
// answer for a name outside the table, with the responder still unused, so the caller can reply.
bool guard_host_commands(const AppHandle& app, CommandRequest& request) {
  if (request.label.starts_with("miniapp-")) {
    std::fprintf(stderr, "[miniapp] 拒绝宿主命令调用: %s → %s\n", request.label.c_str(), request.name.c_str());
    request.responder.reject(json(std::string(kMiniappForbiddenText)));
    return true;
  }
  return dispatch_command(app, request);
}

json set_aside_notice_json(const SetAsideNotice& notice) {
  const char* tone = notice.tone == NoticeTone::done     ? "done"
                     : notice.tone == NoticeTone::failed ? "failed"
                                                         : "warning";
  return json{{"store", notice.store}, {"kept", notice.kept}, {"path", notice.kept_path},
              {"at", notice.at_ms},    {"tone", tone},        {"warning", notice.warning}};
}

namespace {

// The stores this command set aside ride on its reply when it is an object;
// then every notice not yet told (this command's and any reported meanwhile
// outside a command) goes to the pages, once. Headless, they wait.
void tell_set_aside(AppHandle app, CommandReply& reply, const std::vector<SetAsideNotice>& mine) {
  // A body's own "warning" member wins, and error replies or non-objects are left alone.
  if (!mine.empty() && reply && reply->is_object() && !reply->contains("warning")) {
    (*reply)["warning"] = set_aside_warning(mine);
  }
  if (!app) return;
  for (const auto& notice : take_set_aside_notices()) {
    app.desktop().emit_event(std::string(kStoreSetAsideEvent), set_aside_notice_json(notice));
    if (notice.told) notice.told();
  }
}

}  // namespace

// Returns false for an unknown name, with the request untouched. After true the request's fields
// are moved from, and the answer may come later from another thread.
bool dispatch_command(const AppHandle& app, CommandRequest& request) {
  auto index = find_command(request.name);
  if (!index) return false;
  const CommandEntry& entry = command_table()[*index];

  // The body is copied now, so a later exchange_command_body does not touch this call. `run` moves
  // its captures out as it goes and can be called only once.
  const bool sync = entry.kind == CommandKind::Sync;
  // The task owns everything of the request from here on.
  auto run = [app, sync, body = body_at(*index), name = std::move(request.name), label = std::move(request.label),
              args = std::move(request.args), bytes = std::move(request.bytes_payload),
              open_channel = std::move(request.open_channel),
              responder = std::move(request.responder)]() mutable {
    auto answer = [responder](CommandReply reply) {
      if (reply) {
        responder.resolve(*reply);
      } else {
        responder.reject(ordered_json(std::move(reply.error())));
      }
    };
    if (!body) {
      answer(std::unexpected(command_unavailable_text(name)));
      return;
    }
    CommandReply reply;
    std::function<CommandReply()> later;
    // Shared and declared outside the block because it is needed after the scope ends: a deferred
    // job is bound to the same collector.
    std::shared_ptr<SetAsideCollector> set_aside;
    {
      SetAsideScope scope;
      set_aside = scope.collector();
      // The call (with its handle on the application) is gone before the page
      // hears back: a page that then drops the application must not leave its
      // last reference to this thread; the copy kept for telling the pages of
      // stores set aside goes before the answer too.
      CommandCall call{name, std::move(label),
                       CommandArgs(name, std::move(args), std::move(bytes), std::move(open_channel)), app};
      // Async calls get none, as they are already on a worker and answer_later can run the job in
      // place.
      if (sync) call.deferred = std::make_shared<DeferredReply>();
      reply = body(call);
      // Taken out here since the call dies at the end of the block. If there is a job, the body's
      // own reply is dropped.
      if (call.deferred) later = std::move(call.deferred->job);
    }
    if (later) {
      blocking_pool().post(
          [later = std::move(later), answer, app = std::move(app), set_aside = std::move(set_aside)]() mutable {
            CommandReply reply;
            {
              SetAsideBinding bound(set_aside);
              reply = later();
            }
            // Must come before the answer, as it may add the warning to the reply being sent.
            tell_set_aside(std::move(app), reply, set_aside->notices());
            answer(std::move(reply));
          });
      return;
    }
    tell_set_aside(std::move(app), reply, set_aside->notices());
    answer(std::move(reply));
  };

  if (sync) {
    // Runs on the calling thread, so a slow body holds that thread until it returns, unless it
    // uses answer_later.
    run();
  } else {
    worker_pool().post(std::move(run));
  }
  return true;
}

}  // namespace kavio
