#pragma once
// What the project around a folder configures a read-only command's tool to
// start, with enough detail for a question to name it: which settings file,
// which setting. project_runs_programs (safety/command_safety.hpp) is this
// list not being empty; the rules of what counts are written there and in
// project_config.cpp.
//
// Each finding comes with one fixed sentence that says plainly what Kavio
// found, and nothing it did not find: a setting that names a program ("git=…"
// in .npmrc), a file that is a program (a hook, a pnpmfile), or something
// that may lead to one which Kavio could not follow to its end (a submodule,
// a settings file it does not read item by item, a check that could not
// run). A setting of the user's own is named as theirs, never as the
// project's. The file is named relative to the folder's real path when it
// lies inside it, else by its real path (a file of the user's from "~").
//
// The folders looked at are those the tool reads: the folder's real path
// and the real folders above it (a work folder that is a symbolic link into
// a repository is judged by the repository around its target).
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "safety/command_safety.hpp"

namespace kavio {

// A warning as its kind and the values it names, so that a page can word it
// in its own language (the Chinese sentence travels beside it):
// - "project_setting": tool, file, setting (a setting names a program);
// - "project_program": tool, file (the file is a program the tool runs);
// - "project_unconfirmed": tool, file, detail (one of the fixed phrases of
//   project_config.cpp), setting; any of the last three may be empty;
// - "user_setting": tool, file, setting (a setting of the user's own, or the
//   computer's, names a program: "~/.gitconfig");
// - "user_driver": tool, file, attribute, settings_file, setting (the
//   project's attributes hand files to a driver the user's settings give a
//   program);
// - "git_package": word, program (a package given as a git repository).
struct WarningParts {
  std::string kind;
  std::vector<std::pair<std::string, std::string>> values;  // name, value
  bool operator==(const WarningParts&) const = default;
};

struct ProjectProgram {
  ProjectTool tool = ProjectTool::None;
  std::string file;     // the settings file or program, as shown
  std::string setting;  // "key=value" when one setting names it; empty otherwise
  std::string warning;  // the sentence a question shows
  WarningParts parts;   // the same as a kind and its values
  bool operator==(const ProjectProgram&) const = default;
};

// "git", "npm", "pnpm", "yarn", "cargo"; empty for None.
std::string_view project_tool_name(ProjectTool tool);

// What the project around `folder` names for `tool` to start; empty when
// nothing. Git gives the first finding only (each further one costs a git
// run); the settings files of npm and pnpm give each setting (a few at most).
std::vector<ProjectProgram> project_programs(ProjectTool tool, const std::filesystem::path& folder);

}  // namespace kavio
