#include "platform/json_reader.hpp"

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "platform/atomic_file.hpp"

namespace kavio {
namespace {

// Thrown from the reader to stop at once: a document past the depth bound is
// refused before more of it is built.
struct TooDeep {};

// The library's own document builder, with the depth bound and (when strict)
// the duplicate-member check in front of it. Its callback parser is not used:
// it walks an object's members each time one of them closes, which makes an
// object of many objects quadratic.
template <class J>
class CheckedBuilder {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  CheckedBuilder(J& root, bool strict) : dom_(root, true), strict_(strict) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return dom_.number_float(v, s); }
  bool string(string_t& v) { return dom_.string(v); }
  bool binary(binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) {
    open();
    if (strict_) keys_.emplace_back();
    return dom_.start_object(n);
  }
  bool key(string_t& name) {
    if (strict_ && !keys_.empty() && !keys_.back().insert(name).second && duplicate.empty()) duplicate = name;
    return dom_.key(name);
  }
  bool end_object() {
    --depth_;
    if (strict_) keys_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    open();
    return dom_.start_array(n);
  }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& last_token, const Exception& ex) {
    return dom_.parse_error(position, last_token, ex);
  }

  std::string duplicate;

 private:
  void open() {
    if (++depth_ > kMaxJsonDepth) throw TooDeep{};
  }
  nlohmann::detail::json_sax_dom_parser<J> dom_;
  bool strict_;
  int depth_ = 0;
  std::vector<std::set<std::string>> keys_;  // member names of each open object
};

template <class J>
std::expected<J, std::string> parse_checked(std::string_view text, bool strict) {
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    return std::unexpected("invalid JSON: NUL byte at position " + std::to_string(nul + 1));
  }
  try {
    J value;
    CheckedBuilder<J> builder(value, strict);
    J::sax_parse(text.begin(), text.end(), &builder);
    if (!builder.duplicate.empty()) return std::unexpected("duplicate member \"" + builder.duplicate + "\"");
    return std::expected<J, std::string>(std::move(value));
  } catch (const TooDeep&) {
    static_assert(kMaxJsonDepth == 512, "kJsonTooDeepError names the bound");
    return std::unexpected(std::string(kJsonTooDeepError));
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(json_error_without_input(e.what()));
  }
}

template <class J>
std::expected<J, std::string> read_file_checked(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return std::unexpected(text.error());
  auto value = parse_checked<J>(*text, true);
  if (!value) return std::unexpected(path.string() + ": " + value.error());
  return value;
}

}  // namespace

std::expected<nlohmann::json, std::string> parse_json_strict(std::string_view text) {
  return parse_checked<nlohmann::json>(text, true);
}

std::expected<nlohmann::ordered_json, std::string> parse_ordered_json_strict(std::string_view text) {
  return parse_checked<nlohmann::ordered_json>(text, true);
}

std::expected<nlohmann::json, std::string> read_json_file_strict(const std::filesystem::path& path) {
  return read_file_checked<nlohmann::json>(path);
}

std::expected<nlohmann::ordered_json, std::string> read_ordered_json_file_strict(
    const std::filesystem::path& path) {
  return read_file_checked<nlohmann::ordered_json>(path);
}

std::expected<nlohmann::json, std::string> parse_json(std::string_view text) {
  return parse_checked<nlohmann::json>(text, false);
}

std::expected<nlohmann::ordered_json, std::string> parse_ordered_json(std::string_view text) {
  return parse_checked<nlohmann::ordered_json>(text, false);
}

std::string json_error_without_input(std::string_view what) {
  // "…: syntax error while parsing value - invalid literal; last read: 'sk-…'"
  std::string_view kept = what.substr(0, what.find("; last read:"));
  // "number overflow parsing '1e999'" quotes the text too.
  if (auto overflow = kept.find("number overflow parsing"); overflow != std::string_view::npos) {
    kept = kept.substr(0, overflow + std::string_view("number overflow parsing").size());
  }
  while (!kept.empty() && kept.back() == ' ') kept.remove_suffix(1);
  return std::string(kept);
}

}  // namespace kavio
