/*
 * Runs one office-to-PDF conversion from the command line and prints a JSON report of it. The
 * outcome has three shapes: an error, a success without a PDF, and a success with a path. Only the
 * error gives status 1, so a machine without LibreOffice can still pass.
 */
#include <cstdio>

#include <nlohmann/json.hpp>

#include "doc/doc.hpp"
#include "host/app_handle.hpp"
#include "lib/json.hpp"
#include "lib/utf8.hpp"

namespace kavio {
namespace fs = std::filesystem;

int office_pdf_self_test(const std::vector<std::string>& args) {
  const std::string src = switch_value(args, "--office-pdf-test").value_or("");
  auto soffice = find_soffice();
  const bool found = soffice.has_value();

  const auto started = std::chrono::steady_clock::now();
  // Starts as a success without a PDF, so a run without a file name skips the conversion and lands
  // in the middle branch below.
  std::expected<std::optional<fs::path>, std::string> converted = std::optional<fs::path>();
  if (!src.empty()) {
    // Typed in a terminal, the path may be relative to where the user stands.
    std::error_code ec;
    // convert_office_to_pdf refuses relative paths. If resolving fails, the text goes on as typed
    // and that check decides.
    fs::path absolute = fs::absolute(src, ec);
    converted = convert_office_to_pdf(ec ? src : absolute.string());
  }
  // A PDF already in the cache is returned without running LibreOffice, so a repeated run can show
  // a far smaller time.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

  json report = {{"renderer_found", found},
                 {"soffice", found ? json(utf8_lossy(soffice->string())) : json(nullptr)},
                 {"src", src},
                 {"ms", ms.count()}};
  int status = 0;
  if (!converted) {
    report["ok"] = false;
    report["error"] = converted.error();
    status = 1;
  } else if (!*converted) {
    report["ok"] = true;
    report["pdf"] = nullptr;
    report["convertible"] = needs_pdf_conversion(src);
    // The order matters: a missing LibreOffice is named first, even when no file was given either.
    report["note"] = !found        ? "本机没装 LibreOffice —— 预览会退回文字大纲档（这是设计好的降级，不是故障）"
                     : src.empty() ? "没给文件路径"
                                   : "这个格式不走 LibreOffice（docx/xlsx 前端渲染得更好更快）";
  } else {
    std::error_code ec;
    auto bytes = fs::file_size(**converted, ec);
    report["ok"] = true;
    report["pdf"] = utf8_lossy((*converted)->string());
    report["bytes"] = ec ? 0 : bytes;
    report["convertible"] = needs_pdf_conversion(src);
  }
  std::fputs((json_pretty(report) + "\n").c_str(), stdout);
  return status;
}

}  // namespace kavio
