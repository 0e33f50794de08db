#include "providers/writers/tools.hpp"

#include <functional>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "lib/try.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fs_probe.hpp"
#include "providers/config_write.hpp"
#include "providers/official_check.hpp"
#include "providers/text_escape.hpp"
#include "providers/writers/hermes.hpp"
#include "providers/writers/json_settings.hpp"
#include "providers/writers/json_text.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

constexpr const char* kProviderId = "kavio-zeplon";
constexpr const char* kModelPrefix = "kavio-zeplon/";
constexpr const char* kQwenEnvKey = "KAVIO_ZEPLON_API_KEY";

// Files that hold the key are created readable by their owner only.
constexpr unsigned kKeyFileMode = 0600;
constexpr unsigned kPlainFileMode = 0644;

std::expected<void, std::string> make_parent(const fs::path& file, std::string_view error_prefix) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(std::string(error_prefix) + ec.message());
  return {};
}

// How each program reads its file, as found with the programs themselves:
// Qwen Code strips comments of both kinds but refuses to start on a trailing
// comma; OpenCode reads JSONC with trailing commas; pi reads models.json with
// "//" comments and trailing commas (a "/* */" comment loses every model of
// it) and settings.json as plain JSON. Crush is taken to read plain JSON: a
// file with anything more is refused rather than guessed at.
constexpr JsonDialect kOpenCodeDialect{true, true, true, "OpenCode", true, true};  // jsonc-parser
constexpr JsonDialect kCrushDialect{false, false, false, "Crush", false, true};  // Go: a lone surrogate reads as U+FFFD
constexpr JsonDialect kPiModelsDialect{true, false, true, "pi", true, true};  // JSON.parse after its own stripping
constexpr JsonDialect kPiSettingsDialect{false, false, false, "pi", true, true};  // JSON.parse
constexpr JsonDialect kQwenDialect{true, true, false, "Qwen Code", true, true};  // JSON.parse after stripping

// This system's entries taken out of `doc`. `original` is the user's file from
// before the first switch ({} when there was none): what was there comes back,
// and what this system created around its entries goes; without it (no backup)
// only the entries go.
using Revert = void (*)(ordered_json& doc, const ordered_json* original);
void revert_opencode(ordered_json& doc, const ordered_json* original);
void revert_crush(ordered_json& doc, const ordered_json* original);
void revert_pi_settings(ordered_json& doc, const ordered_json* original);
void revert_pi_models(ordered_json& doc, const ordered_json* original);
void revert_qwen(ordered_json& doc, const ordered_json* original);

struct ToolFile {
  fs::path (*path)();
  const JsonDialect* dialect;
  const char* write_error;
  const char* restore_error;
  unsigned mode;  // of a new file; one that receives the key is narrowed to its owner
  Revert revert;  // the way back without a record or a proof
  // What tells the switch's write in a file that holds no key (the proof's
  // anchor), and the tool's file that holds the key, whose write in force
  // the write of this one goes along with; nothing for a file that holds it.
  const char* anchor = nullptr;
  const ToolFile* keyed = nullptr;
};

const ToolFile kOpenCodeFile{opencode_config_path, &kOpenCodeDialect, "写 opencode.json 失败: ",
                             "还原 OpenCode 配置失败: ", kKeyFileMode, revert_opencode};
const ToolFile kCrushFile{crush_config_path, &kCrushDialect, "写 crush.json 失败: ", "还原 Crush 配置失败: ",
                          kKeyFileMode, revert_crush};
const ToolFile kPiModelsFile{pi_models_path, &kPiModelsDialect, "写 pi models.json 失败: ",
                             "还原 pi models.json 失败: ", kKeyFileMode, revert_pi_models};
const ToolFile kPiSettingsFile{pi_settings_path,   &kPiSettingsDialect, "写 pi settings.json 失败: ",
                               "还原 pi settings.json 失败: ", kPlainFileMode,   revert_pi_settings,
                               "defaultProvider",  &kPiModelsFile};
const ToolFile kQwenFile{qwen_settings_path, &kQwenDialect, "写 Qwen settings.json 失败: ", "还原 Qwen 配置失败: ",
                         kKeyFileMode, revert_qwen};

std::vector<const ToolFile*> files_of(std::string_view tool) {
  if (tool == "OpenCode") return {&kOpenCodeFile};
  if (tool == "Crush") return {&kCrushFile};
  if (tool == "pi") return {&kPiModelsFile, &kPiSettingsFile};
  if (tool == "Qwen Code") return {&kQwenFile};
  return {};
}

SettingsReader reader_of(const ToolFile& f) { return detail::json_settings_reader(*f.dialect); }

ConfigFileOptions write_options(const ToolFile& f) {
  return {std::string(f.dialect->program), "JSON", f.mode, f.mode == kKeyFileMode, f.write_error};
}

// The edits of one file, made through the record of this system's writes.
using Edit = std::function<std::expected<void, std::string>(RecordedSettings&)>;

std::expected<UnrecordedWayBack, std::string> tool_way_back_unrecorded(const ToolFile& f);

// Every file of a tool as one change: one its program could not read stops
// the writer before the first is written, and a kill part-way is finished by
// the next change. Where no record is kept and the tool's files hold a key or
// an address this system writes (its fixed ids alone may be names of the
// user's), each file its way back changes starts from there.
std::expected<void, std::string> write_files(const std::string& key,
                                             std::initializer_list<std::pair<const ToolFile*, Edit>> edits) {
  const KavioKeys keys = kavio_keys();
  bool ours = false;
  for (const auto& [file, edit] : edits) {
    auto text = read_file(file->path());
    ours = ours || (text && holds_kavio_key_or_address(*text, keys_telling_ours(file->path(), keys)));
  }
  ConfigChangeSet change;
  for (const auto& [file, edit] : edits) {
    ConfigFileOptions options = write_options(*file);
    if (file->mode == kKeyFileMode) options.proof.key = key;
    if (file->anchor) options.proof.anchors = {settings_path({file->anchor})};
    // Where this system's copies stand beside the file it wrote it before:
    // its fixed ids there are its own entries, whatever key stands under
    // them (one too short to tell by, a provider of the user's).
    auto way_back = [f = file, ours]() -> std::expected<UnrecordedWayBack, std::string> {
      UnrecordedWayBack way = KAVIO_TRY(tool_way_back_unrecorded(*f));
      const bool written_before = way.ours && kavio_copies_beside(f->path());
      way.ours = (ours || written_before) && way.text != read_file(f->path()).value_or(std::string());
      return way;
    };
    std::optional<EditStart> start = KAVIO_TRY(start_without_record(file->path(), way_back, options));
    RecordedSettings* settings =
        KAVIO_TRY(change.edit(file->path(), reader_of(*file), std::move(options), std::move(start)));
    KAVIO_TRY(edit(*settings));
  }
  return change.commit();
}

std::string json_of(const ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// Each program reads its file as one object: anything else at the top is a
// file it cannot use. For the older restore below.
std::expected<std::optional<JsonText>, std::string> load_tool_file(const ToolFile& f) {
  const fs::path file = f.path();
  auto doc = KAVIO_TRY(detail::load_json_config(file, *f.dialect));
  if (doc && doc->root && !doc->value.is_object()) {
    return std::unexpected(damaged_config_error(file, "JSON", "最外层不是一个对象"));
  }
  return doc;
}

const ordered_json* value_at(const ordered_json& doc, const std::vector<std::string>& path) {
  const ordered_json* node = &doc;
  for (const auto& key : path) {
    if (!node->is_object()) return nullptr;
    auto it = node->find(key);
    if (it == node->end()) return nullptr;
    node = &*it;
  }
  return node;
}

void erase_at(ordered_json& doc, const std::vector<std::string>& path) {
  if (path.empty()) return;
  auto parent = const_cast<ordered_json*>(value_at(doc, {path.begin(), path.end() - 1}));
  if (parent && parent->is_object()) parent->erase(path.back());
}

void put_back(ordered_json& doc, const std::vector<std::string>& path, const ordered_json* original) {
  const ordered_json* was = original ? value_at(*original, path) : nullptr;
  if (was) json_set_path(doc, path, *was);
  else erase_at(doc, path);
}

// Empty objects and arrays along `path` that the original did not have.
void prune(ordered_json& doc, const std::vector<std::string>& path, const ordered_json* original) {
  if (!original) return;
  for (std::size_t n = path.size(); n > 0; --n) {
    std::vector<std::string> prefix(path.begin(), path.begin() + static_cast<long>(n));
    const ordered_json* node = value_at(doc, prefix);
    if (!node || !(node->is_object() || node->is_array()) || !node->empty()) return;
    if (value_at(*original, prefix)) return;
    erase_at(doc, prefix);
  }
}

bool text_starts_with(const ordered_json* value, std::string_view prefix) {
  return value && value->is_string() && value->get_ref<const std::string&>().starts_with(prefix);
}

bool is_text(const ordered_json* value, std::string_view text) {
  return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

void revert_opencode(ordered_json& doc, const ordered_json* original) {
  if (value_at(doc, {"provider", kProviderId})) put_back(doc, {"provider", kProviderId}, original);
  if (text_starts_with(value_at(doc, {"model"}), kModelPrefix)) put_back(doc, {"model"}, original);
  prune(doc, {"provider"}, original);
}

void revert_crush(ordered_json& doc, const ordered_json* original) {
  if (value_at(doc, {"providers", kProviderId})) put_back(doc, {"providers", kProviderId}, original);
  for (const char* size : {"large", "small"}) {
    if (is_text(value_at(doc, {"models", size, "provider"}), kProviderId)) put_back(doc, {"models", size}, original);
  }
  prune(doc, {"providers"}, original);
  prune(doc, {"models"}, original);
}

void revert_pi_settings(ordered_json& doc, const ordered_json* original) {
  if (is_text(value_at(doc, {"defaultProvider"}), kProviderId)) {
    put_back(doc, {"defaultProvider"}, original);
    put_back(doc, {"defaultModel"}, original);
  } else if (text_starts_with(value_at(doc, {"defaultModel"}), kModelPrefix)) {
    put_back(doc, {"defaultModel"}, original);  // written so by earlier versions
  }
}

void revert_pi_models(ordered_json& doc, const ordered_json* original) {
  if (value_at(doc, {"providers", kProviderId})) put_back(doc, {"providers", kProviderId}, original);
  prune(doc, {"providers"}, original);
}

void revert_qwen(ordered_json& doc, const ordered_json* original) {
  std::vector<std::string> ours;  // the models of this system's entries
  auto list = const_cast<ordered_json*>(value_at(doc, {"modelProviders", "openai"}));
  if (list && list->is_array()) {
    ordered_json kept = ordered_json::array();
    for (auto& element : *list) {
      if (is_foreign_qwen_provider(element)) {
        kept.push_back(element);
      } else if (auto id = value_at(element, {"id"}); id && id->is_string()) {
        ours.push_back(id->get<std::string>());
      }
    }
    *list = std::move(kept);
  }
  const bool our_key = value_at(doc, {"env", kQwenEnvKey}) != nullptr;
  if (our_key) put_back(doc, {"env", kQwenEnvKey}, original);
  // The selection the switch made with its entries: back as the user had
  // it, or, where nothing says what that was, out with the entries it
  // selected (the reply then says the user's own could not come back).
  if (original || !ours.empty() || our_key) {
    // Without an original, an "openai" that the user's own entries may use stays.
    const bool users_entries = list && list->is_array() && !list->empty();
    if ((original || !users_entries) && is_text(value_at(doc, {"security", "auth", "selectedType"}), "openai")) {
      put_back(doc, {"security", "auth", "selectedType"}, original);
    }
    auto name = value_at(doc, {"model", "name"});
    if (name && name->is_string() &&
        std::find(ours.begin(), ours.end(), name->get_ref<const std::string&>()) != ours.end()) {
      put_back(doc, {"model", "name"}, original);
    }
  }
  prune(doc, {"modelProviders", "openai"}, original);
  prune(doc, {"env"}, original);
  prune(doc, {"security", "auth"}, original);
  prune(doc, {"model"}, original);
}

// A file without a record of this system's writes (written by an older
// version, or the record lost with ~/.kavio): where the proof of its writes
// stands beside it, the way back by proof (way_back_by_proof). Otherwise (an
// older version's file, the proof lost): byte for byte when nothing but
// this system's entries changed since the user's file (a true copy beside it,
// users_backup), else the live file with only those entries taken out (the
// user's later changes and comments stay). Where neither such a copy nor the
// note that there was no file says what the user had, its entries (found by
// their fixed ids) still go, and the note names each place where what they
// replaced cannot be given back. A file that does not parse is left alone,
// unless it holds this system's entries: then it is refused, since neither
// leaving the key in nor overwriting the user's edits is right.
std::expected<UnrecordedWayBack, std::string> tool_way_back_unrecorded(const ToolFile& f) {
  const fs::path file = f.path();
  UnrecordedFile proven{file, reader_of(f), write_options(f), std::string(f.dialect->program), file.filename().string()};
  if (const ToolFile* keyed = f.keyed) {
    proven.along = [keyed] {
      const fs::path other = keyed->path();
      auto text = read_file(other);
      if (!text) return false;
      auto doc = reader_of(*keyed)(other, *text);
      return doc && !proven_writes(other, **doc).proven.empty();
    };
  }
  if (auto by_proof = KAVIO_TRY(way_back_by_proof(proven))) return std::move(*by_proof);
  auto original_text = users_backup(file, reads_as_settings(file, reader_of(f)));
  std::optional<ordered_json> original;
  if (original_text) {
    // Read as the tool reads it, in its own member order; nothing but a
    // comment in it reads as no settings at all.
    auto parsed = read_json_text(*original_text, *f.dialect);
    original = parsed && parsed->value.is_object() ? std::move(parsed->value) : ordered_json::object();
  }
  const bool no_file_before = !original_text && entry_exists(no_original_marker_path(file));
  const bool known = original_text || no_file_before;
  const std::optional<std::string> raw = KAVIO_TRY(read_config_file(file, "JSON"));
  auto holds_ours = [&](const std::string& t) {
    return t.find(kProviderId) != std::string::npos || t.find(kQwenEnvKey) != std::string::npos;
  };
  UnrecordedWayBack way{raw && holds_ours(*raw), raw, ""};
  if (!known && !way.ours) return way;
  if (no_file_before) original = ordered_json::object();
  if (!raw) {
    // Deleted since: the user's file comes back.
    if (original_text && original) way.text = *original_text;
    return way;
  }
  auto doc = load_tool_file(f);
  if (!doc) {
    if (!way.ours) return way;
    return std::unexpected(doc.error());
  }
  if (!*doc || !(*doc)->root) return way;
  ordered_json value = (*doc)->value;
  f.revert(value, original ? &*original : nullptr);
  std::vector<std::string> taken_out;  // where this system's entries were, when nothing says what was there
  if (!known) taken_out = changed_json_places(json_of((*doc)->value), json_of(value));
  if (original_text && original && value == *original) {
    way.text = *original_text;
  } else if (value == (*doc)->value) {
    return way;  // nothing of this system's in it
  } else {
    auto patched = json_text_for(&**doc, value);
    if (!patched) return std::unexpected(detail::comments_kept_error(file, patched.error()));
    way.text = std::move(*patched);
  }
  // There was no file: one holding nothing goes again.
  if (no_file_before && value.is_object() && value.empty()) way.text.reset();
  if (!known) way.lost = lost_values_note(f.dialect->program, file.filename().string(), taken_out);
  return way;
}

// The way back for every file of a tool, as one change; a file without a
// record of this system's writes gets the older rules. The reply is what
// could not be given back ("" when everything came back), file by file.
std::expected<std::string, std::string> restore_files(std::initializer_list<const ToolFile*> files) {
  ConfigChangeSet change;
  std::vector<bool> recorded;
  for (const ToolFile* file : files) {
    ConfigFileOptions options = write_options(*file);
    options.write_error = file->restore_error;
    recorded.push_back(KAVIO_TRY(change.restore(file->path(), reader_of(*file), options)));
  }
  KAVIO_TRY(change.commit());
  std::vector<std::string> notes;
  std::size_t n = 0;
  for (const ToolFile* file : files) {
    if (recorded[n++]) {
      notes.push_back(change.lost(file->path()));
      continue;
    }
    notes.push_back(
        KAVIO_TRY(give_back_unrecorded(file->path(), tool_way_back_unrecorded(*file), file->restore_error, kKeyFileMode)));
  }
  return joined_notes(notes);
}

std::string kavio_name(const ProviderPreset& preset) { return preset.name + "（Kavio）"; }

}  // namespace

std::expected<void, std::string> check_tool_config(const ProviderPreset& preset, const std::string& key,
                                                   const std::string& model, std::string_view tool) {
  if (trim_unicode(key).empty()) return std::unexpected("API Key 不能为空");
  if (trim_unicode(preset.openai_base).empty()) {
    return std::unexpected(fmt::format("{} 不支持 {}（缺 OpenAI 兼容端点）", preset.name, tool));
  }
  for (auto [what, value] : {std::pair<std::string_view, std::string_view>{"服务商名称", preset.name},
                             {"接入地址", preset.openai_base},
                             {"API Key", key},
                             {"模型名", model}}) {
    KAVIO_TRY(refuse_control_chars(what, value));
  }
  // A file the tool itself could not read is not rewritten.
  for (const ToolFile* f : files_of(tool)) {
    const fs::path file = f->path();
    if (auto in_place = refuse_no_file_in_place(file); !in_place) {
      return std::unexpected(f->write_error + in_place.error());
    }
    if (auto text = KAVIO_TRY(read_config_file(file, "JSON"))) KAVIO_TRY(reader_of(*f)(file, std::move(*text)));
  }
  return {};
}

namespace detail {
SettingsReader json_settings_reader(const JsonDialect& dialect, std::string not_object) {
  return [dialect, not_object = std::move(not_object)](
             const fs::path& file, std::string text) -> std::expected<std::unique_ptr<SettingsText>, std::string> {
    auto doc = JsonSettingsText::read(std::move(text), dialect);
    if (!doc) return std::unexpected(damaged_config_error(file, "JSON", doc.error()));
    const SettingsKind top = doc->kind({});
    if (top != SettingsKind::Absent && top != SettingsKind::Table) {
      if (!not_object.empty()) return std::unexpected(not_object);
      return std::unexpected(damaged_config_error(file, "JSON", "最外层不是一个对象"));
    }
    return std::make_unique<JsonSettingsText>(std::move(*doc));
  };
}

std::string json_text_of(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::optional<ordered_json> read_json_config(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  auto doc = parse_ordered_json(*text);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

std::expected<std::optional<JsonText>, std::string> load_json_config(const fs::path& file,
                                                                     const JsonDialect& dialect) {
  auto text = KAVIO_TRY(read_config_file(file, "JSON"));
  // Nothing to keep in an empty file: it is written afresh.
  if (!text || is_blank(*text)) return std::optional<JsonText>();
  auto doc = read_json_text(std::move(*text), dialect);
  if (!doc) return std::unexpected(damaged_config_error(file, "JSON", doc.error()));
  return std::optional<JsonText>(std::move(*doc));
}

std::string comments_kept_error(const fs::path& file, std::string_view why) {
  return fmt::format("{} 里有注释，Kavio 没能在保留注释的前提下改好它（{}），未改动它：请手动修改或去掉注释后再切换",
                     file.string(), why);
}
}  // namespace detail

fs::path opencode_config_path() {
  return effective_home_dir() / ".config" / "opencode" / "opencode.json";
}
fs::path crush_config_path() { return effective_home_dir() / ".config" / "crush" / "crush.json"; }
fs::path pi_models_path() { return effective_home_dir() / ".pi" / "agent" / "models.json"; }
fs::path pi_settings_path() { return effective_home_dir() / ".pi" / "agent" / "settings.json"; }
fs::path qwen_settings_path() { return effective_home_dir() / ".qwen" / "settings.json"; }

void json_set_path(ordered_json& root, const std::vector<std::string>& keys, ordered_json value) {
  ordered_json* node = &root;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (!node->is_object()) *node = ordered_json::object();
    if (i + 1 == keys.size()) {
      (*node)[keys[i]] = std::move(value);
      return;
    }
    node = &(*node)[keys[i]];  // a missing member starts as null and becomes an object
  }
}

bool is_foreign_qwen_provider(const ordered_json& entry) {
  if (!entry.is_object()) return true;
  auto it = entry.find("envKey");
  return !(it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == kQwenEnvKey);
}

// ---------------------------------------------------------------------------

std::expected<void, std::string> write_opencode_config(const ProviderPreset& preset,
                                                       const std::string& key,
                                                       const std::string& model) {
  KAVIO_TRY(check_tool_config(preset, key, model, "OpenCode"));
  KAVIO_TRY(make_parent(opencode_config_path(), "创建 OpenCode 配置目录失败: "));
  return write_files(key, {{&kOpenCodeFile, [&](RecordedSettings& doc) -> std::expected<void, std::string> {
                         ordered_json entry = ordered_json::object();
                         entry["name"] = kavio_name(preset);
                         entry["npm"] = "@ai-sdk/openai-compatible";
                         entry["models"] = ordered_json::object();
                         entry["models"][model] = ordered_json{{"name", model}};
                         entry["options"] = ordered_json::object();
                         entry["options"]["apiKey"] = key;
                         entry["options"]["baseURL"] = preset.openai_base;
                         KAVIO_TRY(doc.set(settings_path({"provider", kProviderId}), json_of(entry)));
                         return doc.set(settings_path({"model"}), json_of(kModelPrefix + model));
                       }}});
}

std::expected<void, std::string> write_crush_config(const ProviderPreset& preset,
                                                    const std::string& key,
                                                    const std::string& model) {
  KAVIO_TRY(check_tool_config(preset, key, model, "Crush"));
  KAVIO_TRY(make_parent(crush_config_path(), "创建 Crush 配置目录失败: "));
  return write_files(key, {{&kCrushFile, [&](RecordedSettings& doc) -> std::expected<void, std::string> {
                         ordered_json m = ordered_json::object();
                         m["id"] = model;
                         m["name"] = model;
                         m["context_window"] = 131072;
                         m["default_max_tokens"] = 8192;
                         ordered_json entry = ordered_json::object();
                         entry["name"] = kavio_name(preset);
                         entry["type"] = "openai";
                         entry["base_url"] = preset.openai_base;
                         entry["api_key"] = key;
                         entry["models"] = ordered_json::array({m});
                         KAVIO_TRY(doc.set(settings_path({"providers", kProviderId}), json_of(entry)));
                         ordered_json pick = ordered_json::object();
                         pick["model"] = model;
                         pick["provider"] = kProviderId;
                         KAVIO_TRY(doc.set(settings_path({"models", "large"}), json_of(pick)));
                         return doc.set(settings_path({"models", "small"}), json_of(pick));
                       }}});
}

std::expected<void, std::string> write_pi_config(const ProviderPreset& preset,
                                                 const std::string& key, const std::string& model) {
  KAVIO_TRY(check_tool_config(preset, key, model, "pi"));
  KAVIO_TRY(make_parent(pi_models_path(), "创建 pi 配置目录失败: "));
  // models.json first: at no point does settings.json name a provider that
  // models.json lacks.
  return write_files(key, {{&kPiModelsFile,
                       [&](RecordedSettings& doc) -> std::expected<void, std::string> {
                         ordered_json m = ordered_json::object();
                         m["id"] = model;
                         m["name"] = model;
                         m["input"] = ordered_json::array({"text"});
                         m["contextWindow"] = 131072;
                         m["maxTokens"] = 8192;
                         ordered_json entry = ordered_json::object();
                         entry["name"] = preset.name;
                         entry["baseUrl"] = preset.openai_base;
                         entry["api"] = "openai-completions";
                         entry["apiKey"] = key;
                         entry["compat"] = ordered_json{{"supportsDeveloperRole", false}};
                         entry["models"] = ordered_json::array({m});
                         return doc.set(settings_path({"providers", kProviderId}), json_of(entry));
                       }},
                      {&kPiSettingsFile,
                       [&](RecordedSettings& doc) -> std::expected<void, std::string> {
                         // pi picks its model by provider and model id, both.
                         KAVIO_TRY(doc.set(settings_path({"defaultProvider"}), json_of(kProviderId)));
                         return doc.set(settings_path({"defaultModel"}), json_of(model));
                       }}});
}

std::expected<void, std::string> write_qwen_settings(const ProviderPreset& preset,
                                                     const std::string& key,
                                                     const std::string& model) {
  KAVIO_TRY(check_tool_config(preset, key, model, "Qwen Code"));
  KAVIO_TRY(make_parent(qwen_settings_path(), "创建 Qwen 配置目录失败: "));
  return write_files(key, {{&kQwenFile, [&](RecordedSettings& doc) -> std::expected<void, std::string> {
                         ordered_json entry = ordered_json::object();
                         entry["id"] = model;
                         entry["name"] = kavio_name(preset);
                         entry["baseUrl"] = preset.openai_base;
                         entry["description"] = "由 Kavio 配置：" + preset.name;
                         entry["envKey"] = kQwenEnvKey;
                         // The entry of this model, in place of one with the same id.
                         SettingsPath at = settings_path({"modelProviders", "openai"});
                         at.push_back(SettingsStep::where("id", model));
                         KAVIO_TRY(doc.set(at, json_of(entry)));
                         KAVIO_TRY(doc.set(settings_path({"env", kQwenEnvKey}), json_of(key)));
                         KAVIO_TRY(doc.set(settings_path({"security", "auth", "selectedType"}), json_of("openai")));
                         return doc.set(settings_path({"model", "name"}), json_of(model));
                       }}});
}

// ---------------------------------------------------------------------------

std::expected<std::string, std::string> restore_opencode_official() { return restore_files({&kOpenCodeFile}); }

std::expected<std::string, std::string> restore_crush_official() { return restore_files({&kCrushFile}); }

std::expected<std::string, std::string> restore_pi_official() {
  // settings.json first: at no point does it name a provider that models.json
  // no longer has.
  return restore_files({&kPiSettingsFile, &kPiModelsFile});
}

std::expected<std::string, std::string> restore_qwen_official() { return restore_files({&kQwenFile}); }

}  // namespace kavio
