// UndefinedBehaviorSanitizer's options for the sanitizer build's suites: the first report ends
// the case (the build also has no recovery), with the stack that led to it.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }
