#pragma once
// Where the system finds its files. Every call reads the environment afresh.
//
// effective_home_dir honours KAVIO_TEST_HOME, so that self-tests can move the
// managed tools' files into a sandbox; the system's own folders (~/.kavio and
// the logs) never follow it.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kavio {

// A variable counts only when it is set and its value is valid UTF-8.
std::optional<std::string> env_var(const std::string& name);

std::filesystem::path effective_home_dir();
// The user's home folder, the one rule every caller uses: USERPROFILE, else
// HOME (the first that is set; an empty value is used as it is). Nothing when
// neither is set; KAVIO_TEST_HOME is not followed.
std::optional<std::filesystem::path> find_home_dir();
// find_home_dir, else "." (the current folder).
std::filesystem::path home_dir();
// Same rule as home_dir; the name some callers use for the user's profile folder.
inline std::filesystem::path profile_home_dir() { return home_dir(); }
std::filesystem::path kavio_home_dir();
std::filesystem::path logs_dir();
std::filesystem::path claude_settings_path();

// Codex's folder, the one rule every part that reads or writes Codex's files
// follows (its configuration, auth.json, AGENTS.md, session logs, snapshots,
// the import): the folder CODEX_HOME names when it is set and not empty, else
// .codex in `home`, the caller's own home folder (effective_home_dir() for the
// one without an argument). CODEX_HOME is taken as normal_folder_path makes
// it, so "/x/ch/", "/x/ch/." and "/x//ch" all name the folder /x/ch: a name
// beside it (a staged copy, a moved-aside one) lies beside it, not inside.
// Under a test home a CODEX_HOME that lies outside it (inherited from the
// user's shell) is not followed, so that a sandboxed run never reaches the
// user's real files; one inside it (a sandbox's own) is.
std::filesystem::path codex_home_dir();
std::filesystem::path codex_home_dir_in(const std::filesystem::path& home);
// A folder's name as one spelling: doubled separators and "." parts dropped,
// no separator at the end (the root stays "/"). ".." parts are kept as they
// are, since a link before one decides where it leads; an empty or all-"."
// relative name is ".".
std::filesystem::path normal_folder_path(std::string_view name);
// .codex in `home`: Codex's folder where CODEX_HOME says nothing.
std::filesystem::path default_codex_home_in(const std::filesystem::path& home);
// codex_home_dir(), or the user's error when CODEX_HOME names something Codex
// cannot use as its folder (a file, or a path through one): nothing of
// Codex's can be read or written there. A folder that is not there yet is
// no error: the writers make it.
std::expected<std::filesystem::path, std::string> usable_codex_home_dir();
// The refusal of `dir` as Codex's folder, when it is not one.
std::optional<std::string> codex_home_problem(const std::filesystem::path& dir);

// Whether `path` lies (lexically, links not resolved) inside the system's own
// folder: kavio_home_dir(), or .kavio in effective_home_dir(). Nothing there is
// written through a symbolic link.
bool is_in_kavio_home(const std::filesystem::path& path);

// Whether `home` is a throw-away folder a self-test may write into: it exists,
// lies (links resolved) strictly below the temporary folder (also resolved),
// and neither is nor holds the account's real home folder.
bool is_sandbox_home(const std::filesystem::path& home);

}  // namespace kavio
