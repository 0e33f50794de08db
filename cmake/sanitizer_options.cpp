// The sanitizer settings of the sanitizer build's programs, read by the
// sanitizer runtimes before main. A setting in ASAN_OPTIONS or UBSAN_OPTIONS
// still wins over these.
extern "C" {

// Stop at the first report with the stack that led there. Memory left at
// exit is not judged: the desktop's handlers hold the application's handle,
// and so the desktop, for the life of the process, and threads still running
// at exit hold their own; every such end would be reported.
__attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "halt_on_error=1:abort_on_error=0:check_initialization_order=1:strict_init_order=1:"
         "detect_leaks=0";
}

__attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1";
}

}
