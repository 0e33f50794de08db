#pragma once
// Pictures from the maker's cloud: text-to-image with one fallback model,
// image edit with reference pictures, the draw history of the last attempts
// in ~/.kavio/draw, the QR poster export, and the base64 helpers pictures
// travel in between page and back end.
//
// Requests carrying the key go through run_curl_with_headers, so the key is
// never on a command line; temporary files are created with unique names, so
// any number of generations and edits may run at once.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kavio {

// ---- Results

struct ImageResult {
  std::optional<std::string> b64;  // standard base64 with padding
  std::optional<std::string> url;
  std::string model;
  std::optional<std::string> revised_prompt;
  std::optional<std::string> fallback_from;  // label of the model first asked for
};
// {b64, url, model, revised_prompt, fallback_from} in that order, absent as null.
nlohmann::ordered_json image_result_json(const ImageResult& result);

inline constexpr std::string_view kDefaultImageModel = "gpt-image-2";
inline constexpr std::string_view kDefaultImageSize = "1024x1024";
inline constexpr std::string_view kMissingCloudKeyText = "缺少 API Key（请先充值开通zeplon云）";

// "GPT Image 2", "Seedream 4.0", "通义千问图片", else the id itself.
std::string image_model_label(std::string_view model);

// ---- Generation

// One request, no fallback: the result (b64 possibly absent) or the raw error.
std::expected<ImageResult, std::string> request_image_generation(const std::string& key, const std::string& prompt,
                                                                 const std::string& model, const std::string& size,
                                                                 const std::optional<std::string>& quality);
// A parsed images reply for `model`: the first picture, or what went wrong.
std::expected<ImageResult, std::string> parse_image_response(const nlohmann::json& reply, const std::string& model);
// Fills b64 from url when only url is there and the download works; never fails.
// The download carries no key: the address may name any host.
ImageResult download_image_base64(ImageResult result);
// A result without picture data becomes the overseas-CDN error.
std::expected<ImageResult, std::string> require_image_data(std::expected<ImageResult, std::string> outcome);

bool is_retryable_image_error(std::string_view text);
bool is_safety_rejection(std::string_view text);
// The user's sentence for a raw error text.
std::string friendly_image_error(std::string_view text);

// Generation with one retry on a second model; errors are the user's sentences.
// Blocks (up to 600 s per request).
std::expected<ImageResult, std::string> generate_image_with_fallback(const std::string& key,
                                                                     const std::string& prompt,
                                                                     const std::string& model,
                                                                     const std::string& size,
                                                                     const std::optional<std::string>& quality);

// ---- Edit

// The reference pictures (data URLs or bare base64, standard or URL-safe
// alphabet) changed by the instruction, with one retry on a second model.
std::expected<ImageResult, std::string> edit_image_with_fallback(const std::string& key, const std::string& prompt,
                                                                 const std::string& model, const std::string& size,
                                                                 const std::vector<std::string>& images);
// One multipart request: the instruction from its file, one file field per
// reference ("image" for one, "image[]" for several).
std::expected<ImageResult, std::string> image_edit_request(const std::string& key,
                                                           const std::filesystem::path& prompt_file,
                                                           const std::string& model, const std::string& size,
                                                           const std::vector<std::filesystem::path>& references);

// ---- Draw history

struct DrawRecord {
  std::uint64_t id = 0;
  std::string prompt;
  std::string model;
  std::string size;
  std::optional<std::string> file;
  std::optional<std::string> revised;
  std::optional<std::string> error;
  std::uint64_t ts = 0;
};

struct DrawHistoryFile {
  std::uint32_t version = 1;
  std::vector<DrawRecord> items;  // newest first
};

inline constexpr std::size_t kMaxDrawRecords = 30;

std::filesystem::path draw_dir();
std::filesystem::path draw_history_path();
// The history; a missing or damaged file reads as empty.
DrawHistoryFile load_draw_history();
// Adds one record (newest first, at most 30; a dropped record takes its image
// file with it). A damaged history is kept aside as history.json.damaged
// before the new one is written. Returns the new id.
std::expected<std::uint64_t, std::string> save_draw_record(const std::string& prompt, const std::string& model,
                                                           const std::string& size,
                                                           const std::optional<std::string>& image_b64,
                                                           const std::optional<std::string>& revised,
                                                           const std::optional<std::string>& error);
// The page's list: {id, prompt, model, size, src, revised, error, ts} per record.
nlohmann::ordered_json list_draw_items();
// Removes every record's image file and the history file.
void clear_draw_history();

// ---- Base64 (encoding: base64_encode of platform/desktop_bridge.hpp)

enum class Base64Alphabet { Standard, StandardOrUrlSafe };
// Forgiving decode: white space and "=" skipped anywhere, leftover bits
// dropped; any byte outside the alphabet: "图片数据编码异常".
std::expected<std::string, std::string> decode_base64_lenient(std::string_view text,
                                                              Base64Alphabet alphabet = Base64Alphabet::Standard);
// The part of a data URL after its last ",", or the whole text.
std::string_view data_url_payload(std::string_view text);

// ---- Saving through the native dialog

// Asks where to save (default name, one filter) and writes the file there:
// the chosen path, nothing when the user cancelled, or "路径无效: …" /
// "导出失败: …".
std::expected<std::optional<std::string>, std::string> export_with_dialog(const std::string& default_name,
                                                                         const std::string& filter_name,
                                                                         const std::string& extension,
                                                                         const std::filesystem::path& source);
std::expected<std::optional<std::string>, std::string> export_bytes_with_dialog(const std::string& default_name,
                                                                               const std::string& filter_name,
                                                                               const std::string& extension,
                                                                               std::string_view bytes);

// A new file named prefix, six random characters and suffix, created
// exclusively (mode 0600) with `content`, in `folder` (the temporary folder
// when none is given): two calls never share a file.
std::expected<std::filesystem::path, std::string> write_unique_temp_file(
    std::string_view prefix, std::string_view suffix, std::string_view content,
    const std::optional<std::filesystem::path>& folder = std::nullopt);

// ---- Pieces the video module shares

// The cloud's API base followed by `path`.
std::string cloud_api_url(std::string_view path);
// "Authorization: Bearer " and the key, for run_curl_with_headers.
std::string bearer_header(const std::string& key);
bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles);

// A stored list file {"version": n, "items": [...]}, read strictly. `take`
// gets each item in order and says whether it is a whole record; one that is
// not makes the whole file damaged.
struct StoredListRead {
  std::uint32_t version = 1;
  bool damaged = false;  // a file is there but is not such a list
};
StoredListRead read_stored_list(const std::filesystem::path& path,
                                const std::function<bool(const nlohmann::json& item)>& take);
// Replaces the file in one step with {version, items}, pretty-printed. When
// the file there was read as damaged it is kept aside as <name>.damaged first,
// and the user is told (lib/set_aside.hpp, in the log of `topic`).
std::expected<void, std::string> write_stored_list(const std::filesystem::path& path, std::uint32_t version,
                                                   const nlohmann::ordered_json& items, const StoredListRead& read,
                                                   std::string_view topic);
// The id of a new record of such a list, whose records name their files
// `<id><extension>` in `folder`: fresh_stamp_id past the newest of `ids`, one
// that neither a record nor a file (left by a lost record) has. Call it under
// the list's lock.
std::uint64_t fresh_id_among(const std::vector<std::uint64_t>& ids, const std::filesystem::path& folder,
                             std::string_view extension);
// The same for the records themselves (each with an `id`).
template <class Record>
std::uint64_t fresh_record_id(const std::vector<Record>& records, const std::filesystem::path& folder,
                              std::string_view extension) {
  std::vector<std::uint64_t> ids;
  for (const auto& r : records) ids.push_back(r.id);
  return fresh_id_among(ids, folder, extension);
}
// Member readers for such records: false when the member is missing or of
// another type (an optional text may also be missing or null).
bool read_member(const nlohmann::json& object, const char* name, std::uint64_t& out);
bool read_member(const nlohmann::json& object, const char* name, std::string& out);
bool read_member(const nlohmann::json& object, const char* name, std::optional<std::string>& out);
// The text, or null.
nlohmann::ordered_json text_or_null(const std::optional<std::string>& text);

// Registers the module's page commands.
void wire_image();

}  // namespace kavio
