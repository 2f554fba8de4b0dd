/*
 * Builds the application context on a thread with its own large stack and hands it back to the
 * caller by value. The generator runs inside that thread, and an exception from it ends the
 * process there instead of travelling back, so a caller either gets a complete context or never
 * returns.
 */
#include "korvanel/bootstrap/app_context.hpp"

#include "korvanel/shell/stack_thread.hpp"

#include "daw/core/fatal_invariant.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

namespace korvanel::bootstrap {

shell::AppContext generate_context(const shell::FolderResult& resources) {
    shell::AppContext context;
    // Without a resource folder there is nothing to show, which a headless
    // start does not need.
    if (resources) context.asset_dir = *resources / "ui";
    return context;
}

namespace {
[[noreturn]] void context_panicked(const std::string& what) {
    const std::string line = "the generated application context panicked during creation: " + what + "\n";
    // Written and flushed by hand because _Exit runs no destructors or atexit handlers and need
    // not flush open streams.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::_Exit(kContextPanicExitCode);
}
} // namespace

shell::AppContext build_context_on_large_stack(std::function<shell::AppContext()> generate) {
    std::optional<shell::AppContext> context;
    auto ran = shell::run_on_thread_with_stack(kContextStackBytes, [&] {
        try {
            context = generate();
        } catch (const std::exception& error) {
            context_panicked(error.what());
        } catch (...) {
            context_panicked("unknown exception");
        }
    });
    if (!ran) daw::core::fatal_invariant("unable to create thread with 8MiB stack");
    // Filled whenever the run succeeded, since both catch branches end the process.
    return std::move(*context);
}

} // namespace korvanel::bootstrap
