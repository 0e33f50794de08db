/*
 * Turns path macros set by the build into functions other sources can call.
 */
#include "testkit/build_paths.hpp"

namespace kavio::testkit {

const char* mini_bin() { return KAVIO_BUILT_MINI_BIN; }
const char* cmd_harness_bin() { return KAVIO_BUILT_CMD_HARNESS_BIN; }
const char* source_dir() { return KAVIO_BUILT_SOURCE_DIR; }

}  // namespace kavio::testkit
