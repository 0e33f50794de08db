#pragma once
// The in-process desktop layer for tests: no display, no web engine. It keeps
// a record of what the application did (windows and their state, scripts run
// in pages, broadcast events, channel messages, tray icons and menus, the
// asset scope, exit requests, in one ordered log), and lets a test act as the
// user or a page: call a command from any window label (through the same
// bridge wire format and command thread as the real layer), click a tray menu
// item, click the tray icon, ask a window to close, send a scheme request,
// drag files over a window.
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_core.hpp"
#include "platform/desktop_drag.hpp"

namespace kavio {

struct PageReply {
  bool ok = false;
  std::string value_text;  // the JSON of the value or of the error
  std::string reply_text;  // the whole reply as the bridge got it
  json value() const;
};

struct FakeEvent {
  std::string name;
  std::string payload_text;
  json payload() const;
};

// An event for the page of one window only (a file drag).
struct FakeWindowEvent {
  std::string label;
  std::string name;
  std::string payload_text;
  json payload() const;
};

struct FakeChannelMessage {
  std::string label;
  std::uint64_t id = 0;
  ChannelMessage message;
};

struct FakeWindow {
  WindowSpec spec;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool bridge = false;  // the page bridge was injected
  std::vector<std::string> scripts;
  std::string page_url;  // the address its page shows now
};

class FakeDesktop final : public DesktopCore {
 public:
  FakeDesktop();
  ~FakeDesktop() override;

  // ---- Desktop
  std::expected<void, std::string> build(DesktopConfig config) override;
  int run(std::function<void()> ready, std::function<void(int code)> exiting) override;
  bool request_exit(int code) override;
  std::expected<void, std::string> create_window(const WindowSpec& spec) override;
  bool has_window(const std::string& label) override;
  std::vector<std::string> window_labels() override;
  std::expected<void, std::string> show_window(const std::string& label) override;
  std::expected<void, std::string> hide_window(const std::string& label) override;
  std::expected<void, std::string> focus_window(const std::string& label) override;
  std::expected<void, std::string> unminimize_window(const std::string& label) override;
  std::expected<void, std::string> close_window(const std::string& label) override;
  std::expected<bool, std::string> window_visible(const std::string& label) override;
  std::expected<WindowSize, std::string> window_inner_size(const std::string& label) override;
  std::expected<WindowPosition, std::string> window_outer_position(const std::string& label) override;
  std::expected<void, std::string> eval_script(const std::string& label, const std::string& script) override;
  std::expected<std::string, std::string> eval_async(const std::string& label,
                                                     const std::string& function_body,
                                                     unsigned timeout_ms) override;
  std::expected<void, std::string> snapshot_window(const std::string& label,
                                                   const std::string& png_path) override;
  void emit_event(const std::string& name, const json& payload) override;
  void allow_asset_path(const std::string& pattern) override;
  std::expected<void, std::string> create_tray(const TraySpec& spec) override;
  bool has_tray(const std::string& id) override;
  std::expected<void, std::string> set_tray_menu(const std::string& id, const Menu& menu) override;
  std::expected<void, std::string> set_tray_tooltip(const std::string& id, const std::string& tooltip) override;

  // ---- What happened
  std::optional<FakeWindow> window(const std::string& label) const;
  std::vector<FakeEvent> events() const;
  // The channel messages the page got (none while a channel observer is set:
  // the observer is the page then, and nothing is kept).
  std::vector<FakeChannelMessage> channel_messages() const;
  // The page's pace on paced streams (platform/paced_stream.hpp): by default
  // it handles each message as it arrives. Holding, it handles them only when
  // the test takes them, so their senders see a page that is behind.
  void hold_paced_messages(bool hold);
  // Removes the messages got so far and hands them over; held ones count as
  // handled from then on.
  std::vector<FakeChannelMessage> take_channel_messages();
  // The most bytes of paced messages that were ever held at once.
  std::size_t peak_held_paced_bytes() const;
  // Waits until at least `count` channel messages are there to take.
  bool wait_for_channel_messages(std::size_t count, std::chrono::milliseconds timeout) const;
  std::vector<FakeWindowEvent> window_events() const;
  std::optional<TraySpec> tray(const std::string& id) const;
  std::vector<std::string> asset_scope() const;
  std::optional<int> exit_request() const;
  const DesktopConfig& config() const { return config_; }
  // "create_window main", "show main", "focus main", "hide main",
  // "create_tray kavio-tray", "set_tray_menu kavio-tray", "emit kavio:…",
  // "drag enter main", …
  std::vector<std::string> log() const;
  // Waits until at least `count` events were emitted.
  bool wait_for_events(std::size_t count, std::chrono::milliseconds timeout) const;

  // ---- Acting as a page or the user
  // A call from the page in window `label`, as its bridge would post it. The
  // label need not belong to a window: tests of the command guard send from any.
  std::future<PageReply> invoke(const std::string& label, const std::string& name, const json& args);
  std::future<PageReply> invoke_bytes(const std::string& label, const std::string& name, std::string bytes);
  // A raw message text, as a page without the bridge could post it.
  std::future<PageReply> post_message(const std::string& label, const std::string& text);
  // The same with the reply handed to `done` (on the thread that answers).
  void post_message_then(const std::string& label, const std::string& text, std::function<void(PageReply)> done);
  // What the bridge posts for these arguments, or for a byte payload.
  std::string bridge_message(const std::string& name, const json& args) const;
  std::string bridge_bytes_message(const std::string& name, const std::string& bytes) const;
  void click_menu(const std::string& item_id);
  void click_tray_icon(const TrayIconEvent& event);
  // The window's close button: true when the window closed, false when kept.
  bool request_close(const std::string& label);
  void set_minimized(const std::string& label, bool minimized);
  // A request of the page in the request's window: like the real layer, the
  // fake tells the handler which page that window shows now (page_url) when
  // the label names one of its windows.
  std::future<SchemeResponse> scheme_request(const std::string& scheme, SchemeRequest request);
  // The page in window `label` asks to go to `target`, decided as the real
  // layer decides (decide_navigation, with the user's gesture behind it or
  // a script's alone): followed, the window shows `target`; a link out is
  // logged as "open_outside <target>".
  std::expected<NavigationVerdict, std::string> navigate(
      const std::string& label, const std::string& target, NavigationKind kind,
      NavigationTrigger trigger = NavigationTrigger::UserGesture);
  // One step of a file drag over window `label`, handed to its page as the
  // real layer hands it (the same script, recorded in the window's scripts).
  // Only a window with the page bridge takes file drags.
  std::expected<void, std::string> simulate_drag(const std::string& label, const DragDropEvent& event);

  // What the next open-file dialog answers: a path (string), null for a
  // cancelled dialog (the default), or an error. Each dialog's arguments are kept.
  void answer_next_file_dialog(std::expected<json, std::string> answer);
  std::vector<json> file_dialog_requests() const;

  // What the next message dialog answers (true: yes; the default is no).
  // Each dialog's arguments are kept, with the asking window's label as "label".
  void answer_next_message_dialog(std::expected<bool, std::string> answer);
  std::vector<json> message_dialog_requests() const;

  // Failure injection: the next create_tray / create_window fails with this text.
  void fail_next_tray(std::string error);
  void fail_next_window(std::string error);

  // Observers (called on the emitting thread), for harnesses that print.
  void set_event_observer(std::function<void(const FakeEvent&)> observer);
  void set_channel_observer(std::function<void(const FakeChannelMessage&)> observer);
  void set_window_event_observer(std::function<void(const FakeWindowEvent&)> observer);

  struct Shared;

 protected:
  std::expected<json, std::string> run_plugin_command(const std::string& label, const std::string& name,
                                                      const json& args) override;

 private:
  std::shared_ptr<Shared> s_;
  DesktopConfig config_;
};

}  // namespace kavio
