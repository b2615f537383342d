// The sanitizer build's settings, linked into each of its programs (the
// installer, the scripted installer and the tests), so that every run of that
// build, by CI or by hand, stops at the first report. A report ends the
// process with a status no program here gives otherwise, so a test that
// starts the installer as a child process sees a status it does not expect.
// ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS still override each setting.

#define REPORT_STATUS "86"

extern "C" {

// The runtimes ask for these before main; they must not allocate.
const char* __asan_default_options()
{
    return "halt_on_error=1:abort_on_error=0:detect_leaks=1:exitcode=" REPORT_STATUS;
}

const char* __ubsan_default_options()
{
    return "halt_on_error=1:abort_on_error=0:print_stacktrace=1:exitcode=" REPORT_STATUS;
}

// ncurses never frees the screen it prepares for a terminal type it then
// cannot use (the installer's "this terminal cannot be used" end), and gives
// no call that would.
const char* __lsan_default_suppressions()
{
    return "leak:new_prescr\n";
}

}  // extern "C"
