#pragma once
// The last route for Codex when its npm install failed even after the repair:
// the official single-file Codex program, downloaded from the maker's mirror
// (then the project's releases), checked against the SHA-256 this program
// carries for that release before anything is unpacked, placed in
// ~/.local/bin/codex, older npm launchers that would be found first removed,
// the folder put on PATH (the shell start file and this process), verified.
//
// Before anything is fetched it checks that libcrypto can be loaded (without
// it no download can be checked: the error names the library, and nothing is
// fetched, deleted or tried again) and that some source answers at all.
//
// The fall-back never makes a result worse: any failure sends one "error"
// line and hands the previous result back unchanged. Downloads go to a private
// place of this run, so a partial or planted file of another run is never
// used; it is removed when the run ends.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "installer/install_engine.hpp"
#include "platform/host_platform.hpp"

namespace kavio {

// The release the fall-back installs.
inline constexpr std::string_view CODEX_FALLBACK_RELEASE = "rust-v0.143.0";

struct CodexBinarySource {
  std::string label;  // "国内镜像", "GitHub"
  std::string url;
};

// Where the program comes from and how a good download is recognised.
struct CodexFallbackPlan {
  std::vector<CodexBinarySource> sources;  // asked in order
  std::string archive_name;                // the download's file name
  std::string executable;                  // the program's name inside the archive
  std::string sha256;                      // of the archive, lower-case hex
  std::uint64_t min_bytes = 0;             // a smaller download is incomplete
  unsigned tries_per_source = 4;
  std::chrono::milliseconds pause{2000};   // after each failed try
};

// The plan for a machine: Linux on x86-64 or arm64 (and the Mac archives of
// the same release); nothing for others.
std::optional<CodexFallbackPlan> codex_fallback_plan(HostPlatform platform);

InstallToolResult codex_binary_fallback(const Skill& manifest, const std::string& tool_id,
                                        InstallToolResult previous, const InstallSink& sink,
                                        const InstallEngineServices& services = {});
InstallToolResult codex_binary_fallback(const Skill& manifest, const std::string& tool_id,
                                        InstallToolResult previous, const InstallSink& sink,
                                        const CodexFallbackPlan& plan, const InstallEngineServices& services);

}  // namespace kavio
