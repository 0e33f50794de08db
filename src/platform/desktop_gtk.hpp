#pragma once
// The desktop layer on WebKitGTK, GTK 3 and an app indicator for the tray.
// Only desktop_gtk.cpp sees the toolkit's headers.
#include <memory>

#include "platform/desktop.hpp"

namespace kavio {

// The layer itself is cheap to make; build() opens the display and must run
// on the thread that will run the loop.
std::shared_ptr<Desktop> make_gtk_desktop();

}  // namespace kavio
