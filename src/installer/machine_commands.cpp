#include "installer/commands.hpp"

namespace kavio {

void wire_installer_machine() {}

}  // namespace kavio
