#include "daw/plugin_api/plugin_crash_report.hpp"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace daw::plugin_api {

namespace {

// Read by the handler on the faulting thread itself; the signal fence keeps
// the store ahead of the plug-in call it marks.
thread_local std::atomic<const char*> current_call{nullptr};

struct CrashSignal {
    int number;
    const char* name;
    struct sigaction earlier;
};

std::array<CrashSignal, 4> crash_signals{{{SIGSEGV, "SIGSEGV", {}},
                                          {SIGBUS, "SIGBUS", {}},
                                          {SIGFPE, "SIGFPE", {}},
                                          {SIGILL, "SIGILL", {}}}};

void write_all(const char* text) noexcept {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, text, left);
        if (written <= 0) return;
        text += written;
        left -= static_cast<std::size_t>(written);
    }
}

void on_crash_signal(int number) {
    const int saved_errno = errno;
    for (CrashSignal& signal : crash_signals) {
        if (signal.number != number) continue;
        if (const char* line = current_call.load(std::memory_order_relaxed)) {
            write_all(line);
            write_all(signal.name);
            write_all("\n");
        }
        // The earlier action takes the signal again once this handler returns:
        // the fault repeats, or the raised signal is delivered.
        ::sigaction(number, &signal.earlier, nullptr);
        errno = saved_errno;
        ::raise(number);
        return;
    }
}

} // namespace

std::string plugin_crash_line(std::string_view class_name, std::string_view instance_id, std::string_view call) {
    std::string line = "[plugin-crash] plug-in \"";
    line.append(class_name).append("\"");
    if (!instance_id.empty()) line.append(" (instance \"").append(instance_id).append("\")");
    line.append(" crashed in ").append(call).append(": ");
    return line;
}

PluginCallScope::PluginCallScope(const char* line) noexcept
    : outer_(current_call.load(std::memory_order_relaxed)) {
    current_call.store(line, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

PluginCallScope::~PluginCallScope() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    current_call.store(outer_, std::memory_order_relaxed);
}

const char* current_plugin_call() noexcept { return current_call.load(std::memory_order_relaxed); }

bool install_plugin_crash_report() {
    // Big enough for the handler and for whatever earlier handler it hands over to.
    static std::array<char, 64 * 1024> alternate_stack{};
    stack_t stack{};
    stack.ss_sp = alternate_stack.data();
    stack.ss_size = alternate_stack.size();
    bool installed = ::sigaltstack(&stack, nullptr) == 0;
    struct sigaction action{};
    action.sa_handler = on_crash_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    for (CrashSignal& signal : crash_signals) {
        installed = ::sigaction(signal.number, &action, &signal.earlier) == 0 && installed;
    }
    return installed;
}

} // namespace daw::plugin_api
