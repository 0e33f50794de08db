/*
 * Reads a settings text once into a record that keeps the text, its value and the scan, then picks
 * how a changed value is written: afresh, or patched into the old text.
 */
#include "providers/writers/json_text.hpp"

#include "lib/try.hpp"
#include "providers/writers/json_scan.hpp"

namespace kavio {

bool JsonText::plain() const {
  return comments.empty() && !trailing_commas && !text.starts_with(detail::kByteOrderMark);
}

std::expected<JsonText, std::string> read_json_text(std::string text, const JsonDialect& dialect) {
  auto scan = KAVIO_TRY(detail::scan_json(std::move(text), dialect));
  JsonText doc;
  doc.dialect = dialect;
  doc.root = scan.has_root();
  // The text "null" also leaves a null value here, so only root tells it from an empty text.
  if (doc.root) doc.value = scan.ordered_value(0);
  doc.comments.assign(scan.comments.begin(), scan.comments.end());
  doc.trailing_commas = !scan.trailing_commas.empty();
  doc.text = scan.text;
  // Moves the scan away, so everything taken from it above must be copied first.
  doc.scan = std::make_shared<const detail::JsonScan>(std::move(scan));
  return doc;
}

// patch_json_text is defined with the edits it is made of (json_settings.cpp).

std::expected<std::string, std::string> json_text_for(const JsonText* doc, const ordered_json& after) {
  // An empty text counts as plain too, while one of comments only goes to the patch, which keeps
  // them.
  if (!doc || doc->plain()) return detail::json_value_text(after, 2);
  return patch_json_text(*doc, after);
}

}  // namespace kavio
