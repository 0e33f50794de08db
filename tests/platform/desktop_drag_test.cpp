// File drags onto a bridge window: the uri-list, the positions, the payloads,
// the toolkit's signals in their real order, and what the fake layer hands the page.
#include "platform/desktop_drag.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/desktop_bridge.hpp"
#include "platform/desktop_fake.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

using Paths = std::vector<std::string>;

TEST(DesktopDrag, UriListGivesTheLocalPaths) {
  struct Case {
    std::string list;
    Paths paths;
  };
  const Case cases[] = {
      {"file:///tmp/a%20b.txt\r\nfile:///home/u/%E4%B8%AD%E6%96%87.md\r\n", {"/tmp/a b.txt", "/home/u/中文.md"}},
      // Comments, blank lines, bare LF and a missing last line end.
      {"# from the file manager\r\n\r\nfile:///x\nfile:///y", {"/x", "/y"}},
      {"file://localhost/srv/f\r\nFILE:///Up/Case\r\nfile:/single/slash\r\n", {"/srv/f", "/Up/Case", "/single/slash"}},
      {"file:///tmp/%25%3F?.txt\r\n", {"/tmp/%??.txt"}},
      // Not local files: other schemes and other hosts.
      {"https://example.com/a.txt\r\nfile://otherhost/etc/passwd\r\nfile://localhostx/a\r\nsmb://h/s\r\n", {}},
      // Entries that cannot name the file dragged: escaped "/" or NUL, bad
      // escapes, relative paths, fragments.
      {"file:///a%2Fb\r\nfile:///a%00b\r\nfile:///a%zz\r\nfile:///a%2\r\nfile:relative\r\nfile:///a#b\r\n", {}},
      {"file:///ok\r\nfile:///a%2fb\r\nfile:///ok2\r\n", {"/ok", "/ok2"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(paths_from_uri_list(c.list), c.paths) << c.list;
}

TEST(DesktopDrag, PositionsAreInPhysicalPixels) {
  EXPECT_EQ(physical_drag_position(10, 20, 1), (DragPosition{10, 20}));
  EXPECT_EQ(physical_drag_position(10, 20, 2), (DragPosition{20, 40}));
  EXPECT_EQ(physical_drag_position(7, 3, 0), (DragPosition{7, 3}));  // no scale known
}

TEST(DesktopDrag, PayloadsAndTheirReading) {
  const Paths paths = {"/tmp/a b.txt"};
  struct Case {
    DragDropEvent event;
    json payload;
  };
  const Case cases[] = {
      {{DragDropType::Enter, paths, {3, 4}},
       {{"type", "enter"}, {"paths", paths}, {"position", {{"x", 3}, {"y", 4}}}}},
      {{DragDropType::Over, {}, {-5, 6}}, {{"type", "over"}, {"position", {{"x", -5}, {"y", 6}}}}},
      {{DragDropType::Drop, paths, {7, 8}}, {{"type", "drop"}, {"paths", paths}, {"position", {{"x", 7}, {"y", 8}}}}},
      {{DragDropType::Leave, {}, {}}, {{"type", "leave"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(drag_drop_payload(c.event), c.payload);
    auto back = parse_drag_drop_payload(c.payload);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.event) << c.payload;
  }
  EXPECT_EQ(bridge_drag_drop_script(cases[3].event),
            R"(window.__KAVIO_HOST__ && window.__KAVIO_HOST__.event("kavio://drag-drop", {"type":"leave"});)");

  const json bad[] = {
      json::array(),
      {{"type", "hover"}},
      {{"type", "over"}},
      {{"type", "over"}, {"position", {{"x", 1.5}, {"y", 2}}}},
      {{"type", "drop"}, {"position", {{"x", 1}, {"y", 2}}}},
      {{"type", "drop"}, {"paths", json::array()}, {"position", {{"x", 1}, {"y", 2}}}},
      {{"type", "enter"}, {"paths", {1}}, {"position", {{"x", 1}, {"y", 2}}}},
  };
  for (const auto& b : bad) EXPECT_FALSE(parse_drag_drop_payload(b)) << b;
}

// ---------------------------------------------------------------- the tracker

DragDropEvent enter(Paths p, DragPosition at) { return {DragDropType::Enter, std::move(p), at}; }
DragDropEvent over(DragPosition at) { return {DragDropType::Over, {}, at}; }
DragDropEvent drop(Paths p, DragPosition at) { return {DragDropType::Drop, std::move(p), at}; }
DragDropEvent leave() { return {DragDropType::Leave, {}, {}}; }

const std::string kList = "file:///tmp/a%20b.txt\r\n";
const Paths kPaths = {"/tmp/a b.txt"};

void expect_step(const DragStep& step, DragVerdict verdict, const std::vector<DragDropEvent>& events) {
  EXPECT_EQ(step.verdict, verdict);
  EXPECT_EQ(step.events, events);
}

// The toolkit's order for a drop: motions, then "leave" and "drop" in one go.
TEST(DragTracker, ADropAfterTheToolkitsLeave) {
  DragTracker t;
  expect_step(t.motion({1, 2}, true), DragVerdict::RequestData, {});
  expect_step(t.motion({3, 4}, true), DragVerdict::Wait, {});
  expect_step(t.data(kList), DragVerdict::Accept, {enter(kPaths, {3, 4})});
  expect_step(t.motion({5, 6}, true), DragVerdict::Accept, {over({5, 6})});
  DragStep left = t.leave();
  expect_step(left, DragVerdict::Wait, {});
  EXPECT_TRUE(left.settle_later);
  expect_step(t.drop({7, 8}), DragVerdict::DropDone, {drop(kPaths, {7, 8})});
  expect_step(t.leave_settled(), DragVerdict::Wait, {});
  EXPECT_TRUE(t.idle());
}

TEST(DragTracker, ALeaveCountsOnceSettled) {
  DragTracker t;
  t.motion({1, 2}, true);
  t.data(kList);
  // Crossing out and back in before the leave settles is no leave.
  t.leave();
  expect_step(t.motion({2, 2}, true), DragVerdict::Accept, {over({2, 2})});
  expect_step(t.leave_settled(), DragVerdict::Wait, {});
  EXPECT_FALSE(t.idle());
  t.leave();
  expect_step(t.leave_settled(), DragVerdict::Wait, {leave()});
  EXPECT_TRUE(t.idle());
  // The next motion is a new drag.
  expect_step(t.motion({9, 9}, true), DragVerdict::RequestData, {});
  EXPECT_EQ(t.reset(), std::vector<DragDropEvent>{});  // never entered: nothing to leave
  t.motion({9, 9}, true);
  t.data(kList);
  EXPECT_EQ(t.reset(), std::vector<DragDropEvent>{leave()});
}

TEST(DragTracker, DragsWithoutFilesStayWithTheWebView) {
  DragTracker t;
  expect_step(t.motion({1, 1}, true), DragVerdict::RequestData, {});
  expect_step(t.data("https://example.com/\r\n"), DragVerdict::Replay, {});
  expect_step(t.motion({2, 2}, true), DragVerdict::Pass, {});
  DragStep left = t.leave();
  expect_step(left, DragVerdict::Pass, {});
  EXPECT_TRUE(left.settle_later);
  expect_step(t.drop({3, 3}), DragVerdict::Pass, {});
  EXPECT_TRUE(t.idle());

  // No uri-list at all (or not the application's page): never asked.
  expect_step(t.motion({1, 1}, false), DragVerdict::Pass, {});
  expect_step(t.motion({1, 1}, true), DragVerdict::Pass, {});
  t.leave();
  expect_step(t.leave_settled(), DragVerdict::Wait, {});
  EXPECT_TRUE(t.idle());
}

TEST(DragTracker, DataThatArrivesLate) {
  {  // dropped before the paths were known: enter, then drop
    DragTracker t;
    t.motion({1, 1}, true);
    t.leave();
    expect_step(t.drop({4, 4}), DragVerdict::Wait, {});
    expect_step(t.data(kList), DragVerdict::DropDone, {enter(kPaths, {1, 1}), drop(kPaths, {4, 4})});
    EXPECT_TRUE(t.idle());
  }
  {  // the same without files fails the drop and tells the page nothing
    DragTracker t;
    t.motion({1, 1}, true);
    t.drop({4, 4});
    expect_step(t.data("https://example.com/"), DragVerdict::DropFailed, {});
    EXPECT_TRUE(t.idle());
  }
  {  // gone before the data came: the page hears nothing, the late data is dropped
    DragTracker t;
    t.motion({1, 1}, true);
    t.leave();
    expect_step(t.leave_settled(), DragVerdict::Wait, {});
    expect_step(t.data(kList), DragVerdict::Wait, {});
    EXPECT_TRUE(t.idle());
  }
}

// ---------------------------------------------------------------- the fake layer

class FakeDesktopDrag : public testkit::HomeTest {
 protected:
  void SetUp() override {
    DesktopConfig config;
    config.windows = {{.label = "main", .url = "index.html", .host_bridge = true},
                      {.label = "plain", .url = "index.html", .host_bridge = false},
                      {.label = "outside", .url = "https://example.com/", .host_bridge = true}};
    ASSERT_TRUE(desktop.build(std::move(config)));
  }
  FakeDesktop desktop;
};

TEST_F(FakeDesktopDrag, HandsTheBridgeWindowsPageTheRealLayersScript) {
  std::vector<FakeWindowEvent> seen;
  desktop.set_window_event_observer([&](const FakeWindowEvent& e) { seen.push_back(e); });
  const DragDropEvent event = drop({"/tmp/a b.txt"}, {10, 20});
  ASSERT_TRUE(desktop.simulate_drag("main", event));

  const auto main = desktop.window("main");
  ASSERT_TRUE(main);
  ASSERT_EQ(main->scripts.size(), 2u);  // the bridge, then the event
  EXPECT_EQ(main->scripts[1],
            R"(window.__KAVIO_HOST__ && window.__KAVIO_HOST__.event("kavio://drag-drop", )"
            R"({"paths":["/tmp/a b.txt"],"position":{"x":10,"y":20},"type":"drop"});)");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].label, "main");
  EXPECT_EQ(seen[0].name, "kavio://drag-drop");
  EXPECT_EQ(seen[0].payload(), drag_drop_payload(event));
  EXPECT_EQ(desktop.window_events().size(), 1u);
  EXPECT_TRUE(desktop.events().empty());  // one window's, not a broadcast

  // Windows without the bridge take no file drags, and nothing is recorded.
  for (const char* label : {"plain", "outside", "nowhere"}) {
    EXPECT_FALSE(desktop.simulate_drag(label, event)) << label;
  }
  EXPECT_EQ(desktop.window("plain")->scripts.size(), 0u);
  EXPECT_EQ(desktop.window("outside")->scripts.size(), 0u);
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace kavio
