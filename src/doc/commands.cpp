#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "doc/doc.hpp"
#include "host/commands.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"

namespace kavio {
namespace {

constexpr std::string_view kOwner = "doc";

CommandReply cmd_office_to_pdf(const CommandCall& call) {
  auto path = call.args.get<std::string>("path");
  KAVIO_TRY_CHECK(path);
  auto converted = await_blocking(
      [path = *path]() -> CommandReply {
        auto pdf = convert_office_to_pdf(path);
        KAVIO_TRY_CHECK(pdf);
        if (!*pdf) return ordered_json(nullptr);
        return ordered_json(utf8_lossy((*pdf)->string()));
      },
      "{}");
  if (!converted || converted->is_null()) return converted;
  // The page reads the PDF through the asset protocol: its folder's direct
  // entries, nothing below them.
  // The protocol checks the resolved path of a request, so a folder reached
  // through a link is allowed as resolved too.
  if (call.app) {
    const std::filesystem::path folder = std::filesystem::path(converted->get<std::string>()).parent_path();
    call.app.desktop().allow_asset_path(folder.string() + "/*");
    std::error_code ec;
    if (auto resolved = std::filesystem::canonical(folder, ec); !ec && resolved != folder) {
      call.app.desktop().allow_asset_path(resolved.string() + "/*");
    }
  }
  return converted;
}

}  // namespace

void wire_doc() {
  register_command(kOwner, "office_to_pdf", cmd_office_to_pdf);
  bind_action("doc.inspect", [](const std::string&, json, const ProgressSink&) -> ActionResult { return doc_inspect(); });
  bind_action("doc.read", [](const std::string&, json input, const ProgressSink&) { return doc_read(input); });
  bind_action("doc.edit", [](const std::string&, json input, const ProgressSink&) { return doc_edit(input); });
}

}  // namespace kavio
