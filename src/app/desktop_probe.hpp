#pragma once
// A self-check of the real desktop, for the desktop smoke test and the start-up
// benchmark only: with the environment variable KAVIO_DESKTOP_PROBE set to a
// folder, a thread waits for the main page and for the front end's shell to
// mount (its main area, [data-active-view]), calls commands through the page's
// own bridge, fetches a kavio:// address, checks that outside pages get no
// bridge, takes a picture of the window, closes it (which must hide it), writes
// probe.json (with `shell_mounted` and the page's first-contentful-paint time)
// and main-window.png into that folder and quits the application. With
// KAVIO_DESKTOP_PROBE_SCRIPT naming a file, that page script (a benchmark's)
// runs instead of the checks, and its JSON answer goes into probe.json.
#include "host/app_handle.hpp"

namespace kavio {

void start_desktop_probe_if_asked(const AppHandle& app);

}  // namespace kavio
