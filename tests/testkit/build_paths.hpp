#pragma once
// Where this build's programs and the checkout are, as fixed when the build
// folder was configured. Only tests/testkit/build_paths.cpp is compiled with
// these paths: every other test file compiles the same in any clone, so a new
// clone of the repository finds them in the compiler cache.
namespace kavio::testkit {

const char* mini_bin();         // the executable, kavio-mini
const char* cmd_harness_bin();  // the command harness, kavio-cmd-harness
const char* source_dir();       // the root of the checkout

}  // namespace kavio::testkit

#define KAVIO_MINI_BIN (::kavio::testkit::mini_bin())
#define KAVIO_CMD_HARNESS_BIN (::kavio::testkit::cmd_harness_bin())
#define KAVIO_SOURCE_DIR (::kavio::testkit::source_dir())
