/* Module modifiers for the probe-process tests, included by test_plugin.c and
 * run at the start of the module entry:
 *
 *   DTP_CRASH_IN_ENTRY  writes "word" and a line break to standard error, then
 *                       dies of SIGSEGV (default action, no core file).
 *   DTP_EXIT_IN_ENTRY   ends the process with _exit(3).
 *   DTP_FLOOD_IN_ENTRY  writes DAW_VST3_TEST_FLOOD_KIB KiB (default 1024) of
 *                       'o' to standard output and of 'e' to standard error,
 *                       without line breaks, then goes on normally, or ends
 *                       with _exit(DAW_VST3_TEST_FLOOD_EXIT) when that is set.
 *   DTP_SPAWN_IN_ENTRY  forks a process that sleeps 60 s holding standard
 *                       output and standard error, then goes on normally.
 *
 * Bundles with one of them also log "unloaded" from a library destructor,
 * which runs only when the process leaves through exit(). */

#if defined(DTP_CRASH_IN_ENTRY) || defined(DTP_EXIT_IN_ENTRY) || defined(DTP_FLOOD_IN_ENTRY) || \
    defined(DTP_SPAWN_IN_ENTRY)
#define DTP_PROBE_MISBEHAVIOUR 1

#include <signal.h>
#include <sys/resource.h>

static __attribute__((unused)) void dtp_write_all(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        ssize_t written = write(fd, bytes, length);
        if (written <= 0) return;
        bytes += written;
        length -= (size_t)written;
    }
}

static void dtp_misbehave_in_entry(void) {
#if defined(DTP_CRASH_IN_ENTRY)
    dtp_write_all(2, "word\n", 5);
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    /* A sanitizer's handler would turn the signal into an exit code. */
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
#elif defined(DTP_EXIT_IN_ENTRY)
    _exit(3);
#elif defined(DTP_FLOOD_IN_ENTRY)
    const char* text = getenv("DAW_VST3_TEST_FLOOD_KIB");
    size_t remaining = (size_t)(text ? strtol(text, NULL, 10) : 1024) * 1024;
    static char out_block[65536];
    static char err_block[65536];
    memset(out_block, 'o', sizeof out_block);
    memset(err_block, 'e', sizeof err_block);
    while (remaining > 0) {
        size_t length = remaining < sizeof out_block ? remaining : sizeof out_block;
        dtp_write_all(1, out_block, length);
        dtp_write_all(2, err_block, length);
        remaining -= length;
    }
    const char* exit_code = getenv("DAW_VST3_TEST_FLOOD_EXIT");
    if (exit_code != NULL) _exit((int)strtol(exit_code, NULL, 10));
#elif defined(DTP_SPAWN_IN_ENTRY)
    if (fork() == 0) {
        sleep_ms(60000);
        _exit(0);
    }
#endif
}

__attribute__((destructor)) static void dtp_log_unloaded(void) { dtp_log("unloaded"); }

#endif
