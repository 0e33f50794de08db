#pragma once
// Office documents. The document actions (doc.inspect, doc.read, doc.edit) do
// no document work themselves: they find the office skill packs' scripts under
// ~/.kavio/skills and run them, a Python script for reading and a Node script
// for editing, each printing one JSON object that becomes the action's result.
// Presentations and older or OpenDocument text files are converted to PDF by
// LibreOffice for the page, cached per file version.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/process.hpp"

namespace kavio {

using json = nlohmann::json;

// One script of a skill pack that the document actions use or look for.
struct DocScript {
  std::string_view pack;
  std::string_view script;
};
// In the order doc.inspect lists them: the edit and read scripts, then the
// three generators.
inline constexpr DocScript kDocScripts[] = {
    {"kavio-office-edit", "edit-office.mjs"}, {"kavio-office-read", "read-doc.py"},
    {"kavio-docx", "gen-docx.mjs"},           {"kavio-xlsx", "gen-xlsx.mjs"},
    {"kavio-ppt", "gen-pptx.mjs"},
};

// ~/.kavio/skills/<pack>/scripts/<script>.
std::filesystem::path doc_skill_script_path(std::string_view pack, std::string_view script);
// The packs whose script is not on disk, in the order given.
std::vector<std::string> missing_doc_packs(std::span<const DocScript> scripts);

// Runs a prepared script to its end: its PATH gets the tool folders (and the
// portable Node's) in front, standard input is empty, and the script runs in a
// process group of its own, which is ended as a whole when the script is still
// running `timeout` after its start. The result is the first JSON object the
// script printed on standard output; `label` names the step in every error.
std::expected<json, std::string> run_doc_script(Command command, std::string_view label,
                                                std::chrono::seconds timeout);

// The action bodies (input after the runner's checks).
json doc_inspect();
std::expected<json, std::string> doc_read(const json& input);
std::expected<json, std::string> doc_edit(const json& input);

// --- Office to PDF ---

// ~/.kavio/cache/officepdf.
std::filesystem::path officepdf_cache_dir();
// Whether the page gets a PDF for this file: .pptx .ppt .doc .odp .odt, any case.
bool needs_pdf_conversion(std::string_view path);
// LibreOffice's soffice program: the tool folders, then PATH, then the usual
// install places.
std::optional<std::filesystem::path> find_soffice();
// The cache folder name of a file version: FNV-1a 64 of "path|size|mtime" as
// 16 lower-case hexadecimal digits.
std::string officepdf_cache_key(std::string_view path);

struct ConvertLimits {
  std::chrono::milliseconds timeout{std::chrono::seconds(90)};
};
// The PDF of an office file (converted now or from the cache), nothing when the
// file's kind is not converted or LibreOffice is not installed, or an error text.
// The path must be absolute.
std::expected<std::optional<std::filesystem::path>, std::string> convert_office_to_pdf(
    const std::string& path, const ConvertLimits& limits = {});

// The --office-pdf-test switch: converts the file named after the switch, prints
// a JSON report and returns the exit status (1 when the conversion failed).
int office_pdf_self_test(const std::vector<std::string>& args);

// Registers the office_to_pdf command and binds the document actions.
void wire_doc();

}  // namespace kavio
