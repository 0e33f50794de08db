#pragma once
// The native "save as" dialog for work that runs in the back end (exports of
// pictures and videos): one default file name and one file-type filter. The
// desktop's own chooser program answers (zenity, else kdialog; without either
// the error names what to install); tests put a chooser of their own in its
// place.
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace kavio {

struct SaveDialogRequest {
  std::string default_name;  // proposed file name
  std::string filter_name;   // "PNG 图片"
  std::string extension;     // "png", without the dot
};

// The location the user chose (normally an absolute path), nothing when the
// user cancelled, or why no dialog could be shown.
using SaveDialogResult = std::expected<std::optional<std::string>, std::string>;
using SaveDialogFn = std::function<SaveDialogResult(const SaveDialogRequest&)>;

// Blocks until the user answers.
SaveDialogResult choose_save_location(const SaveDialogRequest& request);

// Replaces the dialog for the whole process (an empty function brings the
// desktop's back); returns the one that was in place.
SaveDialogFn set_save_dialog(SaveDialogFn dialog);

}  // namespace kavio
