/*
 * Takes calls from web pages to their answers and holds the address rules for windows and files. A
 * page message is parsed on the delivering thread, queued on a single command thread, and there
 * goes either to the application's handler or, for allowed plugin commands, to a thread of its
 * own. Answers return through responders that deliver once and report an error if dropped
 * unanswered. The queue pointer is guarded by commands_mutex_, so stopping and delivering can
 * overlap. The remaining functions are stateless checks on URLs, paths and navigation.
 */
#include "platform/desktop_core.hpp"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/desktop_bridge.hpp"

namespace kavio {

// ---------------------------------------------------------------- Responder

struct Responder::State {
  Sink sink;
  // Claimed with exchange, so when several copies or threads answer, exactly one sees false and
  // calls the sink.
  std::atomic<bool> answered{false};
  // Runs when the last copy of the responder goes. Without an answer by then, it sends a
  // rejection, so the page's promise does not stay pending.
  ~State() {
    if (!answered.exchange(true) && sink) sink(false, json("internal: 命令没有给出回答就结束了"));
  }
};

// Has a state but no sink: the first answer is recorded and goes nowhere.
Responder::Responder() : state_(std::make_shared<State>()) {}
Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

// The exchange comes before the sink test, so answered() turns true even without a sink. Any later
// resolve or reject does nothing.
void Responder::resolve(const ordered_json& value) const {
  if (state_ && !state_->answered.exchange(true) && state_->sink) state_->sink(true, value);
}

void Responder::reject(const ordered_json& value) const {
  if (state_ && !state_->answered.exchange(true) && state_->sink) state_->sink(false, value);
}

bool Responder::answered() const { return state_ && state_->answered.load(); }

// ---------------------------------------------------------------- SchemeResponder

struct SchemeResponder::State {
  Sink sink;
  std::atomic<bool> answered{false};
  // The same last-copy rule as in Responder: an abandoned request is answered with status 500
  // instead of being left waiting.
  ~State() {
    if (!answered.exchange(true) && sink) {
      SchemeResponse r;
      r.status = 500;
      r.content_type = "text/plain; charset=utf-8";
      r.body = "no answer";
      sink(std::move(r));
    }
  }
};

SchemeResponder::SchemeResponder(Sink sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
}

void SchemeResponder::respond(SchemeResponse response) const {
  if (state_ && !state_->answered.exchange(true) && state_->sink) state_->sink(std::move(response));
}

// ---------------------------------------------------------------- Channel

void Channel::send(const json& message) const {
  if (!sink_) return;
  ChannelMessage m;
  // A copy behind a shared pointer, so the message does not depend on the caller's value staying
  // alive.
  m.value = std::make_shared<const json>(message);
  sink_(id_, m);
}

void Channel::send_bytes(std::string_view bytes) const { send_bytes(bytes, nullptr); }

// The bytes are copied, so the view need only last for the call. The receipt is an untyped owner
// that travels with the message; nothing here inspects it. An empty view is sent as well, since
// the page's script reads it as the end of the stream.
void Channel::send_bytes(std::string_view bytes, std::shared_ptr<const void> receipt) const {
  if (!sink_) return;
  ChannelMessage m;
  m.is_bytes = true;
  m.bytes.assign(bytes);
  m.receipt = std::move(receipt);
  sink_(id_, m);
}

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

// ---------------------------------------------------------------- SerialQueue

struct SerialQueue::State {
  // Guards jobs and stopping; wake is signalled after either changes.
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;
};

namespace {

// Runs jobs one at a time in posting order on the queue's own thread. Stopping does not discard
// work: the loop ends only once the deque is empty.
void run_queue(const std::shared_ptr<SerialQueue::State>& s) {
  std::unique_lock lock(s->mutex);
  for (;;) {
    // The condition also covers spurious wake-ups and jobs posted before the thread first waits.
    s->wake.wait(lock, [&] { return s->stopping || !s->jobs.empty(); });
    if (s->jobs.empty()) return;  // stopping and drained
    auto job = std::move(s->jobs.front());
    s->jobs.pop_front();
    // The job runs unlocked, so it can post further jobs itself and does not block others that
    // post.
    lock.unlock();
    job();
    job = nullptr;  // whatever the job held goes before the next one starts
    lock.lock();
  }
}

}  // namespace

// The lambda copies state_ instead of this, so the loop still has its state if the destructor
// detaches the thread. state_ must be declared before thread_, because the copy is taken while
// thread_ is being built.
SerialQueue::SerialQueue(std::string name)
    : state_(std::make_shared<State>()), thread_(std::move(name), [s = state_] { run_queue(s); }) {}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(state_->mutex);
    // Set under the lock; otherwise the thread could find nothing to do and fall asleep just after
    // the notification had passed.
    state_->stopping = true;
  }
  state_->wake.notify_all();
  thread_.join();  // on the queue's own thread: detaches (see JoinableThread::join)
}

void SerialQueue::post(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    state_->jobs.push_back(std::move(job));
  }
  // One thread waits on this queue, so waking one is enough.
  state_->wake.notify_one();
}

// ---------------------------------------------------------------- DesktopCore

DesktopCore::DesktopCore()
    : token_(new_bridge_token()), commands_(std::make_unique<SerialQueue>("kavio-commands")) {}

DesktopCore::~DesktopCore() { stop_command_thread(); }

// Jobs already posted still run, and page messages arriving later get the exiting reply. A second
// call finds no queue and does nothing, so the destructor may follow an explicit stop.
void DesktopCore::stop_command_thread() {
  std::unique_ptr<SerialQueue> queue;
  {
    std::lock_guard lock(commands_mutex_);
    // Only the pointer is taken under the lock. Joining while holding it would deadlock with a
    // queued job that calls deliver_page_message, which needs the same mutex.
    queue = std::move(commands_);
  }
  queue.reset();  // joins after the posted jobs ran
}

// Stored without a lock but read on the command thread, so it has to be set before page messages
// are delivered.
void DesktopCore::set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }

// Uses the same plugin command a page would call, but directly, without the capability check.
// There are three outcomes: a path, an empty optional when the answer is null, or an error, which
// also covers an empty string or another JSON type.
std::expected<std::optional<std::string>, std::string> DesktopCore::pick_file(
    const std::string& filter_name, const std::vector<std::string>& extensions) {
  json filter{{"name", filter_name}, {"extensions", extensions}};
  // json::array is spelled out so that filters is a list even with its single entry.
  json args{{"options", {{"multiple", false}, {"directory", false}, {"filters", json::array({filter})}}}};
  auto answer = run_plugin_command("main", "plugin:dialog|open", args);
  if (!answer) return std::unexpected(answer.error());
  if (answer->is_null()) return std::optional<std::string>();
  if (!answer->is_string() || answer->get_ref<const std::string&>().empty()) {
    return std::unexpected(std::string("对话框给的不是本地文件路径"));
  }
  return std::optional<std::string>(answer->get<std::string>());
}

std::expected<bool, std::string> DesktopCore::ask_yes_no(const std::string& label, const std::string& title,
                                                        const std::string& message) {
  json args{{"message", message}, {"title", title}, {"kind", "warning"}, {"buttons", "YesNo"}};
  auto answer = run_plugin_command(label.empty() ? "main" : label, "plugin:dialog|message", args);
  if (!answer) return std::unexpected(answer.error());
  // Anything but a true boolean counts as no; only a failed command is an error.
  return answer->is_boolean() && answer->get<bool>();
}

// Registering a scheme again replaces its earlier handler.
void DesktopCore::register_uri_scheme(const std::string& scheme, SchemeHandler handler) {
  schemes_[scheme] = std::move(handler);
}

void DesktopCore::set_window_event_listener(std::function<void(WindowEvent& event)> listener) {
  window_listener_ = std::move(listener);
}

void DesktopCore::set_menu_event_handler(std::function<void(const std::string& item_id)> handler) {
  menu_handler_ = std::move(handler);
}

void DesktopCore::set_tray_icon_event_handler(std::function<void(const TrayIconEvent& event)> handler) {
  tray_icon_handler_ = std::move(handler);
}

// Both lists are matched exactly, without patterns, and both must contain their entry, so an empty
// capability allows nothing.
bool DesktopCore::capability_allows(const std::string& label, const std::string& name) const {
  const auto& w = capability_.windows;
  const auto& c = capability_.commands;
  return std::find(w.begin(), w.end(), label) != w.end() && std::find(c.begin(), c.end(), name) != c.end();
}

// Each path ends in a reply: a refusal or the exiting notice at once, otherwise through the
// request's responder. Commands for the application's handler start in arrival order; plugin
// commands may finish in any order.
void DesktopCore::deliver_page_message(const std::string& label, std::string_view text,
                                       std::function<void(const std::string& reply_text)> reply,
                                       Channel::Sink channels) {
  auto message = parse_bridge_message(text, token_);
  if (!message) {
    const auto& refusal = message.error();
    reply(bridge_reply_text(false, json(refusal.authentic ? "invalid_input: " + refusal.reason
                                                          : std::string(kBridgeForbiddenText))));
    return;
  }
  // Held over both the test and the post, so stop_command_thread cannot take the queue away
  // between them.
  std::lock_guard lock(commands_mutex_);
  if (!commands_) {
    reply(bridge_reply_text(false, json("internal: 应用正在退出")));
    return;
  }
  commands_->post([this, label, m = std::move(*message), reply = std::move(reply),
                  channels = std::move(channels)]() mutable {
    CommandRequest request;
    request.name = std::move(m.cmd);
    request.label = label;
    request.args = std::move(m.args);
    request.bytes_payload = std::move(m.bytes);
    // Turns the answer into reply text on whichever thread gives it. If all copies of the
    // responder are dropped unanswered, its state still sends a rejection through here.
    request.responder = Responder([reply](bool ok, const ordered_json& value) { reply(bridge_reply_text(ok, value)); });
    request.open_channel = [channels](std::uint64_t id) { return Channel(id, channels); };

    // The framework's own plugin commands never reach the application's handler.
    if (request.name.starts_with("plugin:")) {
      // Checked before a thread is started, so a refused plugin command costs none.
      if (!capability_allows(label, request.name)) {
        request.responder.reject(fmt::format("{} not allowed on window `{}`", request.name, label));
        return;
      }
      // Off the command thread: a dialog waiting for the user must not hold up
      // the page's other commands.
      spawn_detached_thread("kavio-plugin", [this, label, request = std::move(request)] {
        const json empty = json::object();
        // args is null when the message carried bytes; a plugin command then sees an empty object.
        auto result = run_plugin_command(label, request.name, request.args ? *request.args : empty);
        if (result) {
          request.responder.resolve(*result);
        } else {
          request.responder.reject(result.error());
        }
      });
      return;
    }
    // A handler returns false for a name it does not know. If it has answered all the same, this
    // rejection has no effect, because the first answer wins.
    if (!command_handler_ || !command_handler_(request)) {
      request.responder.reject(command_not_found_text(request.name));
    }
  });
}

// ---------------------------------------------------------------- helpers

namespace {

bool glob_match(std::string_view p, std::string_view s) {
  while (!p.empty()) {
    // Tested before the single star, which would otherwise take the first half of the pair.
    if (p.starts_with("**")) {
      p.remove_prefix(2);
      for (std::size_t i = 0; i <= s.size(); ++i) {
        if (glob_match(p, s.substr(i))) return true;
      }
      return false;
    }
    if (p.front() == '*') {
      p.remove_prefix(1);
      // Runs up to and including size(), so a star can match nothing or all that is left.
      for (std::size_t i = 0; i <= s.size(); ++i) {
        if (glob_match(p, s.substr(i))) return true;
        if (i < s.size() && s[i] == '/') return false;
      }
      return false;
    }
    if (s.empty() || p.front() != s.front()) return false;
    p.remove_prefix(1);
    s.remove_prefix(1);
  }
  return s.empty();
}

}  // namespace

// Any colon marks the address as complete and it is returned unchanged. Otherwise it is put under
// the front end's origin: "index.html" and "/index.html" give the same result.
std::string resolve_window_url(const std::string& url) {
  if (url.find(':') != std::string::npos) return url;
  return std::string(kFrontendOrigin) + (url.starts_with("/") ? url : "/" + url);
}

// The slash right after the origin is required, so a longer host name that merely begins with the
// origin does not count, and neither does the bare origin.
bool is_frontend_url(std::string_view url) {
  return url.starts_with(kFrontendOrigin) && url.size() > kFrontendOrigin.size() && url[kFrontendOrigin.size()] == '/';
}

bool is_external_address(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("http://") || url.starts_with("mailto:") ||
         url.starts_with("tel:");
}

namespace {

// Whether the path part of `rest` (up to a query or fragment) could name
// something other than what it reads as: a "." or ".." segment, written out
// or with escapes, an escaped slash, a backslash, or a control character.
// Such an address is not taken as under any folder.
bool path_may_climb(std::string_view rest) {
  const std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  std::size_t start = 0;
  // The <= lets an empty last segment through; when no slash is left, end is size() and start
  // moves past it, ending the loop. In "a/.." the segments are "a" and "..".
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (c < 0x20 || c == 0x7f || c == '\\') return true;
    if (c == '%' && i + 2 < path.size()) {
      const char a = path[i + 1];
      // Setting bit 0x20 lowers a letter and leaves digits as they are, so "%2E" and "%2e" are
      // treated alike.
      const char b = static_cast<char>(path[i + 2] | 0x20);
      // The escapes for a dot, a slash, a backslash and a zero byte. An escaped dot is refused
      // even inside an ordinary name, such as "a%2eb".
      if ((a == '2' && (b == 'e' || b == 'f')) || (a == '5' && b == 'c') || (a == '0' && b == '0')) return true;
    }
  }
  return false;
}

}  // namespace

// A bound ending in a slash stands for a folder. With "/docs/", the address "/docs/a" is under it
// and "/docs/../b" is not; "/docs" and "/docs?q" pass as the folder itself, but "/docsx" does not.
bool is_under_address(std::string_view bound, std::string_view url) {
  // Every address starts with an empty bound, so without this test it would admit nearly all of
  // them.
  if (bound.empty()) return false;
  if (url.starts_with(bound)) return !path_may_climb(url.substr(bound.size()));
  if (!bound.ends_with('/')) return false;
  const std::string_view folder = bound.substr(0, bound.size() - 1);
  if (!url.starts_with(folder)) return false;
  const std::string_view rest = url.substr(folder.size());
  return rest.empty() || rest.front() == '?' || rest.front() == '#';
}

namespace {

// An empty frame of the page itself shows nothing from anywhere else.
bool within_confinement(std::string_view bound, std::string_view target) {
  return target == "about:blank" || target == "about:srcdoc" || is_under_address(bound, target);
}

}  // namespace

// A window's confinement is looked at first and its host bridge only when there is none; a window
// with neither follows everything. For a bridge window, a clicked link to an outside https page
// gives OpenOutside, while a script moving the page there is followed.
NavigationVerdict decide_navigation(const WindowSpec& spec, std::string_view target, NavigationKind kind,
                                    NavigationTrigger trigger) {
  const bool leaves_by_link = kind == NavigationKind::LinkClicked || kind == NavigationKind::NewWindow;
  bool stays = true;
  if (!spec.confined_to.empty()) {
    // A new window of a confined window is never made, even for its own
    // address: it would be a window nothing confines.
    stays = kind != NavigationKind::NewWindow && within_confinement(spec.confined_to, target);
    // The page's own script does not send the user to another program.
    if (!stays && trigger == NavigationTrigger::ScriptOnly) return NavigationVerdict::Refuse;
  } else if (spec.host_bridge) {
    // The application's own pages script their way round the front end as
    // they like; a link or a new window that leaves it is a link out.
    stays = !(kind == NavigationKind::NewWindow || (kind == NavigationKind::LinkClicked && !is_frontend_url(target)));
  }
  if (stays) return NavigationVerdict::Follow;
  // Only a clicked link or a new window can be handed to another program, and only for the schemes
  // in is_external_address; other navigation that may not stay is refused.
  return leaves_by_link && is_external_address(target) ? NavigationVerdict::OpenOutside : NavigationVerdict::Refuse;
}

// An empty path is turned down first, because the pattern "**" would match it.
bool asset_scope_matches(std::string_view pattern, std::string_view path) {
  return !path.empty() && glob_match(pattern, path);
}

std::string mime_type_for_path(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // A dot before the last slash belongs to a folder name: "/a.b/file" has no extension and gets
  // the general binary type.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(path.substr(dot + 1));
  // Lower-cased so that "photo.JPG" finds the jpg entry. The unsigned char parameter matters,
  // since tolower is undefined for negative values other than EOF.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::map<std::string, std::string> kTypes = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},
      {"wasm", "application/wasm"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"mov", "video/quicktime"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"pdf", "application/pdf"},
  };
  // Unlisted extensions, including the empty one of a name ending in a dot, fall back to the
  // general binary type.
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

}  // namespace kavio
