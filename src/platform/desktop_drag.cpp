/*
 * Follows one file drag over a view and turns it into the events the page gets, and writes and
 * reads those events as JSON. The first motion makes DragTracker ask for the URI list; data()
 * decodes it through paths_from_uri_list, and only then does an enter go out, followed by overs
 * and a drop or a leave. Signals may come in an awkward order, so a drop that beats the data is
 * kept in drop_at_ and a leave stays pending until leave_settled(). A finished drag goes back
 * through reset(), which makes the tracker ready for the next one.
 */
#include "platform/desktop_drag.hpp"

#include <cctype>
#include <cmath>

#include <nlohmann/json.hpp>

namespace kavio {
namespace {

// Indexed by the value of DragDropType, in both directions, so the order here must match the enum.
// A fifth type also needs the bound of the loop in parse_drag_drop_payload raised.
constexpr const char* kTypeNames[] = {"enter", "over", "drop", "leave"};

json position_json(const DragPosition& p) { return json{{"x", p.x}, {"y", p.y}}; }

// Integers and floating-point numbers both pass as long as the value is whole: 3 and 3.0 are read
// as 3, while 3.5 is an error.
std::expected<DragPosition, std::string> read_position(const json& payload) {
  auto it = payload.find("position");
  if (it == payload.end() || !it->is_object()) return std::unexpected(std::string("drag position missing"));
  DragPosition out;
  for (auto [key, field] : {std::pair{"x", &out.x}, std::pair{"y", &out.y}}) {
    auto v = it->find(key);
    if (v == it->end() || !v->is_number()) return std::unexpected(std::string("drag position needs numbers x and y"));
    const double d = v->get<double>();
    // Infinity equals its own floor, so the comparison alone would let it through to the integer
    // cast.
    if (!std::isfinite(d) || d != std::floor(d)) {
      return std::unexpected(std::string("drag position is in whole pixels"));
    }
    *field = static_cast<std::int64_t>(d);
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only the text is lowered, so the prefix must be given in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// One file URI as a local path, or nothing.
std::optional<std::string> local_path(std::string_view uri) {
  if (!starts_with_ignoring_case(uri, "file:")) return std::nullopt;
  std::string_view rest = uri.substr(5);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    // The length is checked because the prefix test alone would also take a host such as
    // "localhost.example".
    if (!host.empty() && !(host.size() == 9 && starts_with_ignoring_case(host, "localhost"))) return std::nullopt;
    rest.remove_prefix(slash);
  }
  // Refuses relative forms such as "file:tmp/a".
  if (!rest.starts_with('/')) return std::nullopt;
  // A fragment has no place in a file's address ("#" in a name is escaped).
  if (rest.find('#') != std::string_view::npos) return std::nullopt;
  std::string path;
  path.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    // Both digits must lie inside the text: in "/a%2" the sign is at 2 and the size is 4, so 2 + 2
    // >= 4 refuses it, while "/a%20" passes.
    if (i + 2 >= rest.size()) return std::nullopt;
    const int hi = hex_value(rest[i + 1]);
    const int lo = hex_value(rest[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%20" gives 2 * 16 + 0 = 32, a space. The result is one raw byte, so a multi-byte character
    // is put together from several escapes.
    const char c = static_cast<char>(hi * 16 + lo);
    // An escaped NUL would cut the name short; an escaped "/" would name
    // another file than the one dragged.
    if (c == '\0' || c == '/') return std::nullopt;
    path += c;
    // Skips the two digits; the loop's own step skips the percent sign.
    i += 2;
  }
  return path;
}

DragDropEvent event_of(DragDropType type, std::vector<std::string> paths = {}, DragPosition at = {}) {
  return DragDropEvent{type, std::move(paths), at};
}

}  // namespace

json drag_drop_payload(const DragDropEvent& event) {
  json payload = {{"type", kTypeNames[static_cast<int>(event.type)]}};
  if (event.type == DragDropType::Enter || event.type == DragDropType::Drop) payload["paths"] = event.paths;
  if (event.type != DragDropType::Leave) payload["position"] = position_json(event.position);
  return payload;
}

std::expected<DragDropEvent, std::string> parse_drag_drop_payload(const json& payload) {
  if (!payload.is_object()) return std::unexpected(std::string("drag event is not an object"));
  auto type = payload.find("type");
  if (type == payload.end() || !type->is_string()) return std::unexpected(std::string("drag event without type"));
  DragDropEvent event;
  bool known = false;
  for (int i = 0; i < 4; ++i) {
    if (*type == kTypeNames[i]) {
      event.type = static_cast<DragDropType>(i);
      known = true;
    }
  }
  if (!known) return std::unexpected("unknown drag event type: " + type->get<std::string>());
  // A leave needs nothing but its type, and below an over returns before paths are looked for.
  // Extra members are ignored.
  if (event.type == DragDropType::Leave) return event;
  auto at = read_position(payload);
  if (!at) return std::unexpected(at.error());
  event.position = *at;
  if (event.type == DragDropType::Over) return event;
  auto paths = payload.find("paths");
  if (paths == payload.end() || !paths->is_array() || paths->empty()) {
    return std::unexpected(std::string("drag event needs a non-empty array of paths"));
  }
  for (const auto& p : *paths) {
    if (!p.is_string()) return std::unexpected(std::string("drag paths are texts"));
    event.paths.push_back(p.get<std::string>());
  }
  return event;
}

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  while (!uri_list.empty()) {
    // Either character ends a line, so "\r\n" yields an additional empty line, which is skipped
    // below. A last line without an ending is taken whole.
    const auto end = uri_list.find_first_of("\r\n");
    std::string_view line = uri_list.substr(0, end);
    uri_list.remove_prefix(end == std::string_view::npos ? uri_list.size() : end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\0')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (auto path = local_path(line)) paths.push_back(std::move(*path));
  }
  return paths;
}

// A scale of zero or less counts as 1. Halves round away from zero: 10.5 becomes 11 at scale 1 and
// 21 at scale 2.
DragPosition physical_drag_position(double x, double y, int scale_factor) {
  const double scale = scale_factor > 0 ? scale_factor : 1;
  return DragPosition{static_cast<std::int64_t>(std::lround(x * scale)),
                      static_cast<std::int64_t>(std::lround(y * scale))};
}

// ---------------------------------------------------------------- DragTracker

DragStep DragTracker::motion(DragPosition at, bool candidate) {
  switch (state_) {
    case State::Idle:
      if (!candidate) {
        // The verdict on a drag is made at its first motion and sticks: later motions pass through
        // until the drag ends, even if they are candidates.
        state_ = State::Foreign;
        return {};
      }
      state_ = State::Probing;
      at_ = at;
      return {DragVerdict::RequestData, {}, false};
    case State::Probing:
      // Kept up to date while the data is on its way, because the enter is sent with the last
      // position seen. A further motion also proves that a pending leave was not the end.
      at_ = at;
      leave_pending_ = false;
      return {DragVerdict::Wait, {}, false};
    case State::Active:
      at_ = at;
      leave_pending_ = false;
      return {DragVerdict::Accept, {event_of(DragDropType::Over, {}, at)}, false};
    case State::Foreign:
      leave_pending_ = false;
      return {};
  }
  return {};
}

DragStep DragTracker::data(std::string_view uri_list) {
  // Data that arrives late, after the drag ended or was given away, changes nothing.
  if (state_ != State::Probing) return {DragVerdict::Wait, {}, false};
  auto paths = paths_from_uri_list(uri_list);
  if (paths.empty()) {
    // The drop has already been held back from the web engine, so it can only be reported as
    // failed, not replayed.
    if (drop_at_) {
      reset();
      return {DragVerdict::DropFailed, {}, false};
    }
    if (leave_pending_) {
      // Gone before its data came: nobody is left to hand it to.
      reset();
      return {DragVerdict::Wait, {}, false};
    }
    state_ = State::Foreign;
    return {DragVerdict::Replay, {}, false};
  }
  // The paths are copied here because the drop, now or later, needs them again.
  DragStep step{DragVerdict::Accept, {event_of(DragDropType::Enter, paths, at_)}, false};
  // The drop came before the data, so the page gets enter and drop in one step, each at its own
  // position. The state is still Probing, so reset() adds no leave.
  if (drop_at_) {
    step.events.push_back(event_of(DragDropType::Drop, std::move(paths), *drop_at_));
    step.verdict = DragVerdict::DropDone;
    reset();
    return step;
  }
  state_ = State::Active;
  paths_ = std::move(paths);
  return step;
}

DragStep DragTracker::leave() {
  // Only marks the leave and asks for leave_settled(). A drop or motion in between clears the
  // mark, and the settling then does nothing.
  if (state_ == State::Idle) return {};
  leave_pending_ = true;
  return {state_ == State::Foreign ? DragVerdict::Pass : DragVerdict::Wait, {}, true};
}

DragStep DragTracker::leave_settled() {
  if (!leave_pending_) return {DragVerdict::Wait, {}, false};
  return {DragVerdict::Wait, reset(), false};
}

DragStep DragTracker::drop(DragPosition at) {
  leave_pending_ = false;
  switch (state_) {
    case State::Idle:
      return {};
    case State::Foreign:
      reset();
      return {};
    case State::Probing:
      // No paths are known yet, so the place is stored and data() finishes the drop.
      drop_at_ = at;
      return {DragVerdict::Wait, {}, false};
    case State::Active: {
      DragStep step{DragVerdict::DropDone, {event_of(DragDropType::Drop, std::move(paths_), at)}, false};
      // The leave that reset() returns for an active drag is discarded on purpose: the drop
      // already ended the drag for the page.
      reset();
      return step;
    }
  }
  return {};
}

std::vector<DragDropEvent> DragTracker::reset() {
  std::vector<DragDropEvent> events;
  // Checked before the state is cleared. Only an active drag has sent an enter, so only that one
  // owes the page a leave.
  if (state_ == State::Active) events.push_back(event_of(DragDropType::Leave));
  state_ = State::Idle;
  paths_.clear();
  at_ = {};
  leave_pending_ = false;
  drop_at_.reset();
  return events;
}

}  // namespace kavio
