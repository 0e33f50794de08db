#pragma once
// What both desktop layers share: the registered handlers, the serial command
// thread, and the road of one page message from the bridge to its answer
// (token check, plugin commands under the capability, the application's
// command handler, "not found").
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/desktop.hpp"
#include "platform/thread.hpp"

namespace kavio {

// One thread that runs its jobs in order.
// One thread that runs posted jobs in order. Dropping the queue runs the jobs
// already posted, then ends the thread. A job may hold the last reference to
// the queue's owner, so the queue may be dropped on its own thread: then the
// thread is left to finish by itself, on state it shares, instead of joining
// itself.
class SerialQueue {
 public:
  explicit SerialQueue(std::string name);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;
  void post(std::function<void()> job);

  struct State;

 private:
  std::shared_ptr<State> state_;
  JoinableThread thread_;
};

class DesktopCore : public Desktop {
 public:
  DesktopCore();
  ~DesktopCore() override;

  void set_command_handler(CommandHandler handler) override;
  void register_uri_scheme(const std::string& scheme, SchemeHandler handler) override;
  void set_window_event_listener(std::function<void(WindowEvent& event)> listener) override;
  void set_menu_event_handler(std::function<void(const std::string& item_id)> handler) override;
  void set_tray_icon_event_handler(std::function<void(const TrayIconEvent& event)> handler) override;

  const std::string& bridge_token() const { return token_; }

  // The framework's own open dialog (plugin:dialog|open), as a page would ask it.
  std::expected<std::optional<std::string>, std::string> pick_file(
      const std::string& filter_name, const std::vector<std::string>& extensions) override;
  // The framework's message dialog with yes and no (plugin:dialog|message).
  std::expected<bool, std::string> ask_yes_no(const std::string& label, const std::string& title,
                                              const std::string& message) override;

 protected:
  // A message that the bridge of window `label` posted. `reply` gets the reply
  // text exactly once, on the command thread or a worker; `channels` sends the
  // messages of the page's channels.
  void deliver_page_message(const std::string& label, std::string_view text,
                            std::function<void(const std::string& reply_text)> reply,
                            Channel::Sink channels);

  // The framework's plugin commands this layer offers; each runs on a thread of
  // its own, so the layer must outlive the calls it has taken.
  virtual std::expected<json, std::string> run_plugin_command(const std::string& label,
                                                              const std::string& name,
                                                              const json& args) = 0;

  bool capability_allows(const std::string& label, const std::string& name) const;

  // Ends the command thread after the jobs already posted; later messages are
  // refused. A derived layer calls it first thing in its destructor, while its
  // own parts (which plugin commands use) still exist.
  void stop_command_thread();

  // Handlers, fixed before build().
  CommandHandler command_handler_;
  std::map<std::string, SchemeHandler> schemes_;
  std::function<void(WindowEvent&)> window_listener_;
  std::function<void(const std::string&)> menu_handler_;
  std::function<void(const TrayIconEvent&)> tray_icon_handler_;
  Capability capability_;

 private:
  std::string token_;
  std::mutex commands_mutex_;
  std::unique_ptr<SerialQueue> commands_;
};

// A path pattern of the asset scope: "*" matches within one folder, "**" across
// folders. The path must already be absolute and normalised.
bool asset_scope_matches(std::string_view pattern, std::string_view path);

// The address a window spec's url stands for: a path of the embedded front end
// ("index.html") becomes an address under kFrontendOrigin; anything with a
// scheme stays as it is.
std::string resolve_window_url(const std::string& url);
// Whether an address is a page of the embedded front end.
bool is_frontend_url(std::string_view url);
// Web, mail and telephone addresses: those that may go to the system's own programs.
bool is_external_address(std::string_view url);

// The content type of a file by its extension.
std::string mime_type_for_path(std::string_view path);

}  // namespace kavio
