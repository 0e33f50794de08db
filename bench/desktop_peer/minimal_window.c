/* The peer of the desktop benchmarks: the least a WebKitGTK window needs to
 * show the same front end. One window of 1120x720 with the engine's default
 * settings, the built front end served from a folder under the same scheme and
 * host kavio-mini uses, and nothing else (no tray, no host bridge, no other
 * windows). Once the page has painted, the time of its first contentful paint
 * (milliseconds since the epoch, the engine's own paint timing) is written to
 * <probe file>; the window then stays open until the process is ended.
 *
 * Usage: minimal_window <front-end folder> <probe file> [--lean]
 *   --lean: the two engine settings kavio-mini makes (the document-viewer cache
 *   model, no hardware-accelerated compositing), to show the engine's own
 *   floor for the page with them.
 * Built by bench/desktop_startup.sh with the compiler and pkg-config. */
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char *dist;
static const char *probe_path;

static const char *mime_of(const char *path) {
  static const struct { const char *ext, *mime; } types[] = {
      {".html", "text/html"}, {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},   {".svg", "image/svg+xml"},  {".png", "image/png"},
      {".json", "application/json"}, {".woff2", "font/woff2"}, {".wasm", "application/wasm"},
  };
  const char *dot = strrchr(path, '.');
  for (size_t i = 0; dot && i < sizeof types / sizeof types[0]; ++i)
    if (strcmp(dot, types[i].ext) == 0) return types[i].mime;
  return "application/octet-stream";
}

static void serve(WebKitURISchemeRequest *request, gpointer data) {
  (void)data;
  const char *path = webkit_uri_scheme_request_get_path(request);
  if (!path || !*path || strcmp(path, "/") == 0) path = "/index.html";
  if (strstr(path, "..")) {
    GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  char *file = g_build_filename(dist, path, NULL);
  gchar *bytes = NULL;
  gsize size = 0;
  GError *error = NULL;
  if (!g_file_get_contents(file, &bytes, &size, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  } else {
    GInputStream *stream = g_memory_input_stream_new_from_data(bytes, (gssize)size, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)size, mime_of(file));
    g_object_unref(stream);
  }
  g_free(file);
}

static gboolean ask_paint(gpointer view);

static void paint_answered(GObject *view, GAsyncResult *result, gpointer data) {
  (void)data;
  JSCValue *value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, NULL);
  if (value && jsc_value_is_number(value)) {
    FILE *out = fopen(probe_path, "w");
    if (out) {
      fprintf(out, "%.0f\n", jsc_value_to_double(value));
      fclose(out);
    }
  } else {
    g_timeout_add(50, ask_paint, view);
  }
  if (value) g_object_unref(value);
}

static gboolean ask_paint(gpointer view) {
  static const char script[] =
      "(() => { const p = performance.getEntriesByName('first-contentful-paint')[0];"
      " return p ? performance.timeOrigin + p.startTime : null; })()";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script, -1, NULL, NULL, NULL, paint_answered, NULL);
  return G_SOURCE_REMOVE;
}

static void loaded(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) ask_paint(view);
}

int main(int argc, char **argv) {
  const int lean = argc == 4 && strcmp(argv[3], "--lean") == 0;
  if (argc != 3 && !lean) {
    fprintf(stderr, "usage: %s <front-end folder> <probe file> [--lean]\n", argv[0]);
    return 2;
  }
  dist = argv[1];
  probe_path = argv[2];
  gtk_init(&argc, &argv);
  WebKitWebContext *context = webkit_web_context_get_default();
  if (lean) webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, "kavio-app", serve, NULL, NULL);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        "kavio-app");
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1120, 720);
  GtkWidget *view = webkit_web_view_new_with_context(context);
  if (lean) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(loaded), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "kavio-app://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
