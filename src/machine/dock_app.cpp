/*
 * Finds the latest published Dockapp release and reports it to the page. Sources are asked in turn
 * under one shared deadline, each reply is parsed, and the first usable manifest ends the search.
 * The status object is then built from the outcome, with or without a manifest. Inspecting repeats
 * this whole path on each call, while install and launch answer with fixed error texts.
 */
#include "machine/dock_app.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "lib/curl.hpp"
#include "lib/topic_log.hpp"

namespace kavio {

namespace {

using Clock = std::chrono::steady_clock;

// curl's own limit for one source.
constexpr std::chrono::milliseconds kPerSourceLimit{25000};
// Less than this left is no time for a request.
constexpr std::chrono::milliseconds kLeastUsefulTime{300};
// run_curl's failure text for curl's exit code 28 ("operation timed out").
constexpr std::string_view kCurlTimedOut = "curl 退出码 28";

// A missing key, a step into something that is not an object and a value that is not a string all
// give "", so a numeric version counts as absent.
std::string text_at(const json& doc, std::initializer_list<const char*> keys) {
  const json* at = &doc;
  for (const char* k : keys) {
    if (!at->is_object()) return "";
    auto it = at->find(k);
    if (it == at->end()) return "";
    at = &*it;
  }
  return at->is_string() ? at->get<std::string>() : "";
}

// curl accepts fractional seconds, so milliseconds are kept: 5666 becomes "5.666".
std::string seconds_text(std::chrono::milliseconds ms) {
  return fmt::format("{:.3f}", static_cast<double>(ms.count()) / 1000.0);
}

}  // namespace

const std::vector<std::string>& dockapp_manifest_sources() {
  static const std::vector<std::string> kSources = {
      "https://www.kavio.ai/dockapp/latest.json",
      "https://dockapp.kavio.ai/latest.json",
      "https://github.com/kavio-ai/dockapp/releases/latest/download/latest.json",
  };
  return kSources;
}

std::optional<DockappManifest> parse_dockapp_manifest(std::string_view text, const std::string& source) {
  auto doc = parse_json(text);
  if (!doc) return std::nullopt;
  DockappManifest m;
  m.version = text_at(*doc, {"version"});
  m.url = text_at(*doc, {"platforms", "windows-x86_64", "url"});
  // Only the version and address are required; missing notes just stay empty.
  if (m.version.empty() || m.url.empty()) return std::nullopt;
  m.notes = text_at(*doc, {"notes"});
  m.source = source;
  return m;
}

DockappManifestFetch fetch_dockapp_manifest(const std::vector<std::string>& sources,
                                            std::chrono::milliseconds budget) {
  DockappManifestFetch fetch;
  // A steady clock keeps the deadline in place when the system time is changed.
  const auto deadline = Clock::now() + budget;
  bool timed_out = false;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string& source = sources[i];
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The floor also matters for the limit computed below: with three sources left a share is at
    // least 100 ms, well clear of 0, which curl takes as no limit at all.
    if (left < kLeastUsefulTime) {
      timed_out = true;
      break;
    }
    // A fair share of what is left: one source that hangs must not use up the
    // time of those after it, while time a quick failure saves goes to the rest.
    auto share = left / static_cast<std::int64_t>(sources.size() - i);
    // With 17000 ms and three sources, the first may use 5666 ms. If it fails at once, the second
    // gets about 8500 and the third nearly all that remains.
    auto limit = std::min({share, left, kPerSourceLimit});
    auto reply = run_curl({"-sSL", "-A", "Mozilla/5.0 Kavio", "-m", seconds_text(limit), source});
    if (!reply) {
      // Other failures just move on to the next source. The flag outlives later replies, so one
      // timeout followed by unusable answers is still reported as a timeout.
      if (reply.error().starts_with(kCurlTimedOut)) timed_out = true;
      continue;
    }
    if (auto m = parse_dockapp_manifest(*reply, source)) {
      fetch.manifest = std::move(*m);
      return fetch;
    }
  }
  if (timed_out) {
    // The budget is rounded up to whole seconds: 17000 ms shows as 17, 1500 ms as 2.
    fetch.error = fmt::format("读取 Dockapp 更新清单超时：{} 秒内没有一个来源给出可用的清单，请检查网络后重试",
                              (budget.count() + 999) / 1000);
    topic_log("installer", *fetch.error);
  }
  return fetch;
}

json dockapp_status_json(const DockappManifestFetch& fetch) {
  const auto& m = fetch.manifest;
  // The keys are the same in every outcome. Without a manifest the version and source are null,
  // but the notes are an empty string.
  return json{{"blockers", json::array({kDockappBlocker})},
              {"can_auto_install", false},
              {"exe_path", ""},
              {"installed", false},
              {"latest", m ? json(m->version) : json(nullptr)},
              {"manifest_error", fetch.error ? json(*fetch.error) : json(nullptr)},
              {"manifest_source", m ? json(m->source) : json(nullptr)},
              {"notes", m ? m->notes : std::string()},
              {"ready", false},
              {"releases_page", kDockappReleasesPage},
              {"update_available", false},
              {"version", ""}};
}

void bind_dockapp_actions() {
  bind_action("runtime.dockapp.inspect", [](const std::string&, json, const ProgressSink&) -> ActionResult {
    // Waits for the network: the caller may be held for about the default budget of 17 seconds.
    return dockapp_status_json(fetch_dockapp_manifest(dockapp_manifest_sources()));
  });
  bind_action("runtime.dockapp.install", [](const std::string&, json, const ProgressSink&) -> ActionResult {
    return std::unexpected(std::string(kInstallDockappHint));
  });
  bind_action("runtime.dockapp.launch", [](const std::string&, json, const ProgressSink&) -> ActionResult {
    return std::unexpected(std::string(kDockappNotInstalled));
  });
}

}  // namespace kavio
