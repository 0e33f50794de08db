#include "app/desktop_app.hpp"

#include <cstdio>

namespace kavio {

int run_desktop_app(const std::vector<std::string>&) {
  std::fputs("[kavio] the desktop application is not available in this build\n", stderr);
  return 1;
}

}  // namespace kavio
