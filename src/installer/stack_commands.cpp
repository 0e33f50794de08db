#include "installer/commands.hpp"

namespace kavio {

void wire_installer_stack() {}

}  // namespace kavio
