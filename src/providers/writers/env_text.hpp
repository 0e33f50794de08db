#pragma once
// A .env file (NAME=value lines), edited value by value (settings_text.hpp).
//
// Paths are [NAME]. Values cross as they are written after "NAME=" (quotes
// and all), so get() gives back exactly what set() put there. The active
// line of a name is the first line that starts with "NAME=" (blanks before it
// allowed):
// - set replaces the active line, else puts a new line right below the first
//   commented one ("# NAME=…"), else at the end;
// - remove takes the active line out.
// Every other line keeps its bytes, its line break included.
//
// Any text reads (a dotenv reader skips what it cannot use); text() reads the
// result back as dotenv readers do (python-dotenv's rules: `export`, quotes and
// their escapes, comments, values over several lines in quotes) and checks
// every variable of the file against what the edits describe.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/writers/settings_text.hpp"

namespace kavio {

class EnvText final : public SettingsText {
 public:
  explicit EnvText(std::string text);
  EnvText(EnvText&&) noexcept;
  EnvText& operator=(EnvText&&) noexcept;
  ~EnvText() override;

  SettingsKind kind(const SettingsPath& path) const override;
  std::size_t count(const SettingsPath& path) const override;
  std::optional<std::string> get(const SettingsPath& path) const override;
  std::expected<void, std::string> set(const SettingsPath& path, std::string_view value) override;
  void remove(const SettingsPath& path) override;
  std::expected<std::string, std::string> text() const override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Replaces the first active `NAME=` line, else puts the line below the first
// commented one, else appends it. The value is written as given; the lines
// come back joined with line feeds, ending with one.
std::string upsert_env_line(std::string_view text, std::string_view name, std::string_view value);

namespace detail {
// Where NAME goes among `lines`: the line to replace, else the commented line
// to put it below; neither: at the end.
struct EnvPlace {
  std::optional<std::size_t> replace;
  std::optional<std::size_t> below;
};
EnvPlace env_place(const std::vector<std::string_view>& lines, std::string_view name);

struct EnvBinding {
  std::string name;
  std::optional<std::string> value;  // nothing: a name without "="
  std::size_t offset = 0;            // where its line begins in the text
};
// The variables of a .env text as python-dotenv reads them, in order.
std::vector<EnvBinding> read_dotenv(std::string_view text);
// Whether every line of the text is blank, a comment or a NAME=value binding
// (with its value's own lines), as python-dotenv reads them: the shape of a
// .env file. A line the reader would skip, or a name without "=", is not.
bool is_dotenv_text(std::string_view text);
}  // namespace detail

}  // namespace kavio
