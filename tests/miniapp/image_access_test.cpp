// What the image verbs of a mini-app may reach: picture files only inside the
// app's own folders, the artifact inbox and files its caller named; handles
// only of its own window or run, freed when that window or run ends.
#include <gtest/gtest.h>

#include <fstream>

#include "imaging/imaging.hpp"
#include "miniapp/fixtures.hpp"
#include "miniapp/commands.hpp"
#include "miniapp/miniapp.hpp"

namespace kavio {
namespace {

using namespace miniapp_test;

constexpr const char* kPicsApp = "org.example.app.pics";

constexpr const char* kPicsModule = R"JS(
export default {
  'app.pics.img.open': async (input, { kavio }) => {
    const made = await kavio.image.decode(input.image);
    let window = 'unused';
    if (input.window) {
      try { await kavio.image.encode(input.window); window = 'READ'; } catch (e) { window = e.message; }
    }
    return { made, window };
  },
};
)JS";

RgbaImage tiny() { return RgbaImage{2, 1, {1, 2, 3, 255, 4, 5, 6, 255}}; }

class ImageAccess : public AppsRootTest {
 protected:
  void SetUp() override {
    AppsRootTest::SetUp();
    ::setenv("KAVIO_ARTIFACTS_ROOT", (home.root() / "inbox-home").c_str(), 1);
    json manifest = sample_manifest(kPicsApp, "pics", "图");
    manifest["ui"]["quick_actions"] = json::array();
    json parity = sample_parity(kPicsApp, "pics");
    parity["actions"][0]["id"] = "app.pics.img.open";
    parity["actions"][0]["input_schema"] = {{"type", "object"}};
    write_app(root() / kPicsApp, manifest, parity);
    write_text(root() / kPicsApp / "web" / "actions.mjs", kPicsModule);
    set_miniapp_image_engine({image_ops, release_image_owner});
  }
  void TearDown() override {
    release_image_scope(window_image_scope(kPicsApp));
    set_miniapp_image_engine({});
    ::unsetenv("KAVIO_ARTIFACTS_ROOT");
    AppsRootTest::TearDown();
  }
  fs::path picture(const fs::path& where) {
    fs::create_directories(where.parent_path());
    std::ofstream(where, std::ios::binary) << encode_png(tiny());
    return where;
  }
  ActionResult window_decode(const std::string& source) {
    HeadlessHost host;  // the verbs below ask nothing of the host
    return miniapp_bridge_call(kPicsApp, "image.decode", json::array({source}), host);
  }
};

TEST_F(ImageAccess, WindowsReadOnlyTheirOwnFoldersAndTheInbox) {
  const fs::path outside = picture(home.root() / "Pictures" / "holiday.png");
  const fs::path other_app = picture(root() / ".data" / "org.example.other" / "p.png");
  fs::create_directories(app_data_dir(kPicsApp));
  fs::create_symlink(outside, app_data_dir(kPicsApp) / "link.png");
  for (const fs::path& refused : {fs::path("/dev/zero"), outside, other_app, app_data_dir(kPicsApp) / "link.png",
                                  app_data_dir(kPicsApp) / ".." / "org.example.other" / "p.png", fs::path("/etc/passwd")}) {
    SCOPED_TRACE(refused.string());
    auto r = window_decode(refused.string());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("permission_denied: 小程序只能读自己的文件夹、产物收件箱和你选过的文件"))
        << r.error();
  }
  for (const fs::path& allowed : {picture(app_data_dir(kPicsApp) / "mine.png"), picture(artifacts_root() / "a.png"),
                                  picture(root() / kPicsApp / "web" / "logo.png")}) {
    SCOPED_TRACE(allowed.string());
    auto r = window_decode(allowed.string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["w"], 2);
  }
  // Data URLs are no paths.
  EXPECT_TRUE(window_decode("data:image/png;base64," + std::string("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==")));
}

TEST_F(ImageAccess, ARunReadsTheFilesItsCallerNamedAndOnlyItsOwnHandles) {
  const fs::path named = picture(home.root() / "Pictures" / "scan.png");
  auto in_window = window_decode(picture(app_data_dir(kPicsApp) / "w.png").string());
  ASSERT_TRUE(in_window) << in_window.error();
  const std::string window_handle = (*in_window)["id"];

  // From the command line: the named file is readable; the window's handle is not this run's.
  auto r = run_miniapp_action_headless("app.pics.img.open", json{{"image", named.string()}, {"window", window_handle}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["made"]["w"], 2);
  EXPECT_EQ((*r)["window"], "invalid_input: 图像句柄 " + window_handle + " 不存在（可能已被释放）");
  const std::string run_handle = (*r)["made"]["id"];
  // The run's handles ended with it; the window's are still there.
  HeadlessHost host;
  EXPECT_TRUE(miniapp_bridge_call(kPicsApp, "image.encode", json::array({window_handle}), host));
  auto gone = miniapp_bridge_call(kPicsApp, "image.encode", json::array({run_handle}), host, "run:elsewhere");
  ASSERT_FALSE(gone);

  // An input the app itself built (its page called the action) names nothing the user chose.
  auto from_app = run_miniapp_headless("app.pics.img.open", json{{"image", named.string()}}, host, InputFrom::App);
  ASSERT_FALSE(from_app);
  EXPECT_TRUE(from_app.error().starts_with("permission_denied: ")) << from_app.error();

  // Closing the window frees its pictures.
  release_miniapp_window_images(miniapp_window_label(kPicsApp));
  EXPECT_FALSE(miniapp_bridge_call(kPicsApp, "image.encode", json::array({window_handle}), host));
}

}  // namespace
}  // namespace kavio
