#pragma once
// The embedded front end: the files of the page's build, Brotli-compressed when
// the executable is built (tools/asset_gen.cpp writes the table, sorted by
// path), decompressed on each request.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/desktop.hpp"

namespace kavio {

struct EmbeddedAsset {
  const char* path;  // "/index.html", "/assets/…"
  const unsigned char* data;  // a Brotli stream
  std::size_t size;
};

// Written by the build.
extern const EmbeddedAsset kFrontendAssets[];
extern const std::size_t kFrontendAssetCount;
// "'sha256-…'" of every script file, for a content-security policy.
extern const char* const kFrontendScriptHashes[];
extern const std::size_t kFrontendScriptHashCount;

struct FrontendAssets {
  std::span<const EmbeddedAsset> files;  // in ascending byte order of their paths
  std::span<const char* const> script_hashes;
};
FrontendAssets frontend_assets();

// The compressed entry of a path, exact match only.
const EmbeddedAsset* find_frontend_asset(std::string_view path);
// The decompressed file with its content type; "/" and "" mean "/index.html".
std::optional<AssetFile> load_frontend_asset(std::string_view path);

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size);

}  // namespace kavio
