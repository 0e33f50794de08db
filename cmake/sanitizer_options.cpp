// The sanitizer settings of the sanitizer build's programs, read by the
// sanitizer runtimes before main. A setting in ASAN_OPTIONS or UBSAN_OPTIONS
// still wins over these.
extern "C" {

// Stop at the first report with the stack that led there. Memory nothing
// reaches any more when the process ends normally (a test binary, the command
// harness) is reported as a leak; a process that ends through _Exit, as
// kavio-mini's modes do, is not judged.
__attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "halt_on_error=1:abort_on_error=0:check_initialization_order=1:strict_init_order=1:"
         "detect_leaks=1";
}

__attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1";
}

}
