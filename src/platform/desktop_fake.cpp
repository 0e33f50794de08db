/*
 * Stands in for a real desktop by keeping windows, trays, scripts and events in memory, where a
 * test can read them back. A test plays the page and the user: it posts bridge messages, clicks,
 * closes windows, drags files and requests addresses, and the handlers registered in DesktopCore
 * answer. Page messages take the shared road through deliver_page_message, which comes back here
 * for plugin commands. One mutex in Shared guards the recorded state, and its condition variable
 * wakes run() and the waiting calls. Handlers and observers are called with that mutex released,
 * so they may call back into the desktop.
 */
#include "platform/desktop_fake.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/desktop_bridge.hpp"
#include "platform/json_reader.hpp"

namespace kavio {

namespace {
// What the page would read from a text the host sent it: a value, or a
// discarded one when the text is no JSON the reader takes.
json page_value(const std::string& text) {
  return parse_json(text).value_or(json(json::value_t::discarded));
}
}  // namespace

json PageReply::value() const { return page_value(value_text); }
json FakeEvent::payload() const { return page_value(payload_text); }
json FakeWindowEvent::payload() const { return page_value(payload_text); }

// Held by shared_ptr because the channel sinks given out in post_message_then keep a reference of
// their own and may still send after the desktop is gone. The mutex is not recursive, so a method
// that holds it must not call another one that locks.
struct FakeDesktop::Shared {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // Sorted by label; window_order beside it keeps the order of creation. The two must be changed
  // together.
  std::map<std::string, FakeWindow> windows;
  std::vector<std::string> window_order;
  std::vector<FakeEvent> events;
  std::vector<FakeChannelMessage> channels;
  std::vector<FakeWindowEvent> window_events;
  std::map<std::string, TraySpec> trays;
  std::vector<std::string> scope;
  std::vector<std::string> log;
  bool running = false;
  // Set by the first accepted request_exit and not cleared again.
  std::optional<int> exit_code;
  // This failure and the next are used once: the call that reports one also clears it.
  std::optional<std::string> tray_failure;
  std::optional<std::string> window_failure;
  // The outer optional says whether a test has set an answer; the inner expected is that answer, a
  // value or an error.
  std::optional<std::expected<json, std::string>> dialog_answer;
  std::vector<json> dialog_requests;
  std::optional<std::expected<bool, std::string>> message_answer;
  std::vector<json> message_requests;
  std::function<void(const FakeEvent&)> event_observer;
  std::function<void(const FakeChannelMessage&)> channel_observer;
  bool hold_paced = false;
  // Bytes of paced messages stored and not yet taken, and below it the highest that sum has been.
  std::size_t held_bytes = 0;
  std::size_t peak_held_bytes = 0;
  std::function<void(const FakeWindowEvent&)> window_event_observer;
};

namespace {

std::string missing_window(const std::string& label) { return fmt::format("window not found: {}", label); }

// The real layer's rule: the bridge lives only in the application's own
// windows, and only on pages of the embedded front end.
bool shows_frontend(const WindowSpec& spec) { return is_frontend_url(resolve_window_url(spec.url)); }

}  // namespace

FakeDesktop::FakeDesktop() : s_(std::make_shared<Shared>()) {}

// Must come before the members go: a job still queued may call run_plugin_command, which uses this
// class's state.
FakeDesktop::~FakeDesktop() { stop_command_thread(); }

// Windows are made in the order of the config and the first failure ends the build; windows made
// before it stay.
std::expected<void, std::string> FakeDesktop::build(DesktopConfig config) {
  config_ = std::move(config);
  // Read from config_, since the parameter has been moved from by now.
  capability_ = config_.capability;
  {
    std::lock_guard lock(s_->mutex);
    s_->scope = config_.asset_scope;
  }
  for (const auto& spec : config_.windows) {
    if (auto made = create_window(spec); !made) return made;
  }
  return {};
}

int FakeDesktop::run(std::function<void()> ready, std::function<void(int code)> exiting) {
  {
    std::lock_guard lock(s_->mutex);
    // Set before ready() runs, so that ready() itself may call request_exit. The code is then
    // already there when the wait below begins, and the wait returns at once.
    s_->running = true;
    s_->log.push_back("run");
  }
  if (ready) ready();
  int code = 0;
  {
    std::unique_lock lock(s_->mutex);
    // Waits on the stored code and not on the signal alone, so an early request is not lost and a
    // wake-up for an event or channel message is ignored.
    s_->changed.wait(lock, [&] { return s_->exit_code.has_value(); });
    code = *s_->exit_code;
  }
  if (exiting) exiting(code);
  // Running is cleared only after exiting() returns, so a request_exit made from there is still
  // answered with true but does not change the code.
  std::lock_guard lock(s_->mutex);
  s_->running = false;
  s_->log.push_back(fmt::format("exit {}", code));
  return code;
}

// Returns whether the loop is running and so will end. Before run() the request is logged but not
// kept. The first code wins: after request_exit(3) and request_exit(0), run() returns 3.
bool FakeDesktop::request_exit(int code) {
  std::lock_guard lock(s_->mutex);
  s_->log.push_back(fmt::format("request_exit {}", code));
  if (!s_->running || s_->exit_code) return s_->running;
  s_->exit_code = code;
  s_->changed.notify_all();
  return true;
}

std::expected<void, std::string> FakeDesktop::create_window(const WindowSpec& spec) {
  std::lock_guard lock(s_->mutex);
  // Tested before the label, so a prepared failure is used up even by a call that would have
  // failed as a duplicate.
  if (s_->window_failure) {
    auto error = std::move(*s_->window_failure);
    s_->window_failure.reset();
    return std::unexpected(error);
  }
  if (s_->windows.contains(spec.label)) {
    return std::unexpected(fmt::format("a window with label `{}` already exists", spec.label));
  }
  FakeWindow w;
  w.spec = spec;
  w.visible = spec.visible;
  // Both are needed: the window must ask for the bridge and its address must be a front-end page.
  // Without the bridge a window gets no event scripts and refuses simulated drags.
  w.bridge = spec.host_bridge && shows_frontend(spec);
  w.page_url = resolve_window_url(spec.url);
  // The bridge script comes first in the list, so scripts recorded later by eval_script or
  // emit_event follow it.
  if (w.bridge) w.scripts.push_back(page_bridge_script(bridge_token()));
  s_->windows.emplace(spec.label, std::move(w));
  s_->window_order.push_back(spec.label);
  s_->log.push_back("create_window " + spec.label);
  return {};
}

bool FakeDesktop::has_window(const std::string& label) {
  std::lock_guard lock(s_->mutex);
  return s_->windows.contains(label);
}

// In order of creation, not sorted by label as the map would give them.
std::vector<std::string> FakeDesktop::window_labels() {
  std::lock_guard lock(s_->mutex);
  return s_->window_order;
}

// Defines a window operation that fails for an unknown label, and otherwise runs `body` under the
// lock with `w` as the window and logs the verb with the label, as in "show main". A body with a
// comma needs parentheses around it, as hide has, or the preprocessor would take it for two
// arguments.
#define KAVIO_FAKE_WINDOW_OP(method, verb, body)                                   \
  std::expected<void, std::string> FakeDesktop::method(const std::string& label) { \
    std::lock_guard lock(s_->mutex);                                               \
    auto it = s_->windows.find(label);                                             \
    if (it == s_->windows.end()) return std::unexpected(missing_window(label));    \
    FakeWindow& w = it->second;                                                    \
    body;                                                                          \
    s_->log.push_back(std::string(verb) + " " + label);                            \
    return {};                                                                     \
  }

KAVIO_FAKE_WINDOW_OP(show_window, "show", w.visible = true)
KAVIO_FAKE_WINDOW_OP(hide_window, "hide", (w.visible = false, w.focused = false))
KAVIO_FAKE_WINDOW_OP(focus_window, "focus", w.focused = true)
KAVIO_FAKE_WINDOW_OP(unminimize_window, "unminimize", w.minimized = false)
#undef KAVIO_FAKE_WINDOW_OP

std::expected<void, std::string> FakeDesktop::close_window(const std::string& label) {
  // Success means the window was asked to close, not that it is gone: the listener may prevent it,
  // and the result of request_close is not passed on. has_window has released the lock by the time
  // request_close takes it.
  if (!has_window(label)) return std::unexpected(missing_window(label));
  request_close(label);
  return {};
}

std::expected<bool, std::string> FakeDesktop::window_visible(const std::string& label) {
  std::lock_guard lock(s_->mutex);
  auto it = s_->windows.find(label);
  if (it == s_->windows.end()) return std::unexpected(missing_window(label));
  return it->second.visible;
}

std::expected<WindowSize, std::string> FakeDesktop::window_inner_size(const std::string& label) {
  std::lock_guard lock(s_->mutex);
  auto it = s_->windows.find(label);
  if (it == s_->windows.end()) return std::unexpected(missing_window(label));
  // The size asked for in the spec; nothing here resizes a window.
  return WindowSize{static_cast<std::uint32_t>(it->second.spec.width),
                    static_cast<std::uint32_t>(it->second.spec.height)};
}

std::expected<WindowPosition, std::string> FakeDesktop::window_outer_position(const std::string& label) {
  std::lock_guard lock(s_->mutex);
  if (!s_->windows.contains(label)) return std::unexpected(missing_window(label));
  return WindowPosition{0, 0};
}

std::expected<void, std::string> FakeDesktop::eval_script(const std::string& label, const std::string& script) {
  std::lock_guard lock(s_->mutex);
  auto it = s_->windows.find(label);
  if (it == s_->windows.end()) return std::unexpected(missing_window(label));
  it->second.scripts.push_back(script);
  return {};
}

// Records the body like eval_script, so a test can see what was sent, and then fails, because
// there is no result to give. An unknown window is reported first.
std::expected<std::string, std::string> FakeDesktop::eval_async(const std::string& label,
                                                                const std::string& function_body,
                                                                unsigned) {
  if (auto r = eval_script(label, function_body); !r) return std::unexpected(r.error());
  return std::unexpected(std::string("the fake desktop runs no scripts"));
}

// Fails in both cases, but an unknown label keeps its own error.
std::expected<void, std::string> FakeDesktop::snapshot_window(const std::string& label, const std::string&) {
  if (!has_window(label)) return std::unexpected(missing_window(label));
  return std::unexpected(std::string("the fake desktop draws nothing"));
}

// The event is recorded once however many windows there are, even with none, while the script goes
// to each window that has the bridge.
void FakeDesktop::emit_event(const std::string& name, const json& payload) {
  FakeEvent event{name, bridge_json_text(payload)};
  std::function<void(const FakeEvent&)> observer;
  {
    std::lock_guard lock(s_->mutex);
    for (auto& [label, w] : s_->windows) {
      if (w.bridge) w.scripts.push_back(bridge_event_script(name, payload));
    }
    s_->events.push_back(event);
    s_->log.push_back("emit " + name);
    // Copied under the lock and called after it, so the observer may emit again or read the
    // records without a deadlock.
    observer = s_->event_observer;
    s_->changed.notify_all();
  }
  if (observer) observer(event);
}

void FakeDesktop::allow_asset_path(const std::string& pattern) {
  std::lock_guard lock(s_->mutex);
  s_->scope.push_back(pattern);
}

std::expected<void, std::string> FakeDesktop::create_tray(const TraySpec& spec) {
  std::lock_guard lock(s_->mutex);
  if (s_->tray_failure) {
    auto error = std::move(*s_->tray_failure);
    s_->tray_failure.reset();
    return std::unexpected(error);
  }
  // A second tray with the same id replaces the first, whereas a second window with the same label
  // is refused.
  s_->trays[spec.id] = spec;
  s_->log.push_back("create_tray " + spec.id);
  return {};
}

bool FakeDesktop::has_tray(const std::string& id) {
  std::lock_guard lock(s_->mutex);
  return s_->trays.contains(id);
}

std::expected<void, std::string> FakeDesktop::set_tray_menu(const std::string& id, const Menu& menu) {
  std::lock_guard lock(s_->mutex);
  auto it = s_->trays.find(id);
  if (it == s_->trays.end()) return std::unexpected(fmt::format("tray icon not found: {}", id));
  it->second.menu = menu;
  s_->log.push_back("set_tray_menu " + id);
  return {};
}

std::expected<void, std::string> FakeDesktop::set_tray_tooltip(const std::string& id, const std::string& tooltip) {
  std::lock_guard lock(s_->mutex);
  auto it = s_->trays.find(id);
  if (it == s_->trays.end()) return std::unexpected(fmt::format("tray icon not found: {}", id));
  it->second.tooltip = tooltip;
  s_->log.push_back("set_tray_tooltip " + id);
  return {};
}

// A copy taken at this moment; later changes to the window do not show in it.
std::optional<FakeWindow> FakeDesktop::window(const std::string& label) const {
  std::lock_guard lock(s_->mutex);
  auto it = s_->windows.find(label);
  if (it == s_->windows.end()) return std::nullopt;
  return it->second;
}

std::vector<FakeEvent> FakeDesktop::events() const {
  std::lock_guard lock(s_->mutex);
  return s_->events;
}

std::vector<FakeChannelMessage> FakeDesktop::channel_messages() const {
  std::lock_guard lock(s_->mutex);
  return s_->channels;
}

// Empties the list and lets go of the receipts, which is how a test acts as a page that has caught
// up.
std::vector<FakeChannelMessage> FakeDesktop::take_channel_messages() {
  std::vector<FakeChannelMessage> taken;
  {
    std::lock_guard lock(s_->mutex);
    // Swapping leaves the list empty, so wait_for_channel_messages counts from zero again. The
    // held messages all leave with it, so their sum goes to zero while the peak stays.
    taken.swap(s_->channels);
    s_->held_bytes = 0;
  }
  // Handled now: the senders of paced streams learn it as the receipts go.
  for (auto& m : taken) m.message.receipt.reset();
  return taken;
}

// Applies to messages that arrive from now on; those already held stay until they are taken.
void FakeDesktop::hold_paced_messages(bool hold) {
  std::lock_guard lock(s_->mutex);
  s_->hold_paced = hold;
}

std::size_t FakeDesktop::peak_held_paced_bytes() const {
  std::lock_guard lock(s_->mutex);
  return s_->peak_held_bytes;
}

// Counts the messages stored now, so taken ones no longer count, and none are stored while a
// channel observer is set. Returns false when the time runs out first.
bool FakeDesktop::wait_for_channel_messages(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(s_->mutex);
  return s_->changed.wait_for(lock, timeout, [&] { return s_->channels.size() >= count; });
}

std::vector<FakeWindowEvent> FakeDesktop::window_events() const {
  std::lock_guard lock(s_->mutex);
  return s_->window_events;
}

std::optional<TraySpec> FakeDesktop::tray(const std::string& id) const {
  std::lock_guard lock(s_->mutex);
  auto it = s_->trays.find(id);
  if (it == s_->trays.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> FakeDesktop::asset_scope() const {
  std::lock_guard lock(s_->mutex);
  return s_->scope;
}

std::optional<int> FakeDesktop::exit_request() const {
  std::lock_guard lock(s_->mutex);
  return s_->exit_code;
}

std::vector<std::string> FakeDesktop::log() const {
  std::lock_guard lock(s_->mutex);
  return s_->log;
}

bool FakeDesktop::wait_for_events(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(s_->mutex);
  // Events are not removed, so this counts from the start of the desktop: after two events,
  // waiting for one more means asking for 3.
  return s_->changed.wait_for(lock, timeout, [&] { return s_->events.size() >= count; });
}

std::future<PageReply> FakeDesktop::post_message(const std::string& label, const std::string& text) {
  // Shared because std::function needs a callable that can be copied, which a promise is not. The
  // reply comes exactly once, and a second set_value would throw.
  auto promise = std::make_shared<std::promise<PageReply>>();
  auto future = promise->get_future();
  post_message_then(label, text, [promise](PageReply r) { promise->set_value(std::move(r)); });
  return future;
}

// `done` runs on the thread that delivers the reply, the command thread or a worker, and not on
// the caller's.
void FakeDesktop::post_message_then(const std::string& label, const std::string& text,
                                    std::function<void(PageReply)> done) {
  auto shared = s_;
  deliver_page_message(
      label, text,
      [done = std::move(done)](const std::string& reply_text) {
        // A reply that is no JSON becomes an empty object, so it counts as failed with a null
        // value instead of leaving the caller without an answer.
        ordered_json reply = parse_ordered_json(reply_text).value_or(ordered_json::object());
        PageReply r;
        r.reply_text = reply_text;
        r.ok = reply.value("ok", false);
        r.value_text = bridge_json_text(r.ok ? reply["value"] : reply["error"]);
        done(std::move(r));
      },
      [shared, label](std::uint64_t id, const ChannelMessage& message) {
        FakeChannelMessage m{label, id, message};
        std::function<void(const FakeChannelMessage&)> observer;
        {
          std::lock_guard lock(shared->mutex);
          observer = shared->channel_observer;
          // With an observer the message is handed over and not stored, and it skips the
          // accounting of held bytes.
          if (!observer) {
            // A page that holds paced messages handles them only when the
            // test takes them; otherwise each is handled as it arrives.
            if (m.message.receipt && shared->hold_paced) {
              // Held messages of 100 and 50 bytes bring the sum to 150 and the peak to 150. After
              // they are taken, one of 40 makes the sum 40 and leaves the peak at 150.
              shared->held_bytes += m.message.bytes.size();
              shared->peak_held_bytes = std::max(shared->peak_held_bytes, shared->held_bytes);
            } else {
              m.message.receipt.reset();
            }
            shared->channels.push_back(std::move(m));
          }
          shared->changed.notify_all();
        }
        // A harness that prints is the page: a message is handled once printed.
        if (observer) observer(m);
      });
}

// Carries the real token. To send a wrong token or a malformed message, give the text to
// post_message directly.
std::string FakeDesktop::bridge_message(const std::string& name, const json& args) const {
  return encode_bridge_message(bridge_token(), name, args);
}

std::string FakeDesktop::bridge_bytes_message(const std::string& name, const std::string& bytes) const {
  return encode_bridge_bytes_message(bridge_token(), name, bytes);
}

std::future<PageReply> FakeDesktop::invoke(const std::string& label, const std::string& name, const json& args) {
  return post_message(label, bridge_message(name, args));
}

std::future<PageReply> FakeDesktop::invoke_bytes(const std::string& label, const std::string& name,
                                                 std::string bytes) {
  return post_message(label, bridge_bytes_message(name, bytes));
}

void FakeDesktop::click_menu(const std::string& item_id) {
  {
    std::lock_guard lock(s_->mutex);
    s_->log.push_back("menu " + item_id);
  }
  // Runs on the caller's thread, so the handler's work is done when this returns.
  if (menu_handler_) menu_handler_(item_id);
}

void FakeDesktop::click_tray_icon(const TrayIconEvent& event) {
  if (tray_icon_handler_) tray_icon_handler_(event);
}

// Asks the listener first, removes the window if it did not object, and then reports it destroyed.
// False means either that there is no such window or that the listener prevented the close.
bool FakeDesktop::request_close(const std::string& label) {
  if (!has_window(label)) return false;
  WindowEvent event{WindowEventKind::CloseRequested, label, false};
  // Called without the lock, since a listener may well hide the window or look at others. It
  // objects by setting prevent_close on the event it is given by reference.
  if (window_listener_) window_listener_(event);
  if (event.prevent_close) return false;
  {
    std::lock_guard lock(s_->mutex);
    s_->windows.erase(label);
    std::erase(s_->window_order, label);
    s_->log.push_back("destroy " + label);
  }
  // Sent when the window is already out of both lists, so has_window is false for the listener and
  // the label is free again. Setting prevent_close here has no effect.
  WindowEvent destroyed{WindowEventKind::Destroyed, label, false};
  if (window_listener_) window_listener_(destroyed);
  return true;
}

// An unknown label is ignored, and the change is not logged.
void FakeDesktop::set_minimized(const std::string& label, bool minimized) {
  std::lock_guard lock(s_->mutex);
  if (auto it = s_->windows.find(label); it != s_->windows.end()) it->second.minimized = minimized;
}

std::future<SchemeResponse> FakeDesktop::scheme_request(const std::string& scheme, SchemeRequest request) {
  auto promise = std::make_shared<std::promise<SchemeResponse>>();
  auto future = promise->get_future();
  {
    std::lock_guard lock(s_->mutex);
    // The page address comes from the window as it stands now, including earlier calls of
    // navigate(), and replaces what the caller put there. With an unknown label the caller's value
    // stays.
    if (auto w = s_->windows.find(request.label); w != s_->windows.end()) request.page_url = w->second.page_url;
  }
  auto it = schemes_.find(scheme);
  // The responder owns a share of the promise, so a handler may keep it and answer after this call
  // has returned; the future becomes ready then.
  SchemeResponder responder([promise](SchemeResponse response) { promise->set_value(std::move(response)); });
  // A scheme nobody registered answers 404 through the same responder, so the caller waits in one
  // way for both cases.
  if (it == schemes_.end()) {
    SchemeResponse r;
    r.status = 404;
    responder.respond(std::move(r));
  } else {
    it->second(std::move(request), std::move(responder));
  }
  return future;
}

std::expected<NavigationVerdict, std::string> FakeDesktop::navigate(const std::string& label, const std::string& target,
                                                                    NavigationKind kind,
                                                                    NavigationTrigger trigger) {
  std::lock_guard lock(s_->mutex);
  auto it = s_->windows.find(label);
  if (it == s_->windows.end()) return std::unexpected(missing_window(label));
  const NavigationVerdict verdict = decide_navigation(it->second.spec, target, kind, trigger);
  // Only a followed navigation in the window itself moves its page. A new window leaves the opener
  // where it was and is not created here.
  if (verdict == NavigationVerdict::Follow && kind != NavigationKind::NewWindow) it->second.page_url = target;
  if (verdict == NavigationVerdict::OpenOutside) s_->log.push_back("open_outside " + target);
  return verdict;
}

// Hands the page one finished event without DragTracker in between, so the caller has to keep the
// order itself: enter before over and drop.
std::expected<void, std::string> FakeDesktop::simulate_drag(const std::string& label, const DragDropEvent& event) {
  const json payload = drag_drop_payload(event);
  FakeWindowEvent recorded{label, std::string(kDragDropEvent), bridge_json_text(payload)};
  std::function<void(const FakeWindowEvent&)> observer;
  {
    std::lock_guard lock(s_->mutex);
    auto it = s_->windows.find(label);
    if (it == s_->windows.end()) return std::unexpected(missing_window(label));
    // A refused drag leaves no trace: the script, the record and the log entry all come after both
    // checks.
    if (!it->second.bridge) return std::unexpected(fmt::format("window `{}` has no page bridge", label));
    it->second.scripts.push_back(bridge_drag_drop_script(event));
    s_->window_events.push_back(recorded);
    s_->log.push_back(fmt::format("drag {} {}", payload["type"].get<std::string>(), label));
    observer = s_->window_event_observer;
    s_->changed.notify_all();
  }
  if (observer) observer(recorded);
  return {};
}

// Kept until the next create_tray takes it; setting another before then replaces it.
// fail_next_window works the same way for create_window.
void FakeDesktop::fail_next_tray(std::string error) {
  std::lock_guard lock(s_->mutex);
  s_->tray_failure = std::move(error);
}

void FakeDesktop::fail_next_window(std::string error) {
  std::lock_guard lock(s_->mutex);
  s_->window_failure = std::move(error);
}

void FakeDesktop::set_event_observer(std::function<void(const FakeEvent&)> observer) {
  std::lock_guard lock(s_->mutex);
  s_->event_observer = std::move(observer);
}

// Setting an observer turns storing off and passing an empty one turns it on again. Messages
// stored before stay in the list.
void FakeDesktop::set_channel_observer(std::function<void(const FakeChannelMessage&)> observer) {
  std::lock_guard lock(s_->mutex);
  s_->channel_observer = std::move(observer);
}

void FakeDesktop::set_window_event_observer(std::function<void(const FakeWindowEvent&)> observer) {
  std::lock_guard lock(s_->mutex);
  s_->window_event_observer = std::move(observer);
}

// Logs the command before looking at its name, so commands without a case below are in the log
// too; they succeed with null.
std::expected<json, std::string> FakeDesktop::run_plugin_command(const std::string& label, const std::string& name,
                                                                 const json& args) {
  {
    std::lock_guard lock(s_->mutex);
    s_->log.push_back(fmt::format("plugin {} from {}", name, label));
  }
  // The lock from the log entry is released by now, which emit_event needs because it takes it
  // itself. A missing payload is sent as null.
  if (name == "plugin:event|emit") {
    emit_event(args.value("event", std::string()), args.contains("payload") ? args["payload"] : json());
  }
  if (name == "plugin:dialog|message") {
    std::lock_guard lock(s_->mutex);
    json request = args;
    // The window is added so that a test can see which one asked; file dialog requests are stored
    // as plain arguments.
    request["label"] = label;
    s_->message_requests.push_back(std::move(request));
    // No unless a test has set an answer, and that answer serves one dialog only.
    auto answer = s_->message_answer.value_or(false);
    s_->message_answer.reset();
    // Tests for an error, not for "no": a plain false goes on and is returned as a value.
    if (!answer) return std::unexpected(answer.error());
    return json(*answer);
  }
  if (name == "plugin:dialog|open") {
    std::lock_guard lock(s_->mutex);
    s_->dialog_requests.push_back(args);
    // Null when no answer was set. An error set by the test is returned as it is.
    auto answer = s_->dialog_answer.value_or(json());
    s_->dialog_answer.reset();
    return answer;
  }
  return json();
}

// Set this before the dialog is asked for: the command does not wait, and would otherwise take the
// default. A second answer replaces one not yet used.
void FakeDesktop::answer_next_message_dialog(std::expected<bool, std::string> answer) {
  std::lock_guard lock(s_->mutex);
  s_->message_answer = std::move(answer);
}

std::vector<json> FakeDesktop::message_dialog_requests() const {
  std::lock_guard lock(s_->mutex);
  return s_->message_requests;
}

void FakeDesktop::answer_next_file_dialog(std::expected<json, std::string> answer) {
  std::lock_guard lock(s_->mutex);
  s_->dialog_answer = std::move(answer);
}

// The arguments of the file dialogs asked for so far, in order; reading them does not clear them.
std::vector<json> FakeDesktop::file_dialog_requests() const {
  std::lock_guard lock(s_->mutex);
  return s_->dialog_requests;
}

}  // namespace kavio
