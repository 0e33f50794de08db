#pragma once
// Codex's config.toml: where it lives, how it is read, and what this system
// knows of the files older versions wrote. Both the driver switch and the
// Codex route edit the file value by value through TomlSettingsText
// (writers/toml_text.hpp) and the record of this system's writes; every
// other line of the user's stays as it was.
//
// Older versions wrote a head of their own (a comment holding
// kCodexManagedMarker, then model / model_provider / disable_response_storage
// lines right below it) with the provider tables it names, and the route
// wrote its block over the whole file, keeping the user's file in the route's
// backup. The functions below that take such files apart are a line scanner,
// not a TOML parser: they never reject a file (lines they cannot read are kept
// as they are) and read only single-line string values. They read and write
// no file: callers read it, and back it up and write it through
// config_write.hpp.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// codex_home_dir, the one rule for Codex's folder.
#include "lib/home.hpp"
// toml_string_value, with the rest of TOML reading.
#include "providers/writers/toml_text.hpp"

namespace kavio {

// The text every head this system writes carries; a file holding it is this
// system's to rewrite.
inline constexpr std::string_view kCodexManagedMarker = "managed by Kavio";
// The Codex route's provider table.
inline constexpr std::string_view kCodexRouteProvider = "kavio_deepseek";

// config.toml in codex_home_dir() (lib/home.hpp), the folder every reader
// and writer of Codex's files takes.
std::filesystem::path codex_config_path();

// Whether Codex can read the text as its configuration: nothing when it can,
// else where reading stops ("第 3 行第 6 列"), never quoting the text (it may
// hold a key). Read by a real TOML parser with the additions of TOML 1.1 that
// Codex accepts (\e and \xHH escapes, inline tables over several lines); a
// leading byte order mark is allowed, as Codex allows it. A file that fails
// here is one Codex refuses to start with: no writer replaces it.
std::optional<std::string> codex_config_syntax_error(std::string_view text);

// The text holds kCodexManagedMarker anywhere.
bool is_managed_by_kavio(std::string_view text);
// The text names kCodexRouteProvider anywhere.
bool mentions_codex_route(std::string_view text);

// The `model` and `model_provider` Codex uses: the top-level keys, with those
// of the active profile (`profile = "name"` and its [profiles.name] table)
// over them, as Codex applies them; an empty or non-string value counts as
// none. A text Codex cannot read is read line by line (the last definition
// above the first table decides), for a status that still says something.
struct CodexHead {
  std::optional<std::string> model;
  std::optional<std::string> model_provider;
  std::optional<std::string> profile;  // the active profile's name, when one is set
};
CodexHead read_codex_head(std::string_view text);
// The `base_url` of model_providers.<provider> (a [table], an inline table or
// dotted keys), if it has one.
std::optional<std::string> codex_provider_base_url(std::string_view text, std::string_view provider);

// The provider the driver switch points Codex at.
struct CodexProviderTable {
  std::string id;
  std::string name;
  std::string base_url;
  std::string model;
  std::string wire_api;  // "responses" (key written inline) or "chat" (key in auth.json)
  std::string bearer_token;
};
// The user's part of a file: everything but this system's head and tables;
// empty when nothing of the user's is left.
std::string codex_config_without_kavio(std::string_view text);
// The official restore's file: the user's `original` (the first backup) byte
// for byte, followed by the tables of the user's that `current` gained since
// (a header `original` does not hold); without an original, the user's part
// of `current`.
std::string codex_config_restored(std::string_view current, std::optional<std::string_view> original);

// The route's provider table, as the Codex writer puts it into config.toml.
struct CodexRouteTable {
  std::string model;
  std::string name;
  std::string base_url;
  std::string bearer_token;
};
// The bearer token of the kCodexRouteProvider table (in whichever form the
// file defines it), when it has one.
std::optional<std::string> codex_route_bearer(std::string_view text);

// The lines of every [mcp_servers...] / [[mcp_servers...]] table, each followed
// by a line break, in file order.
std::string extract_mcp_server_sections(std::string_view text);
// The MCP tables of `current` whose header `earlier` does not have: servers
// added while the route was on, which its restore must not drop.
std::string codex_mcp_tables_added(std::string_view current, std::string_view earlier);
// What taking the route out of `routed` gives: the route's backup `saved`
// followed by the MCP tables added while the route was on.
std::string codex_config_route_undone(std::string_view routed, std::string saved);

// The route's backup of the file before it took over:
// "<config>.kavio-codexproxy-bak" beside it.
std::filesystem::path codex_route_backup_for(const std::filesystem::path& config);

}  // namespace kavio
