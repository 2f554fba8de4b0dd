#pragma once
// The generated application context (window "main", start page "index.html",
// the asset folder "ui" among the resources), built on a thread with an 8 MiB
// stack. A thread that cannot be created stops the process with "unable to
// create thread with 8MiB stack"; an exception while generating writes one
// line to standard error and exits with code 101. Main thread, during start-up.

#include "korvanel/shell/app_folders.hpp"
#include "korvanel/shell/window_shell.hpp"

#include <cstddef>
#include <functional>

namespace korvanel::bootstrap {

inline constexpr std::size_t kContextStackBytes = 8388608;
inline constexpr int kContextPanicExitCode = 101;

[[nodiscard]] shell::AppContext generate_context(const shell::FolderResult& resources);

[[nodiscard]] shell::AppContext build_context_on_large_stack(std::function<shell::AppContext()> generate);

} // namespace korvanel::bootstrap
