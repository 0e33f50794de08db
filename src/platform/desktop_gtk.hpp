#pragma once
// The desktop layer on WebKitGTK, GTK 3 and an app indicator for the tray.
//
// The toolkit's libraries are many (about 170 shared objects), and loading them
// at exec would cost every headless run (`action`, `mcp serve`) a tenth of a
// second. So the layer is built as a loadable module that the executable
// carries inside itself and loads only when the desktop starts.
#include <memory>

#include "platform/desktop.hpp"

namespace kavio {

// Loads the module (first call only) and makes the layer; build() opens the
// display and must run on the thread that will run the loop. A module that
// cannot be loaded is a panic: the desktop cannot start without it.
std::shared_ptr<Desktop> make_gtk_desktop();

}  // namespace kavio
