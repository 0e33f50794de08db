/*
 * Looks up a page file by path in the embedded table and unpacks it in memory. A load runs the
 * lookup, then the decoder, then picks the content type; nothing is cached, so each load decodes
 * again.
 */
#include "app/frontend_assets.hpp"

#include <algorithm>
#include <cstring>

#include <brotli/decode.h>

#include "platform/desktop_core.hpp"

namespace kavio {

FrontendAssets frontend_assets() {
  return {std::span<const EmbeddedAsset>(kFrontendAssets, kFrontendAssetCount),
          std::span<const char* const>(kFrontendScriptHashes, kFrontendScriptHashCount)};
}

const EmbeddedAsset* find_frontend_asset(std::string_view path) {
  auto files = frontend_assets().files;
  // The generator sorts by bytes, so a binary search is one comparison per step.
  auto it = std::lower_bound(files.begin(), files.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return std::string_view(a.path) < p; });
  // lower_bound stops at the first path not less than the wanted one, so "/index" would land on
  // "/index.html"; only the equality test turns that into a miss.
  if (it == files.end() || std::string_view(it->path) != path) return nullptr;
  return &*it;
}

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  std::size_t available_in = size;
  const std::uint8_t* next_in = data;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    // With no output space offered, the decoder keeps its output in its own buffer, and
    // BrotliDecoderTakeOutput fetches it from there.
    std::size_t available_out = 0;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, nullptr, nullptr);
    std::size_t chunk = 0;
    const std::uint8_t* produced = BrotliDecoderTakeOutput(state, &chunk);
    if (chunk) out.append(reinterpret_cast<const char*>(produced), chunk);
    while (BrotliDecoderHasMoreOutput(state)) {
      produced = BrotliDecoderTakeOutput(state, &chunk);
      out.append(reinterpret_cast<const char*>(produced), chunk);
    }
  }
  BrotliDecoderDestroyInstance(state);
  // A truncated stream leaves the loop asking for more input, so it fails here too and the partial
  // text is dropped.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::optional<AssetFile> load_frontend_asset(std::string_view path) {
  // Rewritten before the lookup so that the content type also comes from the ".html" name.
  if (path.empty() || path == "/") path = "/index.html";
  const EmbeddedAsset* asset = find_frontend_asset(path);
  if (!asset) return std::nullopt;
  auto body = brotli_decompress(asset->data, asset->size);
  if (!body) return std::nullopt;
  return AssetFile{std::move(*body), mime_type_for_path(path)};
}

}  // namespace kavio
