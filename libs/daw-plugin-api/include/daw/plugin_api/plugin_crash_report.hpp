#pragma once
// Which plug-in a thread is calling into, for the one line a fatal signal
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL) writes before the process ends, so the
// user learns which plug-in to remove. A thread marks its call with a
// `PluginCallScope` over a line made beforehand (off the audio thread: the
// scope only stores a pointer, so the audio thread may use it). The handler
// writes that line and the signal's name with write(2) only, then restores
// the action that was there before and raises the signal again, so the exit
// status stays that of the signal. `install_plugin_crash_report` once, early
// in `main`, before threads start; a signal outside any scope only gets the
// earlier action.

#include <string>
#include <string_view>

namespace daw::plugin_api {

// The line's start, which the handler ends with the signal's name:
// `[plugin-crash] plug-in "{class}" (instance "{id}") crashed in {call}: `;
// without an instance id the part in parentheses is left out.
[[nodiscard]] std::string plugin_crash_line(std::string_view class_name, std::string_view instance_id,
                                            std::string_view call);

class PluginCallScope {
public:
    // `line` must outlive the scope; null marks nothing.
    explicit PluginCallScope(const char* line) noexcept;
    PluginCallScope(const PluginCallScope&) = delete;
    PluginCallScope& operator=(const PluginCallScope&) = delete;
    ~PluginCallScope();

private:
    const char* outer_;
};

// The line of the innermost scope on the calling thread, or null.
[[nodiscard]] const char* current_plugin_call() noexcept;

// Installs the handler for the four signals, on an alternate stack for the
// calling thread (a plug-in that overflows the main thread's stack still gets
// its line). False when a handler could not be installed.
bool install_plugin_crash_report();

} // namespace daw::plugin_api
