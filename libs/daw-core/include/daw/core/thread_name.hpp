#pragma once
// Names the calling thread after its role. The operating system keeps at most
// 15 bytes of a thread name, so the full role name is also kept per thread for
// diagnostics and tests.

#include <string>
#include <string_view>

namespace daw::core {

// Sets the OS name of the calling thread to the first 15 bytes of `role` and
// remembers the whole role.
void set_current_thread_role(std::string_view role);

// The full role given to the calling thread, or "" when none was given.
[[nodiscard]] const std::string& current_thread_role() noexcept;

// The OS-level name of the calling thread as the system reports it.
[[nodiscard]] std::string current_os_thread_name();

} // namespace daw::core
