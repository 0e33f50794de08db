#pragma once
// The desktop layer: native windows showing web pages, the bridge through which
// the application's own pages call named commands, broadcast events and
// streaming channels, custom URI schemes, the tray icon with its menu, and the
// event loop. Two implementations stand behind this interface: WebKitGTK
// (desktop_gtk.cpp) and an in-process fake for tests (desktop_fake.cpp).
//
// Threads. Every method may be called from any thread. The real layer owns one
// UI thread (the one that calls build() and run()); calls from other threads are
// posted to it, and the queries wait for its answer. Commands from pages are
// delivered on one serial command thread, never on the UI thread, so a slow
// command never freezes a window.
//
// Security. Only windows created with `host_bridge` get the page bridge, and
// only while they show the embedded front end: an outside page, in any window,
// can neither see the bridge nor reach a command.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/rgba_image.hpp"
namespace kavio {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// ---------------------------------------------------------------- commands

// The one answer to one page call. Copies share the answer: the first resolve
// or reject wins and later ones are ignored. When the last copy goes away
// unanswered the call is rejected, so no page promise waits for ever.
class Responder {
 public:
  // Replies keep the member order they were built with: typed records in
  // their declared order, plain objects (json) sorted.
  using Sink = std::function<void(bool ok, const ordered_json& value)>;
  Responder();
  explicit Responder(Sink sink);
  void resolve(const ordered_json& value) const;
  void reject(const ordered_json& value) const;
  bool answered() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// One message of a streaming channel: JSON for `onEvent`, bytes for `onData`
// (an empty chunk ends the stream).
struct ChannelMessage {
  bool is_bytes = false;
  std::string bytes;
  std::shared_ptr<const json> value;  // set when !is_bytes
  // Set on the messages of a paced stream (platform/paced_stream.hpp). A
  // layer keeps a copy of the message (or of this) until its page has
  // handled the message; the last copy going away tells the sender so.
  std::shared_ptr<const void> receipt;
};

// The back end's end of a channel the page passed as an argument.
class Channel {
 public:
  using Sink = std::function<void(std::uint64_t id, const ChannelMessage& message)>;
  Channel() = default;
  Channel(std::uint64_t id, Sink sink) : id_(id), sink_(std::move(sink)) {}
  std::uint64_t id() const { return id_; }
  void send(const json& message) const;
  void send_bytes(std::string_view bytes) const;
  // Bytes whose `receipt` the layer lets go once the page has handled them.
  void send_bytes(std::string_view bytes, std::shared_ptr<const void> receipt) const;

 private:
  std::uint64_t id_ = 0;
  Sink sink_;
};

struct CommandRequest {
  std::string name;
  std::string label;  // the calling window
  std::shared_ptr<const json> args;          // the argument object (null with a byte payload)
  std::optional<std::string> bytes_payload;  // a raw byte payload instead of arguments
  Responder responder;
  // Turns the page's channel reference (the number in "__CHANNEL__:<n>") into
  // a handle that sends to that page.
  std::function<Channel(std::uint64_t id)> open_channel;
};

// Returns false when the name is unknown; the layer then rejects the call with
// "Command {name} not found". Plugin commands ("plugin:…") never reach it.
using CommandHandler = std::function<bool(CommandRequest& request)>;

// The page-facing text of an unknown command.
std::string command_not_found_text(std::string_view name);

// ---------------------------------------------------------------- URI schemes

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct SchemeRequest {
  std::string method;
  std::string url;
  HeaderList headers;
  std::string body;
  std::string label;  // the window whose page asked ("" when unknown)
  // The address of the page that window shows now, as the engine knows it
  // (never as the request tells it): "" when unknown.
  std::string page_url;
};

struct SchemeResponse {
  int status = 200;
  std::string content_type = "application/octet-stream";
  HeaderList headers;
  std::string body;
};

// Answers one request once; dropped unanswered it answers 500.
class SchemeResponder {
 public:
  using Sink = std::function<void(SchemeResponse response)>;
  SchemeResponder() = default;
  explicit SchemeResponder(Sink sink);
  void respond(SchemeResponse response) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Called on the UI thread with a copy of the request; it must return at once
// and answer later (from any thread).
using SchemeHandler = std::function<void(SchemeRequest request, SchemeResponder responder)>;

// A file of the embedded front end, decompressed.
struct AssetFile {
  std::string body;
  std::string mime;
};
// Looks up a path such as "/index.html".
using AssetResolver = std::function<std::optional<AssetFile>(std::string_view path)>;

// ---------------------------------------------------------------- windows

struct WindowSpec {
  std::string label;
  // A path of the embedded front end ("index.html") or an absolute address.
  std::string url;
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool center = false;
  bool visible = true;
  bool resizable = true;
  // The page bridge (commands, events, channels). Only for the application's
  // own windows; it is active only while the window shows the embedded front end.
  bool host_bridge = false;
  // A folder of the window's own for what its pages store (local storage,
  // IndexedDB, cookies, caches); empty: the application's shared store.
  // Windows naming the same folder share it.
  std::string web_data_dir;
  // An address the window's pages never leave (a prefix ending in "/"):
  // every other navigation is refused, whatever asks for it (a link, a script,
  // a form, a redirect, a new window), and a link or new window to a web, mail
  // or telephone address goes to the system's own program instead, as in the
  // application's windows. Such a window also opens no connection and looks
  // up no name ahead of a load (preconnect and DNS-prefetch hints, the
  // address of a link it is about to refuse): what its pages reach is what
  // their own policy lets them load. Empty: the window goes wherever its
  // pages lead.
  std::string confined_to;
};

// Whether `url` lies under the address `bound` (a prefix ending in "/"), or is
// that folder written without its closing "/", with or without a query. An
// address whose path below `bound` has a "." or ".." segment (written out or
// escaped), an escaped slash, a backslash or a control character is never
// under it, whatever it would resolve to.
bool is_under_address(std::string_view bound, std::string_view url);

// How a page asked to go somewhere.
enum class NavigationKind { LinkClicked, NewWindow, Other };
// Whether the user's own gesture (a click, a key) is behind it, or a script
// alone (`a.click()`, `window.open` with no click in hand).
enum class NavigationTrigger { UserGesture, ScriptOnly };
enum class NavigationVerdict { Follow, Refuse, OpenOutside };
// What a window does with a navigation to `target`: the application's own
// windows keep to the embedded front end for links and new windows, a
// confined window keeps to its address, any other window follows. A confined
// window's link or new window leaves for the system's program only on the
// user's own gesture; a script's alone is refused.
NavigationVerdict decide_navigation(const WindowSpec& spec, std::string_view target, NavigationKind kind,
                                    NavigationTrigger trigger = NavigationTrigger::UserGesture);

struct WindowSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct WindowPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

enum class WindowEventKind { CloseRequested, Destroyed };
struct WindowEvent {
  WindowEventKind kind = WindowEventKind::CloseRequested;
  std::string label;
  bool prevent_close = false;  // set by the listener to keep the window
};

// ---------------------------------------------------------------- tray

enum class MenuItemKind { Item, Check, Separator };
struct MenuItem {
  MenuItemKind kind = MenuItemKind::Item;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};
using Menu = std::vector<MenuItem>;

struct TraySpec {
  std::string id;
  std::string tooltip;
  RgbaImage icon;
  Menu menu;
  bool menu_on_left_click = true;
};

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  MouseButtonState state = MouseButtonState::Up;
};

// ---------------------------------------------------------------- configuration

// Which windows may call the framework's plugin commands, and which ones.
struct Capability {
  std::vector<std::string> windows;
  std::vector<std::string> commands;  // "plugin:opener|open_url", …
};

struct DesktopConfig {
  std::string identifier;  // also names the web data folder
  std::string product_name;
  std::string version;
  std::vector<WindowSpec> windows;  // created by build(), before the loop runs
  Capability capability;
  std::vector<std::string> asset_scope;  // absolute path patterns, "*" and "**"
  AssetResolver assets;
  RgbaImage icon;  // the default window icon
};

// ---------------------------------------------------------------- the layer

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Registrations, made before build().
  virtual void set_command_handler(CommandHandler handler) = 0;
  virtual void register_uri_scheme(const std::string& scheme, SchemeHandler handler) = 0;
  virtual void set_window_event_listener(std::function<void(WindowEvent& event)> listener) = 0;
  virtual void set_menu_event_handler(std::function<void(const std::string& item_id)> handler) = 0;
  virtual void set_tray_icon_event_handler(std::function<void(const TrayIconEvent& event)> handler) = 0;

  // Builds the application: the display, the web context, the configured
  // windows. Runs on the thread that will run the loop.
  virtual std::expected<void, std::string> build(DesktopConfig config) = 0;
  // Runs the event loop on the calling thread. `ready` runs there once, after
  // the configured windows exist; `exiting` runs there with the exit code when
  // an exit was requested, just before run() returns that code.
  virtual int run(std::function<void()> ready, std::function<void(int code)> exiting) = 0;
  // Asks the loop to end; false when no loop is there to take the request.
  virtual bool request_exit(int code) = 0;

  // The native open-file dialog for one file over the main window, offering the
  // files whose names end in one of `extensions` under the filter `filter_name`.
  // Blocks the caller until the user answers (never call it on the UI thread).
  // Nothing when the user cancels.
  virtual std::expected<std::optional<std::string>, std::string> pick_file(
      const std::string& filter_name, const std::vector<std::string>& extensions) = 0;

  // A yes/no question over window `label` (the main window when it has none).
  // Blocks the caller until the user answers; true for yes.
  virtual std::expected<bool, std::string> ask_yes_no(const std::string& label, const std::string& title,
                                                      const std::string& message) = 0;

  // Windows.
  virtual std::expected<void, std::string> create_window(const WindowSpec& spec) = 0;
  virtual bool has_window(const std::string& label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  virtual std::expected<void, std::string> show_window(const std::string& label) = 0;
  virtual std::expected<void, std::string> hide_window(const std::string& label) = 0;
  virtual std::expected<void, std::string> focus_window(const std::string& label) = 0;
  virtual std::expected<void, std::string> unminimize_window(const std::string& label) = 0;
  // Asks the window to close, as its close button does: the window-event
  // listener may keep it.
  virtual std::expected<void, std::string> close_window(const std::string& label) = 0;
  virtual std::expected<bool, std::string> window_visible(const std::string& label) = 0;
  virtual std::expected<WindowSize, std::string> window_inner_size(const std::string& label) = 0;
  virtual std::expected<WindowPosition, std::string> window_outer_position(const std::string& label) = 0;
  // Runs a script in the window's page; fire and forget.
  virtual std::expected<void, std::string> eval_script(const std::string& label,
                                                       const std::string& script) = 0;
  // Runs the body of an async JavaScript function in the page and gives its
  // result as JSON text (waits at most `timeout_ms`).
  virtual std::expected<std::string, std::string> eval_async(const std::string& label,
                                                             const std::string& function_body,
                                                             unsigned timeout_ms) = 0;
  // Writes a PNG picture of what the window's page shows.
  virtual std::expected<void, std::string> snapshot_window(const std::string& label,
                                                           const std::string& png_path) = 0;

  // Broadcast to every page that has the bridge.
  virtual void emit_event(const std::string& name, const json& payload) = 0;

  // Asset-protocol scope, widened at run time.
  virtual void allow_asset_path(const std::string& pattern) = 0;

  // Tray icons.
  virtual std::expected<void, std::string> create_tray(const TraySpec& spec) = 0;
  virtual bool has_tray(const std::string& id) = 0;
  virtual std::expected<void, std::string> set_tray_menu(const std::string& id, const Menu& menu) = 0;
  virtual std::expected<void, std::string> set_tray_tooltip(const std::string& id,
                                                            const std::string& tooltip) = 0;
};

// What build() answers when there is no display to open (no graphical
// session): the desktop cannot start here at all, which is no fault of the
// program.
inline constexpr std::string_view kNoDisplayError = "cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)";

// The address under which build() serves the embedded front end.
inline constexpr std::string_view kFrontendOrigin = "kavio-app://localhost";

}  // namespace kavio
