#pragma once
// Files dragged from the desktop onto a bridge window. The browser's own drop
// events carry no file-system paths, so the desktop layer takes file drags
// away from the web engine and hands the page one window-scoped bridge event,
// kDragDropEvent (desktop_bridge.hpp), per step of the drag:
//
//   {"type":"enter","paths":[…],"position":{"x":…,"y":…}}
//   {"type":"over","position":{"x":…,"y":…}}
//   {"type":"drop","paths":[…],"position":{"x":…,"y":…}}
//   {"type":"leave"}
//
// Positions are physical pixels from the web view's top-left corner; the page
// divides by devicePixelRatio. What lives here has no toolkit in it, so the
// real layer and the fake share it and tests reach it directly. (The GTK
// module resolves these functions against the executable, which carries this
// file because desktop_bridge.cpp uses it.)
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kavio {

using json = nlohmann::json;

enum class DragDropType { Enter, Over, Drop, Leave };

struct DragPosition {
  std::int64_t x = 0;
  std::int64_t y = 0;
  friend bool operator==(const DragPosition&, const DragPosition&) = default;
};

struct DragDropEvent {
  DragDropType type = DragDropType::Enter;
  std::vector<std::string> paths;  // enter and drop
  DragPosition position;           // all but leave
  friend bool operator==(const DragDropEvent&, const DragDropEvent&) = default;
};

// The payload the page gets.
json drag_drop_payload(const DragDropEvent& event);
// The same payload read back, for whatever acts as the desktop in tests; the
// error says what is missing or mistyped.
std::expected<DragDropEvent, std::string> parse_drag_drop_payload(const json& payload);

// The local files named by a "text/uri-list": file URIs without a host (or
// with "localhost"), percent-decoded, absolute. Comments, other schemes, other
// hosts and entries that cannot name a file (a bad escape, an escaped NUL or
// "/") are left out.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

// A toolkit position (logical pixels relative to the view) in physical pixels.
DragPosition physical_drag_position(double x, double y, int scale_factor);

// What the view does with one toolkit drag signal.
enum class DragVerdict {
  Pass,         // not our drag: the web engine handles the signal as usual
  RequestData,  // keep the signal; ask the drag for its "text/uri-list"
  Wait,         // keep the signal; nothing to answer yet
  Accept,       // keep the signal; tell the source a copy is welcome
  Replay,       // the drag holds no files: give the held motion to the web engine
  DropDone,     // keep the signal; the drop is over and succeeded
  DropFailed,   // keep the signal; the drop is over and failed
};

struct DragStep {
  DragVerdict verdict = DragVerdict::Pass;
  std::vector<DragDropEvent> events;  // for the page, in order
  bool settle_later = false;          // call leave_settled() once the current signal's dispatch is over
};

// One view's drag, signal by signal. The toolkit sends "leave" right before
// "drop", so a leave only counts once it has settled without a drop; and the
// paths are known only once the data asked for on the first motion arrives.
// Every drop and leave the page gets follows an enter.
class DragTracker {
 public:
  // A motion over the view. `candidate`: the drag offers "text/uri-list" and
  // the view shows the application's own page.
  DragStep motion(DragPosition at, bool candidate);
  // The "text/uri-list" asked for by RequestData arrived.
  DragStep data(std::string_view uri_list);
  DragStep leave();
  DragStep leave_settled();
  DragStep drop(DragPosition at);
  // Another drag took this one's place: a leave for the page when it had an enter.
  std::vector<DragDropEvent> reset();
  bool idle() const { return state_ == State::Idle; }

 private:
  enum class State { Idle, Probing, Active, Foreign };
  State state_ = State::Idle;
  std::vector<std::string> paths_;
  DragPosition at_;
  bool leave_pending_ = false;
  std::optional<DragPosition> drop_at_;
};

}  // namespace kavio
