/*
 * Works out which optimization advice fits this machine. load_optimize_advice starts from the
 * built-in list, lets the first downloaded copy that parses replace it whole if its version is
 * higher, then keeps the entries whose os list and probes match. Parsing is strict: one malformed
 * entry makes parse_advice_file reject the entire copy. Loading waits for curl and for the child
 * processes of tool probes, so it can take seconds.
 */
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "diagnostics/diagnostics.hpp"
#include "lib/curl.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/try.hpp"
#include "platform/process.hpp"

// POSIX leaves this declaration to the program; expand_advice_path walks the array.
extern char** environ;

namespace kavio {

namespace fs = std::filesystem;

namespace {

// A required text member; the whole file is invalid without it.
std::expected<std::string, std::string> required_text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::unexpected(fmt::format("缺少 {}", key));
  return it->get<std::string>();
}

// Absent and null both give the fallback, but a value of another type is an error: a numeric url
// rejects the file.
std::expected<std::string, std::string> optional_text(const json& object, const char* key, std::string fallback) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  if (!it->is_string()) return std::unexpected(fmt::format("{} 不是文本", key));
  return it->get<std::string>();
}

// The kind decides which member carries the value. An unknown kind is an error, so a list that
// uses a newer kind is refused whole and its advice is not shown with the check left out.
std::expected<AdviceProbe, std::string> parse_probe(const json& value) {
  if (!value.is_object()) return std::unexpected(std::string("探针不是对象"));
  auto kind = required_text(value, "kind");
  KAVIO_TRY_CHECK(kind);
  const char* member = nullptr;
  if (*kind == "tool_installed" || *kind == "tool_missing") member = "name";
  else if (*kind == "file_exists") member = "path";
  else return std::unexpected(fmt::format("未知探针 {}", *kind));
  auto v = required_text(value, member);
  KAVIO_TRY_CHECK(v);
  return AdviceProbe{*kind, *v};
}

std::expected<Advice, std::string> parse_advice(const json& value) {
  if (!value.is_object()) return std::unexpected(std::string("条目不是对象"));
  Advice a;
  auto id = required_text(value, "id");
  auto title = required_text(value, "title");
  auto detail = required_text(value, "detail");
  auto url = optional_text(value, "url", "");
  auto severity = optional_text(value, "severity", "info");
  for (const auto* r : {&id, &title, &detail, &url, &severity})
    if (!*r) return std::unexpected(r->error());
  a.id = *id;
  a.title = *title;
  a.detail = *detail;
  a.url = *url;
  a.severity = *severity;
  // A missing or null os leaves the list empty, which applies_here takes as "every system".
  if (auto os = value.find("os"); os != value.end() && !os->is_null()) {
    if (!os->is_array()) return std::unexpected(std::string("os 不是列表"));
    for (const auto& e : *os) {
      if (!e.is_string()) return std::unexpected(std::string("os 不是文本列表"));
      a.os.push_back(e.get<std::string>());
    }
  }
  if (auto when = value.find("when"); when != value.end() && !when->is_null()) {
    if (!when->is_array()) return std::unexpected(std::string("when 不是列表"));
    for (const auto& e : *when) {
      auto probe = parse_probe(e);
      KAVIO_TRY_CHECK(probe);
      a.when.push_back(std::move(*probe));
    }
  }
  return a;
}

// The last branch needs no test of the kind, because parse_probe lets through just one kind
// besides the two tool ones.
bool probe_holds(const AdviceProbe& probe) {
  if (probe.kind == "tool_installed") return evaluate_advice_probe(probe.value);
  if (probe.kind == "tool_missing") return !evaluate_advice_probe(probe.value);
  const fs::path path(expand_advice_path(probe.value));
  std::error_code ec;
  // A symbolic link counts even when its target is gone.
  if (fs::exists(fs::symlink_status(path, ec))) return true;
  ec.clear();
  return fs::exists(path, ec);
}

// All probes must hold; an entry with no probes passes on its os list alone.
bool applies_here(const Advice& advice) {
  if (!advice.os.empty() && std::find(advice.os.begin(), advice.os.end(), "linux") == advice.os.end()) return false;
  for (const auto& probe : advice.when) {
    if (!probe_holds(probe)) return false;  // later probes are not run
  }
  return true;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  // The search resumes behind the inserted text, so a replacement containing the pattern cannot
  // loop: "~/x" with home "/home/a~b" becomes "/home/a~b/x", and the next search starts at offset
  // 9.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::vector<std::string> advice_feed_urls() {
  return {"https://zeplon.cn/kavio/optimize-advice.json", "https://www.kavio.ai/kavio/optimize-advice.json"};
}

std::expected<AdviceFile, std::string> parse_advice_file(std::string_view text) {
  auto parsed = parse_json(text);
  KAVIO_TRY_CHECK(parsed);
  if (!parsed->is_object()) return std::unexpected(std::string("清单不是对象"));
  AdviceFile file;
  if (auto v = parsed->find("version"); v != parsed->end() && !v->is_null()) {
    // The range is checked before narrowing, since 4294967296 would otherwise become version 0.
    // Negative and fractional numbers fail the type test.
    if (!v->is_number_unsigned() || v->get<std::uint64_t>() > UINT32_MAX)
      return std::unexpected(std::string("version 不是无符号整数"));
    file.version = v->get<std::uint32_t>();
  }
  // A copy without a list is valid and empty, so with a higher version it replaces the built-in
  // advice with nothing.
  if (auto list = parsed->find("advices"); list != parsed->end() && !list->is_null()) {
    if (!list->is_array()) return std::unexpected(std::string("advices 不是列表"));
    for (const auto& e : *list) {
      auto advice = parse_advice(e);
      KAVIO_TRY_CHECK(advice);
      file.advices.push_back(std::move(*advice));
    }
  }
  return file;
}

bool evaluate_advice_probe(const std::string& name) {
  if (name.empty()) return false;
  // The unsigned type matters: std::isalnum is undefined for negative values, which bytes above
  // 127 can give as plain char. Slashes and spaces are refused, so a path cannot pass as a tool
  // name.
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '-' && c != '.' && c != '_') return false;
  }
  Command cmd("which", {name});
  cmd.stdout_mode(Stdio::Null).stderr_mode(Stdio::Null);
  auto ran = run_captured(std::move(cmd));
  return ran && ran->exit_code == 0;
}

std::string expand_advice_path(std::string path) {
  // Every "~" is replaced, not just a leading one; without a home directory the text stays as it
  // is.
  if (path.find('~') != std::string::npos) {
    if (auto home = find_home_dir()) replace_all(path, "~", home->string());
  }
  if (path.find('%') != std::string::npos) {
    // With APP=/opt/app, "%APP%/bin" becomes "/opt/app/bin". Names not in the environment stay in
    // the path as written.
    for (char** e = environ; e && *e; ++e) {
      std::string_view entry(*e);
      auto eq = entry.find('=');
      // An entry with an empty name would make the pattern "%%", which belongs to no variable.
      if (eq == std::string_view::npos || eq == 0) continue;
      replace_all(path, fmt::format("%{}%", entry.substr(0, eq)), entry.substr(eq + 1));
    }
  }
  return path;
}

std::vector<Advice> load_optimize_advice() {
  // If the built-in text does not parse, an empty list takes its place and the downloads are still
  // tried.
  AdviceFile current = parse_advice_file(builtin_advice_text()).value_or(AdviceFile{});
  for (const auto& url : advice_feed_urls()) {
    // Each address gets at most six seconds. Without curl's -f option an HTTP error page counts as
    // fetched; it is the parse below that turns it away and moves on to the next address.
    auto fetched = run_curl({"-sL", "-m", "6", url});
    if (!fetched) continue;
    auto remote = parse_advice_file(*fetched);
    if (!remote) continue;
    // The first valid copy decides, newer or not.
    if (remote->version > current.version) current = std::move(*remote);
    break;
  }
  std::vector<Advice> kept;
  for (auto& advice : current.advices) {
    if (applies_here(advice)) kept.push_back(std::move(advice));
  }
  return kept;
}

// Writes the shape parse_advice reads, with the probe value under the member its kind requires.
// The ordered type keeps the members in the order they are added here.
ordered_json advice_json(const Advice& a) {
  ordered_json when = ordered_json::array();
  for (const auto& p : a.when) {
    ordered_json probe = ordered_json::object();
    probe["kind"] = p.kind;
    probe[p.kind == "file_exists" ? "path" : "name"] = p.value;
    when.push_back(std::move(probe));
  }
  ordered_json out = ordered_json::object();
  out["id"] = a.id;
  out["os"] = a.os;
  out["title"] = a.title;
  out["detail"] = a.detail;
  out["url"] = a.url;
  out["severity"] = a.severity;
  out["when"] = std::move(when);
  return out;
}

}  // namespace kavio
