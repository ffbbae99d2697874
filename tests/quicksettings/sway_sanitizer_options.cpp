// with-sway starts its command in a fresh environment (as an unprivileged
// user when run as root), so the sanitizer options CTest sets never reach
// the in-process sway tests: the same ones, built in. GTK and fontconfig
// keep their caches to the end, which a leak check would report.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0:abort_on_error=0:detect_stack_use_after_return=1:verify_asan_link_order=0";
}
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
