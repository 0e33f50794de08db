/*
 * Sends a score to the score endpoint through curl and reads a percentile back from the answer.
 * The body is built as JSON text, posted with a two-second limit, and the reply is scanned for one
 * number instead of being parsed as a document. A failed run and an answer without a usable number
 * both end as an empty optional, so callers can't tell them apart.
 */
#include <fmt/format.h>

#include "diagnostics/diagnostics.hpp"
#include "lib/text.hpp"
#include "lib/curl.hpp"

namespace kavio {

namespace {
constexpr std::string_view kScoreEndpoint = "https://zeplon.cn/kavio/score";
}  // namespace

std::string score_report_body(std::uint32_t score, std::string_view version) {
  // Doubled braces are fmt's escape for literal ones. The version goes through the JSON library
  // for its quotes and escapes, and the replace handler keeps invalid UTF-8 from throwing.
  return fmt::format("{{\"score\":{},\"version\":{},\"os\":\"linux\"}}", score, nlohmann::json(std::string(version)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<std::int64_t> percentile_of(std::string_view answer) {
  constexpr std::string_view key = "\"percentile\"";
  auto at = answer.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = answer.substr(at + key.size());
  while (!rest.empty() && (rest.front() == ':' || rest.front() == ' ')) rest.remove_prefix(1);
  // Takes only the leading digits: from `"percentile": 87.5` the rest starts at `87.5` and gives
  // 87, while `null`, a quoted number or a minus sign gives nothing.
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  return parse_i64(rest.substr(0, digits));
}

std::optional<std::int64_t> report_score_task(std::uint32_t score, const std::string& version) {
  // Fire-and-forget: curl's own limit bounds the wait; any failure is no percentile.
  auto ran = run_curl_output({"-s", "--max-time", "2", "-X", "POST", "-H", "Content-Type: application/json", "-d",
                              score_report_body(score, version), std::string(kScoreEndpoint)});
  if (!ran) return std::nullopt;
  return percentile_of(ran->text);
}

}  // namespace kavio
