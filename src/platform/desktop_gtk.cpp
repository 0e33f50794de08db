// The desktop layer on WebKitGTK 4.1, GTK 3 and an Ayatana app indicator.
//
// One UI thread owns GTK and WebKit: the thread that calls build() and run().
// Every public method posts its work there (creating windows from any other
// thread deadlocks the toolkit), and the queries wait for the answer. One web
// context serves every window; each window has its own user-content manager,
// so a message from a page always names the window it came from.

#include <gtk/gtk.h>
#include <malloc.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/desktop_bridge.hpp"
#include "platform/desktop_core.hpp"
#include "platform/desktop_drag.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "platform/process_folders.hpp"
#include "platform/thread.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFrontendScheme = "kavio-app";
constexpr const char* kAssetScheme = "asset";

class GtkDesktop;

// The file drag over one bridge view: the tracker and what the toolkit needs
// to answer it.
struct ViewDrag {
  DragTracker tracker;
  GdkDragContext* context = nullptr;    // the drag the tracker follows (a reference)
  GdkDragContext* requested = nullptr;  // the drag whose "text/uri-list" we asked for (a reference)
  unsigned requests = 0;                // answers still due for `requested`
  guint leave_source = 0;               // the idle that settles a leave
  int x = 0, y = 0;                     // the last motion, for handing it to the web view
  guint time = 0;

  ViewDrag() = default;
  ViewDrag(const ViewDrag&) = delete;
  ViewDrag& operator=(const ViewDrag&) = delete;
  ~ViewDrag() {
    if (leave_source) g_source_remove(leave_source);
    follow(nullptr);
    if (requested) g_object_unref(requested);
  }
  void follow(GdkDragContext* next) {
    if (next == context) return;
    if (next) g_object_ref(next);
    if (context) g_object_unref(context);
    context = next;
  }
};

struct WindowRec {
  GtkDesktop* owner = nullptr;
  WindowSpec spec;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  ViewDrag drag;
};

constexpr std::string_view kTrayFolderPrefix = "kavio-tray-";

struct TrayRec {
  std::string id;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
};

struct SchemeBinding {
  GtkDesktop* owner;
  std::string scheme;
};

std::string missing_window(const std::string& label) { return fmt::format("window not found: {}", label); }

bool on_frontend(const char* uri) { return uri && is_frontend_url(uri); }

std::expected<void, std::string> open_with_system(const std::string& target) {
  auto pid = spawn_detached(Command("xdg-open", {target}).stdout_mode(Stdio::Null).stderr_mode(Stdio::Null));
  if (!pid) return std::unexpected(pid.error());
  return {};
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

SchemeResponse text_response(int status, std::string body) {
  SchemeResponse r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(body);
  return r;
}

class GtkDesktop final : public DesktopCore {
 public:
  GtkDesktop() = default;
  ~GtkDesktop() override { stop_command_thread(); }

  // ---------------------------------------------------------------- threads

  bool on_ui_thread() const { return ui_thread_.load() == std::this_thread::get_id(); }

  void post_ui(std::function<void()> job) {
    if (on_ui_thread()) {
      job();
      return;
    }
    auto* fn = new std::function<void()>(std::move(job));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        fn, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

  // Runs `job` on the UI thread and waits for its answer; `stopped` when the
  // loop has ended and will never run it.
  template <class R>
  R call_ui(std::function<R()> job, R stopped) {
    if (on_ui_thread()) return job();
    if (stopped_.load()) return stopped;
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    post_ui([promise, job = std::move(job)] { promise->set_value(job()); });
    while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      if (stopped_.load()) return stopped;
    }
    return future.get();
  }

  std::expected<void, std::string> with_window(const std::string& label,
                                               std::function<std::expected<void, std::string>(WindowRec&)> op) {
    return call_ui<std::expected<void, std::string>>(
        [this, label, op = std::move(op)]() -> std::expected<void, std::string> {
          auto it = windows_.find(label);
          if (it == windows_.end()) return std::unexpected(missing_window(label));
          return op(*it->second);
        },
        std::unexpected(std::string("the desktop has ended")));
  }

  // ---------------------------------------------------------------- build and run

  std::expected<void, std::string> build(DesktopConfig config) override {
    ui_thread_.store(std::this_thread::get_id());
    keep_gl_out_of_this_process();
    if (!gtk_init_check(nullptr, nullptr)) {
      let_gl_back_for_children();
      return std::unexpected(std::string(kNoDisplayError));
    }
    config_ = std::move(config);
    capability_ = config_.capability;
    {
      std::lock_guard lock(scope_mutex_);
      scope_ = config_.asset_scope;
    }

    const std::string name = config_.identifier.empty() ? std::string("kavio") : config_.identifier;
    char* data_dir = g_build_filename(g_get_user_data_dir(), name.c_str(), nullptr);
    char* cache_dir = g_build_filename(g_get_user_cache_dir(), name.c_str(), nullptr);
    context_ = new_context(data_dir, cache_dir);
    g_free(data_dir);
    g_free(cache_dir);

    for (const auto& spec : config_.windows) {
      if (auto made = create_window_ui(spec); !made) {
        let_gl_back_for_children();
        return made;
      }
    }
    let_gl_back_for_children();
    return {};
  }

  // This process never draws with OpenGL: every view paints in software
  // (hardware acceleration policy NEVER, below) and the toolkit's own windows
  // are plain X11 ones. Yet the toolkit and the engine's UI side open EGL and
  // GLX displays when the first view is made, and with Mesa's software
  // rasteriser that maps LLVM into this process: some 45 MB resident for
  // nothing. While the toolkit starts and the first views are made, GDK's GL
  // is switched off and the EGL loader is given no vendor, so both give up
  // and the engine hands the pages' pictures over in shared memory. The
  // loader reads its vendor list once per process, so this lasts; the
  // variables go back before the first web process starts (which happens at
  // the first page load), so the web processes keep their GL: a page that asks
  // for WebGL gets it there, as before. (The network process, started while
  // the first view is made, inherits them; it draws nothing.)
  void keep_gl_out_of_this_process() {
    static constexpr std::pair<const char*, const char*> kNoGl[] = {
        {"GDK_GL", "disable"},
        {"__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null"},
    };
    for (const auto& [name, value] : kNoGl) {
      held_env_.emplace_back(name, env_raw(name));
      env_set(name, value);
    }
  }

  void let_gl_back_for_children() {
    for (const auto& [name, value] : held_env_) {
      if (value) {
        env_set(name, *value);
      } else {
        env_unset(name);
      }
    }
    held_env_.clear();
  }

  int run(std::function<void()> ready, std::function<void(int code)> exiting) override {
    running_.store(true);
    if (ready) {
      post_later([ready = std::move(ready)] { ready(); });
    }
    gtk_main();
    remove_tray_icon_folder();
    running_.store(false);
    stopped_.store(true);
    const int code = exit_code_.load();
    if (exiting) exiting(code);
    return code;
  }

  bool request_exit(int code) override {
    if (!running_.load()) return false;
    post_ui([this, code] {
      if (!running_.load() || quitting_) return;
      quitting_ = true;
      exit_code_.store(code);
      gtk_main_quit();
    });
    return true;
  }

  // Queues a job for the loop even when called on the UI thread.
  void post_later(std::function<void()> job) {
    auto* fn = new std::function<void()>(std::move(job));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        fn, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

  // ---------------------------------------------------------------- windows

  // A web context storing its pages' data in these folders, serving every
  // registered scheme.
  WebKitWebContext* new_context(const char* data_dir, const char* cache_dir) {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir,
                                                                     "base-cache-directory", cache_dir, nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // One window of a local front end: no need for a browser's page cache.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    std::vector<std::string> schemes = {kFrontendScheme, kAssetScheme};
    for (const auto& [scheme, handler] : schemes_) schemes.push_back(scheme);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const auto& scheme : schemes) {
      webkit_web_context_register_uri_scheme(
          context, scheme.c_str(),
          [](WebKitURISchemeRequest* request, gpointer data) {
            auto* binding = static_cast<SchemeBinding*>(data);
            binding->owner->on_scheme_request(binding->scheme, request);
          },
          new SchemeBinding{this, scheme}, [](gpointer data) { delete static_cast<SchemeBinding*>(data); });
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
    return context;
  }

  // The context of a window: the shared one, or the one of its own data
  // folder (made once and kept: two contexts must never share a folder).
  WebKitWebContext* context_for(const WindowSpec& spec) {
    if (spec.web_data_dir.empty()) return context_;
    auto it = own_contexts_.find(spec.web_data_dir);
    if (it != own_contexts_.end()) return it->second;
    const std::string data_dir = spec.web_data_dir + "/data";
    const std::string cache_dir = spec.web_data_dir + "/cache";
    WebKitWebContext* context = new_context(data_dir.c_str(), cache_dir.c_str());
    own_contexts_.emplace(spec.web_data_dir, context);
    return context;
  }

  std::expected<void, std::string> create_window_ui(const WindowSpec& spec) {
    if (windows_.contains(spec.label)) {
      return std::unexpected(fmt::format("a window with label `{}` already exists", spec.label));
    }
    auto rec = std::make_unique<WindowRec>();
    rec->owner = this;
    rec->spec = spec;
    rec->ucm = webkit_user_content_manager_new();
    if (spec.host_bridge) {
      // The script goes only into pages of the embedded front end, and only
      // into the top frame; the handler refuses every other page as well.
      const std::string allow_pattern = std::string(kFrontendOrigin) + "/*";
      const char* allow[] = {allow_pattern.c_str(), nullptr};
      const std::string source = page_bridge_script(bridge_token());
      WebKitUserScript* script =
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
      webkit_user_content_manager_add_script(rec->ucm, script);
      webkit_user_script_unref(script);
      g_signal_connect(rec->ucm, "script-message-with-reply-received::kavio", G_CALLBACK(&GtkDesktop::on_message),
                       rec.get());
      webkit_user_content_manager_register_script_message_handler_with_reply(rec->ucm, "kavio", nullptr);
    }
    rec->view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_for(spec), "user-content-manager", rec->ucm, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(rec->view);
    // No GPU compositing of whole pages: the web process then needs about a
    // third less memory, and WebGL canvases still work.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (spec.host_bridge || !spec.confined_to.empty()) {
      g_signal_connect(rec->view, "decide-policy", G_CALLBACK(&GtkDesktop::on_decide_policy), rec.get());
    }
    if (!spec.confined_to.empty()) open_no_connections_ahead(settings);
    if (spec.host_bridge) {
      webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
      // Connected before the view's own handlers (class handlers and those it
      // connects after), so a file drag never reaches the web view, which
      // would open the dropped file.
      g_signal_connect(rec->view, "drag-motion", G_CALLBACK(&GtkDesktop::on_drag_motion), rec.get());
      g_signal_connect(rec->view, "drag-leave", G_CALLBACK(&GtkDesktop::on_drag_leave), rec.get());
      g_signal_connect(rec->view, "drag-drop", G_CALLBACK(&GtkDesktop::on_drag_drop), rec.get());
      g_signal_connect(rec->view, "drag-data-received", G_CALLBACK(&GtkDesktop::on_drag_data_received),
                       rec.get());
      g_signal_connect(rec->view, "load-changed", G_CALLBACK(&GtkDesktop::on_load_changed), nullptr);
    }

    rec->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(rec->window);
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(spec.width), static_cast<int>(spec.height));
    if (spec.min_width || spec.min_height) {
      GdkGeometry hints{};
      hints.min_width = static_cast<int>(spec.min_width.value_or(0));
      hints.min_height = static_cast<int>(spec.min_height.value_or(0));
      gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(window, spec.resizable);
    if (spec.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (GdkPixbuf* icon = icon_pixbuf(config_.icon)) {
      gtk_window_set_icon(window, icon);
      g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(rec->window), GTK_WIDGET(rec->view));
    gtk_widget_show(GTK_WIDGET(rec->view));
    g_signal_connect(rec->window, "delete-event", G_CALLBACK(&GtkDesktop::on_delete_event), rec.get());
    g_signal_connect(rec->window, "destroy", G_CALLBACK(&GtkDesktop::on_destroy), rec.get());

    // The first page load starts the web process, which inherits this
    // process's environment as it is now.
    let_gl_back_for_children();
    webkit_web_view_load_uri(rec->view, resolve_window_url(spec.url).c_str());
    if (spec.visible) gtk_widget_show(rec->window);
    windows_.emplace(spec.label, std::move(rec));
    return {};
  }

  // The engine opens connections and looks names up ahead of what a page
  // loads: for <link rel=preconnect> and dns-prefetch hints, and for the
  // address of every link a page follows, before the window's own policy
  // decision refuses it. Neither the page policy nor that decision covers
  // them, so a confined window makes none.
  static void open_no_connections_ahead(WebKitSettings* settings) {
    static constexpr std::string_view kAhead[] = {"LinkPreconnect", "LinkPreconnectEarlyHints", "LinkDNSPrefetch",
                                                  "LinkPrefetch"};
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
      WebKitFeature* feature = webkit_feature_list_get(features, i);
      const std::string_view id = webkit_feature_get_identifier(feature);
      if (std::ranges::find(kAhead, id) != std::end(kAhead)) webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    webkit_feature_list_unref(features);
  }

  std::expected<void, std::string> create_window(const WindowSpec& spec) override {
    return call_ui<std::expected<void, std::string>>([this, spec] { return create_window_ui(spec); },
                                                     std::unexpected(std::string("the desktop has ended")));
  }

  bool has_window(const std::string& label) override {
    return call_ui<bool>([this, label] { return windows_.contains(label); }, false);
  }

  std::vector<std::string> window_labels() override {
    return call_ui<std::vector<std::string>>(
        [this] {
          std::vector<std::string> out;
          for (const auto& [label, rec] : windows_) out.push_back(label);
          return out;
        },
        {});
  }

  std::expected<void, std::string> show_window(const std::string& label) override {
    return with_window(label, [](WindowRec& w) -> std::expected<void, std::string> {
      gtk_widget_show(w.window);
      return {};
    });
  }

  std::expected<void, std::string> hide_window(const std::string& label) override {
    return with_window(label, [](WindowRec& w) -> std::expected<void, std::string> {
      gtk_widget_hide(w.window);
      return {};
    });
  }

  std::expected<void, std::string> focus_window(const std::string& label) override {
    return with_window(label, [](WindowRec& w) -> std::expected<void, std::string> {
      gtk_window_present(GTK_WINDOW(w.window));
      return {};
    });
  }

  std::expected<void, std::string> unminimize_window(const std::string& label) override {
    return with_window(label, [](WindowRec& w) -> std::expected<void, std::string> {
      gtk_window_deiconify(GTK_WINDOW(w.window));
      return {};
    });
  }

  std::expected<void, std::string> close_window(const std::string& label) override {
    return with_window(label, [](WindowRec& w) -> std::expected<void, std::string> {
      gtk_window_close(GTK_WINDOW(w.window));
      return {};
    });
  }

  std::expected<bool, std::string> window_visible(const std::string& label) override {
    return call_ui<std::expected<bool, std::string>>(
        [this, label]() -> std::expected<bool, std::string> {
          auto it = windows_.find(label);
          if (it == windows_.end()) return std::unexpected(missing_window(label));
          return static_cast<bool>(gtk_widget_get_visible(it->second->window));
        },
        std::unexpected(std::string("the desktop has ended")));
  }

  std::expected<WindowSize, std::string> window_inner_size(const std::string& label) override {
    return call_ui<std::expected<WindowSize, std::string>>(
        [this, label]() -> std::expected<WindowSize, std::string> {
          auto it = windows_.find(label);
          if (it == windows_.end()) return std::unexpected(missing_window(label));
          int w = 0, h = 0;
          gtk_window_get_size(GTK_WINDOW(it->second->window), &w, &h);
          int scale = gtk_widget_get_scale_factor(it->second->window);
          return WindowSize{static_cast<std::uint32_t>(w * scale), static_cast<std::uint32_t>(h * scale)};
        },
        std::unexpected(std::string("the desktop has ended")));
  }

  std::expected<WindowPosition, std::string> window_outer_position(const std::string& label) override {
    return call_ui<std::expected<WindowPosition, std::string>>(
        [this, label]() -> std::expected<WindowPosition, std::string> {
          auto it = windows_.find(label);
          if (it == windows_.end()) return std::unexpected(missing_window(label));
          int x = 0, y = 0;
          gtk_window_get_position(GTK_WINDOW(it->second->window), &x, &y);
          return WindowPosition{x, y};
        },
        std::unexpected(std::string("the desktop has ended")));
  }

  std::expected<void, std::string> eval_script(const std::string& label, const std::string& script) override {
    return with_window(label, [script](WindowRec& w) -> std::expected<void, std::string> {
      webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
      return {};
    });
  }

  struct AsyncWait {
    std::promise<std::expected<std::string, std::string>> promise;
  };

  std::expected<std::string, std::string> eval_async(const std::string& label, const std::string& body,
                                                     unsigned timeout_ms) override {
    if (on_ui_thread()) return std::unexpected(std::string("eval_async cannot wait on the UI thread"));
    auto wait = std::make_shared<AsyncWait>();
    auto future = wait->promise.get_future();
    auto started = with_window(label, [wait, body](WindowRec& w) -> std::expected<void, std::string> {
      auto* holder = new std::shared_ptr<AsyncWait>(wait);
      webkit_web_view_call_async_javascript_function(
          w.view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<AsyncWait>> holder(static_cast<std::shared_ptr<AsyncWait>*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
              (*holder)->promise.set_value(std::unexpected(std::string(error ? error->message : "script failed")));
              if (error) g_error_free(error);
              return;
            }
            std::string text;
            if (jsc_value_is_string(value)) {
              char* s = jsc_value_to_string(value);
              text = s ? s : "";
              g_free(s);
            } else {
              char* s = jsc_value_to_json(value, 0);
              text = s ? s : "null";
              g_free(s);
            }
            g_object_unref(value);
            (*holder)->promise.set_value(std::move(text));
          },
          holder);
      return {};
    });
    if (!started) return std::unexpected(started.error());
    if (future.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready) {
      return std::unexpected(std::string("the page did not answer in time"));
    }
    return future.get();
  }

  std::expected<void, std::string> snapshot_window(const std::string& label, const std::string& png_path) override {
    if (on_ui_thread()) return std::unexpected(std::string("snapshot_window cannot wait on the UI thread"));
    auto promise = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto future = promise->get_future();
    struct Job {
      std::shared_ptr<std::promise<std::expected<void, std::string>>> promise;
      std::string path;
    };
    auto started = with_window(label, [promise, png_path](WindowRec& w) -> std::expected<void, std::string> {
      webkit_web_view_get_snapshot(
          w.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Job> job(static_cast<Job*>(data));
            GError* error = nullptr;
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!surface) {
              job->promise->set_value(std::unexpected(std::string(error ? error->message : "no picture")));
              if (error) g_error_free(error);
              return;
            }
            cairo_status_t status = cairo_surface_write_to_png(surface, job->path.c_str());
            cairo_surface_destroy(surface);
            if (status != CAIRO_STATUS_SUCCESS) {
              job->promise->set_value(std::unexpected(std::string(cairo_status_to_string(status))));
            } else {
              job->promise->set_value({});
            }
          },
          new Job{promise, png_path});
      return {};
    });
    if (!started) return started;
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      return std::unexpected(std::string("no picture in time"));
    }
    return future.get();
  }

  // ---------------------------------------------------------------- events and channels

  void emit_event(const std::string& name, const json& payload) override {
    post_ui([this, script = bridge_event_script(name, payload)] {
      for (auto& [label, rec] : windows_) {
        if (!rec->spec.host_bridge || !on_frontend(webkit_web_view_get_uri(rec->view))) continue;
        webkit_web_view_evaluate_javascript(rec->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
      }
    });
  }

  // A paced message this small (a keystroke's echo) goes inside its script,
  // which saves the fetch's round trip; larger ones wait for the page's fetch.
  static constexpr std::size_t kInlinePacedBytes = 1024;

  Channel::Sink channel_sink(const std::string& label) {
    return [this, label](std::uint64_t id, const ChannelMessage& message) {
      if (message.receipt && message.bytes.size() > kInlinePacedBytes) {
        post_ui([this, label, id, bytes = message.bytes, receipt = message.receipt]() mutable {
          send_paced(label, id, std::move(bytes), std::move(receipt));
        });
        return;
      }
      post_ui([this, label, script = bridge_channel_script(id, message), receipt = message.receipt] {
        auto it = windows_.find(label);
        if (it == windows_.end() || !on_frontend(webkit_web_view_get_uri(it->second->view))) return;
        if (!receipt) {
          webkit_web_view_evaluate_javascript(it->second->view, script.c_str(), static_cast<gssize>(script.size()),
                                              nullptr, nullptr, nullptr, nullptr, nullptr);
          return;
        }
        call_then(it->second->view, "return " + script, [receipt] {});
      });
    };
  }

  // Runs `body` as an async function in the page; `done` runs (and is let go)
  // once its promise has settled or the page went away.
  static void call_then(WebKitWebView* view, const std::string& body, std::function<void()> done) {
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void()>> held(static_cast<std::function<void()>*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value) g_object_unref(value);
          if (error) g_error_free(error);
          (*held)();
        },
        new std::function<void()>(std::move(done)));
  }

  // A paced message (a terminal's output), on the UI thread. Its bytes wait
  // here until the page fetches them (serve_pull), and its receipt is kept
  // until the page's handler is done with them (the promise of the pull
  // script has settled), which is what holds the sender back while the page
  // is behind. The bytes never become script text or script values in this
  // process: a flood's bytes inside scripts of their own are compiled anew
  // each time, and as a function's arguments they grew this process's memory.
  void send_paced(const std::string& label, std::uint64_t id, std::string bytes,
                  std::shared_ptr<const void> receipt) {
    auto it = windows_.find(label);
    if (it == windows_.end() || !on_frontend(webkit_web_view_get_uri(it->second->view))) return;
    const std::uint64_t seq = next_pull_++;
    pulls_.emplace(seq, PendingPull{label, id, std::move(bytes), false});
    // Not fetched by the time the script settles, never: the page went away
    // or has no such channel.
    call_then(it->second->view, bridge_channel_pull_script(id), [this, seq, receipt] { pulls_.erase(seq); });
  }

  // The page's fetch of a channel's next paced message, oldest first.
  void serve_pull(const SchemeRequest& request, std::uint64_t id, const SchemeResponder& responder) {
    for (auto& [seq, pull] : pulls_) {
      if (pull.taken || pull.label != request.label || pull.channel != id) continue;
      pull.taken = true;
      SchemeResponse r;
      r.content_type = "application/octet-stream";
      r.headers.emplace_back("Cache-Control", "no-store");
      r.body = std::move(pull.bytes);
      responder.respond(std::move(r));
      return;
    }
    responder.respond(text_response(404, "nothing waits on this channel"));
  }

  // A page's command, on the UI thread.
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* rec = static_cast<WindowRec*>(data);
    GtkDesktop* self = rec->owner;
    std::string text;
    if (jsc_value_is_string(value)) {
      char* s = jsc_value_to_string(value);
      text = s ? s : "";
      g_free(s);
    }
    JSCContext* context = jsc_value_get_context(value);
    g_object_ref(context);
    webkit_script_message_reply_ref(reply);
    auto answer = [self, reply, context](const std::string& reply_text) {
      self->post_ui([reply, context, reply_text] {
        JSCValue* v = jsc_value_new_string(context, reply_text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      });
    };
    // A page that is not the embedded front end (the window navigated away, or
    // an outside frame found the handler) gets nothing.
    if (!on_frontend(webkit_web_view_get_uri(rec->view))) {
      answer(bridge_reply_text(false, json(std::string(kBridgeForbiddenText))));
      return TRUE;
    }
    self->deliver_page_message(rec->spec.label, text, answer, self->channel_sink(rec->spec.label));
    return TRUE;
  }

  // ---------------------------------------------------------------- file drags

  static DragPosition drag_position(WindowRec* rec, int x, int y) {
    return physical_drag_position(x, y, gtk_widget_get_scale_factor(GTK_WIDGET(rec->view)));
  }

  static bool offers_uri_list(GdkDragContext* context) {
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
      if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
    }
    return false;
  }

  // Hands the events to the window's page, only while it is the application's own.
  static void deliver_drag_events(WindowRec* rec, const std::vector<DragDropEvent>& events) {
    if (events.empty() || !on_frontend(webkit_web_view_get_uri(rec->view))) return;
    for (const auto& event : events) {
      const std::string script = bridge_drag_drop_script(event);
      webkit_web_view_evaluate_javascript(rec->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  }

  static void settle_leave_later(WindowRec* rec) {
    if (rec->drag.leave_source) return;
    // An idle runs after the whole dispatch of the toolkit's event, so a drop
    // that follows its leave in the same dispatch comes first.
    rec->drag.leave_source = g_idle_add(
        [](gpointer data) -> gboolean {
          auto* rec = static_cast<WindowRec*>(data);
          rec->drag.leave_source = 0;
          DragStep step = rec->drag.tracker.leave_settled();
          deliver_drag_events(rec, step.events);
          if (rec->drag.tracker.idle()) rec->drag.follow(nullptr);
          return G_SOURCE_REMOVE;
        },
        rec);
  }

  static GdkDragAction copy_action(GdkDragContext* context) {
    if (gdk_drag_context_get_actions(context) & GDK_ACTION_COPY) return GDK_ACTION_COPY;
    return gdk_drag_context_get_suggested_action(context);
  }

  // Carries out what the tracker decided; the return value is the signal's
  // (TRUE keeps it from the web view).
  static gboolean apply_drag_step(WindowRec* rec, GtkWidget* widget, GdkDragContext* context, const DragStep& step,
                                  guint time) {
    ViewDrag& drag = rec->drag;
    deliver_drag_events(rec, step.events);
    if (step.settle_later) settle_leave_later(rec);
    switch (step.verdict) {
      case DragVerdict::Pass:
        return FALSE;
      case DragVerdict::RequestData:
        if (drag.requested != context) {
          if (drag.requested) g_object_unref(drag.requested);
          drag.requested = context;
          g_object_ref(context);
          drag.requests = 0;
        }
        ++drag.requests;
        gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
        return TRUE;
      case DragVerdict::Wait:
        return TRUE;
      case DragVerdict::Accept:
        gdk_drag_status(context, copy_action(context), time);
        return TRUE;
      case DragVerdict::Replay: {
        // No files in it: the web view takes the drag from the held motion on.
        // The signal again, since the view's own handlers are connected to it
        // (ours passes it on now).
        gboolean handled = FALSE;
        g_signal_emit_by_name(widget, "drag-motion", context, drag.x, drag.y, drag.time, &handled);
        return TRUE;
      }
      case DragVerdict::DropDone:
      case DragVerdict::DropFailed:
        gtk_drag_finish(context, step.verdict == DragVerdict::DropDone, FALSE, time);
        if (drag.leave_source) {
          g_source_remove(drag.leave_source);
          drag.leave_source = 0;
        }
        drag.follow(nullptr);
        return TRUE;
    }
    return FALSE;
  }

  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                 gpointer data) {
    auto* rec = static_cast<WindowRec*>(data);
    ViewDrag& drag = rec->drag;
    if (drag.context != context) {
      deliver_drag_events(rec, drag.tracker.reset());
      drag.follow(context);
    }
    drag.x = x;
    drag.y = y;
    drag.time = time;
    const bool candidate = on_frontend(webkit_web_view_get_uri(rec->view)) && offers_uri_list(context);
    return apply_drag_step(rec, widget, context, drag.tracker.motion(drag_position(rec, x, y), candidate), time);
  }

  static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint time, gpointer data) {
    auto* rec = static_cast<WindowRec*>(data);
    if (rec->drag.context != context) return;
    if (apply_drag_step(rec, widget, context, rec->drag.tracker.leave(), time)) {
      g_signal_stop_emission_by_name(widget, "drag-leave");
    }
  }

  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                               gpointer data) {
    auto* rec = static_cast<WindowRec*>(data);
    if (rec->drag.context != context) return FALSE;
    return apply_drag_step(rec, widget, context, rec->drag.tracker.drop(drag_position(rec, x, y)), time);
  }

  static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                    GtkSelectionData* selection, guint, guint time, gpointer data) {
    auto* rec = static_cast<WindowRec*>(data);
    ViewDrag& drag = rec->drag;
    // Only the answers to our own requests; the web view asks for data of its own.
    if (drag.requested != context || drag.requests == 0) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    if (--drag.requests == 0) {
      g_object_unref(drag.requested);
      drag.requested = nullptr;
    }
    if (drag.context != context) return;  // a drag already given up
    std::string_view text;
    if (const guchar* bytes = gtk_selection_data_get_data(selection); bytes) {
      const gint length = gtk_selection_data_get_length(selection);
      if (length > 0) text = std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    }
    apply_drag_step(rec, widget, context, drag.tracker.data(text), time);
  }

  // Every navigation of the page, of any frame, redirects included (the engine
  // asks again for each step of one), and every new window it asks for.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    auto* rec = static_cast<WindowRec*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    const NavigationKind kind =
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? NavigationKind::NewWindow
        : webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED
            ? NavigationKind::LinkClicked
            : NavigationKind::Other;
    const NavigationTrigger trigger = webkit_navigation_action_is_user_gesture(action)
                                          ? NavigationTrigger::UserGesture
                                          : NavigationTrigger::ScriptOnly;
    const NavigationVerdict verdict = decide_navigation(rec->spec, target, kind, trigger);
    if (verdict == NavigationVerdict::Follow) return FALSE;
    // Links out open in the system's browser, mail or phone program.
    if (verdict == NavigationVerdict::OpenOutside) (void)open_with_system(target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // Start-up leaves this process's heap full of freed blocks (the front end's
  // files unpacked for the engine, the first replies' JSON, the tray's
  // pictures) that the allocator keeps in its arenas. A little after the
  // page has loaded they go back to the system, once per load.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    static bool pending = false;  // UI thread only
    if (event != WEBKIT_LOAD_FINISHED || pending) return;
    pending = true;
    g_timeout_add_seconds(kTrimAfterLoadSeconds, [](gpointer) -> gboolean {
      pending = false;
      ::malloc_trim(0);
      return G_SOURCE_REMOVE;
    }, nullptr);
  }

  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* rec = static_cast<WindowRec*>(data);
    WindowEvent event{WindowEventKind::CloseRequested, rec->spec.label, false};
    if (rec->owner->window_listener_) rec->owner->window_listener_(event);
    return event.prevent_close ? TRUE : FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* rec = static_cast<WindowRec*>(data);
    GtkDesktop* self = rec->owner;
    const std::string label = rec->spec.label;
    if (rec->ucm) {
      g_signal_handlers_disconnect_by_data(rec->ucm, rec);
      g_object_unref(rec->ucm);
      rec->ucm = nullptr;
    }
    // The view outlives its record by a moment while the window comes down.
    g_signal_handlers_disconnect_by_data(rec->view, rec);
    self->windows_.erase(label);
    WindowEvent event{WindowEventKind::Destroyed, label, false};
    if (self->window_listener_) self->window_listener_(event);
  }

  // ---------------------------------------------------------------- schemes

  void on_scheme_request(const std::string& scheme, WebKitURISchemeRequest* request) {
    SchemeRequest copy;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    copy.url = uri ? uri : "";
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    copy.method = method ? method : "GET";
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
      soup_message_headers_foreach(
          headers,
          [](const char* name, const char* value, gpointer data) {
            static_cast<HeaderList*>(data)->emplace_back(name, value);
          },
          &copy.headers);
    }
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
      char buffer[16384];
      gsize read = 0;
      while (g_input_stream_read_all(body, buffer, sizeof buffer, &read, nullptr, nullptr) && read > 0) {
        copy.body.append(buffer, read);
        if (read < sizeof buffer) break;
      }
      g_object_unref(body);
    }
    bool from_frontend = false;
    if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
      for (const auto& [label, rec] : windows_) {
        if (rec->view != view) continue;
        copy.label = label;
        from_frontend = rec->spec.host_bridge && on_frontend(webkit_web_view_get_uri(view));
      }
      // The page the view shows now, whichever of its frames or workers asked.
      const char* page = webkit_web_view_get_uri(view);
      copy.page_url = page ? page : "";
    }

    g_object_ref(request);
    SchemeResponder responder([this, request](SchemeResponse response) {
      post_ui([request, response = std::move(response)] {
        finish_scheme_request(request, response);
        g_object_unref(request);
      });
    });

    if (scheme == kFrontendScheme) {
      const char* path = webkit_uri_scheme_request_get_path(request);
      if (auto channel = parse_pull_channel(path ? path : ""); channel) {
        if (!from_frontend) {
          responder.respond(text_response(403, "forbidden"));
          return;
        }
        serve_pull(copy, *channel, responder);
        return;
      }
      spawn_detached_thread("kavio-frontend", [this, path = std::string(path ? path : "/"), responder] {
        serve_frontend(path, responder);
      });
    } else if (scheme == kAssetScheme) {
      // Local files are for the application's own pages only, never for an
      // outside page that happens to know the scheme.
      if (!from_frontend) {
        responder.respond(text_response(403, "forbidden"));
        return;
      }
      spawn_detached_thread("kavio-asset", [this, url = copy.url, responder] { serve_asset_file(url, responder); });
    } else if (auto it = schemes_.find(scheme); it != schemes_.end()) {
      it->second(std::move(copy), responder);
    } else {
      responder.respond(text_response(404, "unknown scheme"));
    }
  }

  static void finish_scheme_request(WebKitURISchemeRequest* request, const SchemeResponse& response) {
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
    webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // fetch() reads the type from the headers, not from the response's own field.
    soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
    for (const auto& [name, value] : response.headers) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(reply, headers);
    webkit_uri_scheme_request_finish_with_response(request, reply);
    g_object_unref(reply);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  void serve_frontend(const std::string& path, const SchemeResponder& responder) {
    std::optional<AssetFile> file;
    if (config_.assets) file = config_.assets(path);
    if (!file) {
      responder.respond(text_response(404, "not found: " + path));
      return;
    }
    SchemeResponse r;
    r.content_type = file->mime;
    r.body = std::move(file->body);
    responder.respond(std::move(r));
  }

  // asset://localhost/<percent-encoded absolute path>, only inside the scope.
  void serve_asset_file(const std::string& url, const SchemeResponder& responder) {
    constexpr std::string_view kPrefix = "asset://localhost/";
    if (!url.starts_with(kPrefix)) {
      responder.respond(text_response(400, "bad address"));
      return;
    }
    std::string raw = percent_decode(std::string_view(url).substr(kPrefix.size()));
    if (auto q = raw.find_first_of("?#"); q != std::string::npos) raw.resize(q);
    std::error_code ec;
    fs::path path = fs::weakly_canonical(fs::path(raw), ec);
    if (ec || !path.is_absolute()) {
      responder.respond(text_response(403, "forbidden"));
      return;
    }
    bool allowed = false;
    {
      std::lock_guard lock(scope_mutex_);
      for (const auto& pattern : scope_) {
        if (asset_scope_matches(pattern, path.string())) allowed = true;
      }
    }
    if (!allowed) {
      responder.respond(text_response(403, "forbidden"));
      return;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      responder.respond(text_response(404, "not found"));
      return;
    }
    SchemeResponse r;
    r.content_type = mime_type_for_path(path.string());
    r.headers.emplace_back("Access-Control-Allow-Origin", std::string(kFrontendOrigin));
    r.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    responder.respond(std::move(r));
  }

  void allow_asset_path(const std::string& pattern) override {
    std::lock_guard lock(scope_mutex_);
    scope_.push_back(pattern);
  }

  // ---------------------------------------------------------------- tray

  static GdkPixbuf* icon_pixbuf(const RgbaImage& image) {
    if (image.width == 0 || image.height == 0 || image.pixels.size() < image.width * image.height * 4) return nullptr;
    auto* copy = static_cast<guchar*>(g_memdup2(image.pixels.data(), image.pixels.size()));
    return gdk_pixbuf_new_from_data(
        copy, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width), static_cast<int>(image.height),
        static_cast<int>(image.width * 4), [](guchar* pixels, gpointer) { g_free(pixels); }, nullptr);
  }

  GtkWidget* build_menu(const Menu& menu) {
    GtkWidget* shell = gtk_menu_new();
    for (const auto& item : menu) {
      GtkWidget* widget = nullptr;
      switch (item.kind) {
        case MenuItemKind::Separator:
          widget = gtk_separator_menu_item_new();
          break;
        case MenuItemKind::Check:
          widget = gtk_check_menu_item_new_with_label(item.text.c_str());
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
          break;
        case MenuItemKind::Item:
          widget = gtk_menu_item_new_with_label(item.text.c_str());
          break;
      }
      gtk_widget_set_sensitive(widget, item.enabled);
      if (item.kind != MenuItemKind::Separator) {
        g_object_set_data_full(G_OBJECT(widget), "kavio-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* w, gpointer data) {
                           auto* self = static_cast<GtkDesktop*>(data);
                           const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "kavio-id"));
                           if (id && self->menu_handler_) self->menu_handler_(id);
                         }),
                         this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(shell), widget);
    }
    gtk_widget_show_all(shell);
    return shell;
  }

  std::expected<void, std::string> create_tray(const TraySpec& spec) override {
    return call_ui<std::expected<void, std::string>>(
        [this, spec]() -> std::expected<void, std::string> {
          if (trays_.contains(spec.id)) return std::unexpected(fmt::format("tray icon `{}` already exists", spec.id));
          // The indicator shows a picture file in a folder of this process's
          // own, named by its absolute path; folders that killed processes
          // left behind go first. (An icon by name in an extra theme folder
          // is not used: the indicator's fallback for desktops without a
          // tray host then reads past the end of the theme's folder list.)
          const std::filesystem::path runtime_dir = g_get_user_runtime_dir();
          (void)remove_folders_of_ended_processes(runtime_dir, kTrayFolderPrefix);
          tray_icon_folder_ = runtime_dir / fmt::format("{}{}", kTrayFolderPrefix, ::getpid());
          const std::string dir = tray_icon_folder_.string();
          g_mkdir_with_parents(dir.c_str(), 0700);
          std::string icon = spec.id + "-icon";
          if (GdkPixbuf* pixbuf = icon_pixbuf(spec.icon)) {
            const std::string file = (tray_icon_folder_ / (icon + ".png")).string();
            if (gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr)) icon = file;
            g_object_unref(pixbuf);
          }
          TrayRec rec;
          rec.id = spec.id;
          rec.indicator = app_indicator_new(spec.id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
          if (!rec.indicator) return std::unexpected(std::string("cannot create the tray icon"));
          app_indicator_set_title(rec.indicator, spec.tooltip.c_str());
          rec.menu = build_menu(spec.menu);
          app_indicator_set_menu(rec.indicator, GTK_MENU(rec.menu));
          app_indicator_set_status(rec.indicator, APP_INDICATOR_STATUS_ACTIVE);
          trays_.emplace(spec.id, rec);
          return {};
        },
        std::unexpected(std::string("the desktop has ended")));
  }

  // At the end of the loop: the icons are no longer shown.
  void remove_tray_icon_folder() {
    if (tray_icon_folder_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(tray_icon_folder_, ec);
    tray_icon_folder_.clear();
  }

  bool has_tray(const std::string& id) override {
    return call_ui<bool>([this, id] { return trays_.contains(id); }, false);
  }

  std::expected<void, std::string> set_tray_menu(const std::string& id, const Menu& menu) override {
    return call_ui<std::expected<void, std::string>>(
        [this, id, menu]() -> std::expected<void, std::string> {
          auto it = trays_.find(id);
          if (it == trays_.end()) return std::unexpected(fmt::format("tray icon not found: {}", id));
          it->second.menu = build_menu(menu);
          app_indicator_set_menu(it->second.indicator, GTK_MENU(it->second.menu));
          return {};
        },
        std::unexpected(std::string("the desktop has ended")));
  }

  std::expected<void, std::string> set_tray_tooltip(const std::string& id, const std::string& tooltip) override {
    return call_ui<std::expected<void, std::string>>(
        [this, id, tooltip]() -> std::expected<void, std::string> {
          auto it = trays_.find(id);
          if (it == trays_.end()) return std::unexpected(fmt::format("tray icon not found: {}", id));
          app_indicator_set_title(it->second.indicator, tooltip.c_str());
          return {};
        },
        std::unexpected(std::string("the desktop has ended")));
  }

  // ---------------------------------------------------------------- plugin commands

  GtkWindow* parent_of(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : GTK_WINDOW(it->second->window);
  }

  std::expected<json, std::string> message_dialog(const std::string& label, const json& args) {
    const std::string message = args.value("message", std::string());
    const std::string title = args.value("title", std::string());
    const std::string kind = args.value("kind", std::string("info"));
    std::string buttons = "Ok";
    if (auto b = args.find("buttons"); b != args.end() && b->is_string()) buttons = b->get<std::string>();
    return call_ui<std::expected<json, std::string>>(
        [this, label, message, title, kind, buttons]() -> std::expected<json, std::string> {
          GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                                : kind == "warning" ? GTK_MESSAGE_WARNING
                                                    : GTK_MESSAGE_INFO;
          if (buttons != "Ok") type = GTK_MESSAGE_QUESTION;
          GtkButtonsType gtk_buttons = buttons == "YesNo"      ? GTK_BUTTONS_YES_NO
                                       : buttons == "OkCancel" ? GTK_BUTTONS_OK_CANCEL
                                                               : GTK_BUTTONS_OK;
          GtkWidget* dialog = gtk_message_dialog_new(parent_of(label), GTK_DIALOG_MODAL, type, gtk_buttons, "%s",
                                                     message.c_str());
          if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
          int response = gtk_dialog_run(GTK_DIALOG(dialog));
          gtk_widget_destroy(dialog);
          return json(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
        },
        std::unexpected(std::string("the desktop has ended")));
  }

  std::expected<json, std::string> file_dialog(const std::string& label, const json& args, bool save) {
    json options = args.contains("options") && args["options"].is_object() ? args["options"] : json::object();
    return call_ui<std::expected<json, std::string>>(
        [this, label, options, save]() -> std::expected<json, std::string> {
          const bool directory = options.value("directory", false);
          const bool multiple = options.value("multiple", false);
          GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
          const std::string title = options.value("title", std::string());
          GtkWidget* dialog = gtk_file_chooser_dialog_new(title.empty() ? nullptr : title.c_str(), parent_of(label),
                                                          action, "取消", GTK_RESPONSE_CANCEL,
                                                          save ? "保存" : "打开", GTK_RESPONSE_ACCEPT, nullptr);
          GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
          gtk_file_chooser_set_select_multiple(chooser, multiple && !save);
          if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
          if (auto d = options.find("defaultPath"); d != options.end() && d->is_string()) {
            fs::path p = d->get<std::string>();
            std::error_code ec;
            if (fs::is_directory(p, ec)) {
              gtk_file_chooser_set_current_folder(chooser, p.c_str());
            } else if (save) {
              if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
              gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
            } else {
              gtk_file_chooser_set_filename(chooser, p.c_str());
            }
          }
          if (auto filters = options.find("filters"); filters != options.end() && filters->is_array()) {
            for (const auto& f : *filters) {
              GtkFileFilter* filter = gtk_file_filter_new();
              gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
              if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array()) {
                for (const auto& e : *exts) {
                  if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
                }
              }
              gtk_file_chooser_add_filter(chooser, filter);
            }
          }
          json result;
          if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
            if (multiple && !save) {
              result = json::array();
              GSList* files = gtk_file_chooser_get_filenames(chooser);
              for (GSList* f = files; f; f = f->next) {
                result.push_back(static_cast<char*>(f->data));
                g_free(f->data);
              }
              g_slist_free(files);
            } else if (char* file = gtk_file_chooser_get_filename(chooser)) {
              result = file;
              g_free(file);
            }
          }
          gtk_widget_destroy(dialog);
          return result;
        },
        std::unexpected(std::string("the desktop has ended")));
  }

  std::expected<json, std::string> run_plugin_command(const std::string& label, const std::string& name,
                                                      const json& args) override {
    const std::string target = args.value("label", label);
    auto ok = [](const std::expected<void, std::string>& r) -> std::expected<json, std::string> {
      if (!r) return std::unexpected(r.error());
      return json();
    };
    if (name == "plugin:app|version") return json(config_.version);
    if (name == "plugin:app|name") return json(config_.product_name);
    if (name == "plugin:app|identifier") return json(config_.identifier);
    if (name == "plugin:app|framework_version") {
      return json(fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                              webkit_get_micro_version()));
    }
    if (name == "plugin:app|supports_multiple_windows") return json(true);
    if (name == "plugin:app|register_listener" || name == "plugin:app|remove_listener") return json();
    if (name == "plugin:event|emit" || name == "plugin:event|emit_to") {
      emit_event(args.value("event", std::string()), args.contains("payload") ? args["payload"] : json());
      return json();
    }
    if (name == "plugin:event|listen" || name == "plugin:event|unlisten") return json();
    if (name == "plugin:opener|open_url" || name == "plugin:shell|open") {
      std::string url = args.value("url", args.value("path", std::string()));
      if (!is_external_address(url)) return std::unexpected(fmt::format("Not allowed to open url {}", url));
      return ok(open_with_system(url));
    }
    if (name == "plugin:opener|reveal_item_in_dir") {
      std::string path = args.value("path", std::string());
      if (path.empty() && args.contains("paths") && args["paths"].is_array() && !args["paths"].empty() &&
          args["paths"][0].is_string()) {
        path = args["paths"][0].get<std::string>();
      }
      if (path.empty()) return std::unexpected(std::string("missing path"));
      return ok(open_with_system(fs::path(path).parent_path().string()));
    }
    if (name == "plugin:dialog|message") return message_dialog(label, args);
    if (name == "plugin:dialog|open") return file_dialog(label, args, false);
    if (name == "plugin:dialog|save") return file_dialog(label, args, true);
    if (name == "plugin:window|show") return ok(show_window(target));
    if (name == "plugin:window|hide") return ok(hide_window(target));
    if (name == "plugin:window|close") return ok(close_window(target));
    if (name == "plugin:window|set_focus") return ok(focus_window(target));
    if (name == "plugin:window|is_visible") {
      auto v = window_visible(target);
      if (!v) return std::unexpected(v.error());
      return json(*v);
    }
    if (name == "plugin:window|inner_size") {
      auto s = window_inner_size(target);
      if (!s) return std::unexpected(s.error());
      return json{{"width", s->width}, {"height", s->height}};
    }
    if (name == "plugin:window|outer_position") {
      auto p = window_outer_position(target);
      if (!p) return std::unexpected(p.error());
      return json{{"x", p->x}, {"y", p->y}};
    }
    if (name == "plugin:window|title") {
      return call_ui<std::expected<json, std::string>>(
          [this, target]() -> std::expected<json, std::string> {
            auto it = windows_.find(target);
            if (it == windows_.end()) return std::unexpected(missing_window(target));
            const char* t = gtk_window_get_title(GTK_WINDOW(it->second->window));
            return json(t ? t : "");
          },
          std::unexpected(std::string("the desktop has ended")));
    }
    if (name == "plugin:window|start_dragging") {
      // The page's drag region: the window manager moves the window while the
      // button the page saw pressed stays down, from where the pointer is now.
      return call_ui<std::expected<json, std::string>>(
          [this, target]() -> std::expected<json, std::string> {
            auto it = windows_.find(target);
            if (it == windows_.end()) return std::unexpected(missing_window(target));
            GtkWidget* window = it->second->window;
            GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            if (!pointer) return std::unexpected(std::string("no pointer to drag the window with"));
            gint x = 0;
            gint y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            gtk_window_begin_move_drag(GTK_WINDOW(window), GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
            return json();
          },
          std::unexpected(std::string("the desktop has ended")));
    }
    return std::unexpected(fmt::format("{} is not available on this platform", name));
  }

 private:
  std::atomic<std::thread::id> ui_thread_{};
  std::atomic<bool> running_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<int> exit_code_{0};
  bool quitting_ = false;  // UI thread only
  static constexpr guint kTrimAfterLoadSeconds = 2;

  DesktopConfig config_;
  // The variables keep_gl_out_of_this_process() changed, with the values they had.
  std::vector<std::pair<std::string, std::optional<std::string>>> held_env_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, WebKitWebContext*> own_contexts_;
  // UI thread only. The paced messages waiting for their page's fetch
  // outlive the windows (whose ending settles the last pulls).
  struct PendingPull {
    std::string label;
    std::uint64_t channel = 0;
    std::string bytes;
    bool taken = false;
  };
  std::map<std::uint64_t, PendingPull> pulls_;
  std::uint64_t next_pull_ = 1;
  std::map<std::string, std::unique_ptr<WindowRec>> windows_;
  std::map<std::string, TrayRec> trays_;
  std::filesystem::path tray_icon_folder_;  // where the tray icons' pictures are

  std::mutex scope_mutex_;
  std::vector<std::string> scope_;
};

}  // namespace

}  // namespace kavio

// The module's one entry point, looked up by name when the desktop starts.
extern "C" __attribute__((visibility("default"))) void kavio_make_gtk_desktop(
    std::shared_ptr<kavio::Desktop>* out) {
  *out = std::make_shared<kavio::GtkDesktop>();
}
