#include "usage/commands.hpp"

namespace kavio {

void wire_usage() {
}

}  // namespace kavio
