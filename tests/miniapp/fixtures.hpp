#pragma once
// Mini-app folders and `.kvapp` archives for the tests: a small valid web app
// whose manifest and declaration a test can change member by member, and gzip
// tar archives written with libarchive, hostile entries included.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "platform/process.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/temp_home.hpp"

namespace kavio::miniapp_test {

namespace fs = std::filesystem;
using nlohmann::json;

// The manifest of a small web app with one headless action. Its id is its
// own, and so is its slug: a package may take neither of a built-in app.
inline json sample_manifest(const std::string& id = "org.example.app.sizer", const std::string& slug = "sizer",
                            const std::string& name = "改尺寸", const std::string& version = "0.1.0") {
  return json{
      {"profile", "action-parity/miniapp@0.1"},
      {"app", {{"id", id}, {"slug", slug}, {"name", name}, {"version", version}, {"summary", "把图片缩到指定尺寸"}}},
      {"action_parity", "./action-parity.json"},
      {"package", {{"kind", "web"}, {"web", {{"root", "web"}, {"entry", "index.html"}, {"actions", "actions.mjs"}}}}},
      {"ui",
       {{"icon", "lucide:scaling"},
        {"accent", "#0ea5e9"},
        {"container", "embed"},
        {"home_dock", true},
        {"quick_actions", json::array({{{"action", "app." + slug + ".image.fit"}, {"label", "改尺寸"}}})}}},
      {"permissions", {{"fs", {{"app_data", true}, {"save_dialog", true}, {"open_dialog", true}}}}},
  };
}

inline json sample_parity(const std::string& id = "org.example.app.sizer", const std::string& slug = "sizer",
                          const std::string& version = "0.1.0") {
  return json{
      {"spec_version", "0.5.0"},
      {"application", {{"id", id}, {"name", "改尺寸"}, {"version", version}}},
      {"actions", json::array({{{"id", "app." + slug + ".image.fit"},
                                {"title", "Fit image"},
                                {"description", "Scale an image to fit a box"},
                                {"input_schema",
                                 {{"type", "object"},
                                  {"additionalProperties", false},
                                  {"required", {"image", "max_w", "max_h"}},
                                  {"properties",
                                   {{"image", {{"type", "string"}}},
                                    {"max_w", {{"type", "integer"}, {"minimum", 1}, {"maximum", 8192}}},
                                    {"max_h", {{"type", "integer"}, {"minimum", 1}, {"maximum", 8192}}},
                                    {"allow_upscale", {{"type", "boolean"}}}}}}},
                                {"effects", {{"class", "read"}, {"confirmation", "never"}}},
                                {"execution", {{"headless", true}, {"idempotent", true}, {"timeout_ms", 5000}}}}})},
  };
}

inline void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Writes an app folder; the two documents as given.
inline void write_app(const fs::path& dir, const json& manifest = sample_manifest(),
                      const json& parity = sample_parity()) {
  write_text(dir / "kavio-app.json", manifest.dump(2));
  write_text(dir / "action-parity.json", parity.dump(2));
  write_text(dir / "web" / "index.html", "<!doctype html><title>app</title>");
  write_text(dir / "web" / "actions.mjs", "export async function run() { return {}; }\n");
}

struct TarEntry {
  enum class Kind { File, Dir, Symlink, Hardlink, CharDevice, Fifo };
  std::string path;
  std::string content;
  Kind kind = Kind::File;
  std::string link;  // target of a link entry
};

// The entries of a valid app package, every path under `prefix`.
inline std::vector<TarEntry> app_entries(const json& manifest = sample_manifest(),
                                         const json& parity = sample_parity(), const std::string& prefix = "") {
  return {
      {prefix + "kavio-app.json", manifest.dump(2)},
      {prefix + "action-parity.json", parity.dump(2)},
      {prefix + "web/", "", TarEntry::Kind::Dir},
      {prefix + "web/index.html", "<!doctype html><title>app</title>"},
      {prefix + "web/actions.mjs", "export async function run() { return {}; }\n"},
  };
}

// A gzip-compressed tar (pax) archive of the entries, written to `path`.
inline fs::path write_kvapp(const fs::path& path, const std::vector<TarEntry>& entries) {
  fs::create_directories(path.parent_path());
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) throw std::runtime_error("tar open");
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, 0644);
    switch (e.kind) {
      case TarEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case TarEntry::Kind::Dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
      case TarEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.link.c_str());
        break;
      case TarEntry::Kind::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.link.c_str());
        break;
      case TarEntry::Kind::CharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdevmajor(entry, 1);
        archive_entry_set_rdevminor(entry, 3);
        break;
      case TarEntry::Kind::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    if (archive_write_header(a, entry) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    if (e.kind == TarEntry::Kind::File && !e.content.empty()) {
      archive_write_data(a, e.content.data(), e.content.size());
    }
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return path;
}

// Opens an app's window with --miniapp-open on a virtual display. Retried
// when xvfb-run finds no free display; the process's own run is the result.
// `until`, when given, is the file the page's last step leaves: the program
// ends once it is there (or after a minute) instead of 8 s after the window
// opened, so a page that is only slow on a busy machine still finishes.
// When a `shot` is given too, the screen is photographed into it once that
// file is there, while the window still shows, and only then does the
// program end. A `shot` without `until` is taken again and again from the
// second second on, and the last picture finished while the process still
// ran (an ended one may wait unreaped, so its state is read) is kept: on a
// busy machine the page may paint late, and a picture taken after the window
// closed would show an empty screen. With `painted` (a shell test of the
// picture as raw RGB in "$SHOT.raw"), the program ends once a picture passes
// it (or after a minute) instead of 8 s after the window opened.
// `alongside` is a shell command run beside the program on the same display
// (the user's hand: a click with xdotool, say), with the program's process id
// in $pid; it must end by itself, at the latest once the program has ended.
inline std::expected<Captured, std::string> open_window(const std::string& app_id, const fs::path& apps_root,
                                                        const fs::path& artifacts_home,
                                                        const std::optional<fs::path>& shot = std::nullopt,
                                                        const std::string& alongside = {},
                                                        const fs::path& until = {},
                                                        const std::string& painted = {}) {
  const bool photograph = shot && !until.empty();
  const std::string again_and_again =
      "running() { grep -qs '^State:[[:space:]]*[^Z[:space:]]' /proc/$pid/status; }; "
      "sleep 2; n=0; while running && [ $n -lt 60 ]; do n=$((n + 1)); "
      "ffmpeg -loglevel error -y -f x11grab -video_size 1280x900 -i \"$DISPLAY\" -frames:v 1 \"$SHOT.next.png\" "
      "&& running && mv -f \"$SHOT.next.png\" \"$SHOT\" && [ -n \"$PAINTED\" ] && "
      "ffmpeg -loglevel error -y -i \"$SHOT\" -f rawvideo -pix_fmt rgb24 \"$SHOT.raw\" && sh -c \"$PAINTED\" "
      "&& : > \"$SHOT.painted\" && break; sleep 0.5; done; rm -f \"$SHOT.next.png\" \"$SHOT.raw\"; ";
  const std::string photographer =
      "n=0; while [ ! -e \"$UNTIL\" ] && kill -0 $pid 2>/dev/null && [ $n -lt 1200 ]; do n=$((n + 1)); "
      "sleep 0.05; done; [ -e \"$UNTIL\" ] && ffmpeg -loglevel error -y -f x11grab -video_size 1280x900 "
      "-i \"$DISPLAY\" -frames:v 1 \"$SHOT\"; : > \"$UNTIL.photographed\"; ";
  Command cmd("xvfb-run", {"-a", "-s", "-screen 0 1280x900x24", "sh", "-c",
                           "\"$KAVIO_MINI\" --miniapp-open \"$APP\" & pid=$!; " +
                               (alongside.empty() ? std::string() : "( " + alongside + " ) & helper=$!; ") +
                               (photograph ? photographer : shot ? again_and_again : std::string()) + "wait $pid; status=$?; " +
                               (alongside.empty() ? std::string() : "wait $helper; ") + "exit $status"});
  // A time-out ends the display server, the program and the photographer.
  cmd.group(ProcessGroup::Own);
  cmd.set_env("KAVIO_MINI", KAVIO_MINI_BIN);
  cmd.set_env("APP", app_id);
  if (shot) cmd.set_env("SHOT", shot->string());
  if (photograph) {
    cmd.set_env("UNTIL", until.string());
    cmd.set_env("KAVIO_OPEN_CHECK_UNTIL", until.string() + ".photographed");
  } else if (!until.empty()) {
    cmd.set_env("KAVIO_OPEN_CHECK_UNTIL", until.string());
  } else if (shot && !painted.empty()) {
    cmd.set_env("PAINTED", painted);
    cmd.set_env("KAVIO_OPEN_CHECK_UNTIL", shot->string() + ".painted");
  }
  cmd.set_env("KAVIO_APPS_ROOT", apps_root.string());
  cmd.set_env("KAVIO_ARTIFACTS_ROOT", artifacts_home.string());
  std::expected<Captured, std::string> run;
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::error_code ec;
    if (photograph) fs::remove(until.string() + ".photographed", ec);
    if (shot) fs::remove(shot->string() + ".painted", ec);
    run = run_captured(cmd, std::chrono::seconds(90));
    if (!run || run->exit_code == 0 || run->err.find("xvfb-run: error") == std::string::npos) break;
  }
  return run;
}

inline std::expected<Captured, std::string> open_window_and_photograph(const std::string& app_id,
                                                                     const fs::path& shot, const fs::path& apps_root,
                                                                     const fs::path& artifacts_home,
                                                                     const fs::path& until = {},
                                                                     const std::string& painted = {}) {
  return open_window(app_id, apps_root, artifacts_home, shot, {}, until, painted);
}

// A test home whose apps root is a folder of its own (KAVIO_APPS_ROOT).
class AppsRootTest : public testkit::HomeTest {
 protected:
  void SetUp() override {
    root_ = home.root() / "apps-root";
    ::setenv("KAVIO_APPS_ROOT", root_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("KAVIO_APPS_ROOT"); }
  const fs::path& root() const { return root_; }
  fs::path packages() const { return home.root() / "packages"; }

 private:
  fs::path root_;
};

// An apps root with an artifact inbox of its own, and a temporary folder of
// this test alone: the built-in apps are written there before they are
// installed (not into the one other processes install theirs through), and
// headless runs make their folders there.
class IsolatedAppsRootTest : public AppsRootTest {
 protected:
  void SetUp() override {
    AppsRootTest::SetUp();
    ::setenv("KAVIO_ARTIFACTS_ROOT", (home.root() / "inbox-home").c_str(), 1);
    fs::create_directories(home.root() / "tmp");
    tmpdir_.emplace("TMPDIR", (home.root() / "tmp").string());
  }
  void TearDown() override {
    tmpdir_.reset();
    ::unsetenv("KAVIO_ARTIFACTS_ROOT");
    AppsRootTest::TearDown();
  }

 private:
  std::optional<testkit::ScopedEnv> tmpdir_;
};

// The ids of the mini-app entries of the shared action catalog, in its order.
inline std::vector<std::string> app_action_ids() {
  std::vector<std::string> ids;
  const auto catalog = action_catalog();
  for (const auto& entry : *catalog) {
    if (entry.spec.id.starts_with("app.")) ids.push_back(entry.spec.id);
  }
  return ids;
}

}  // namespace kavio::miniapp_test
