#pragma once
// Runs one function on a new thread with a stack of the given size and waits
// for it, for work that needs more stack than the main thread may have. Fails
// with the system's text when the thread cannot be created. `body` must not
// throw: it catches what it can meet itself. Any thread.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace korvanel::shell {

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                          std::move_only_function<void()> body);

} // namespace korvanel::shell
