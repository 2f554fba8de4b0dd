#pragma once
// Work the loop thread must do for a caller on another thread (building and
// installing the menu a windowed shell shows): `call_on_loop` runs it in place
// when the caller is the loop thread, else posts it and waits for its answer.
// The caller must hold no lock the loop thread may take while it waits; that
// is safe because the loop thread never waits for another thread. A loop that
// refuses the job answers with its text, one that drops it unrun (it exits)
// with "event loop is shutting down". Never called, before the loop runs, from
// the thread that will run it.

#include "korvanel/shell/app_handle.hpp"

#include <expected>
#include <functional>
#include <string>

namespace korvanel::shell {

using LoopCall = std::move_only_function<std::expected<void, std::string>()>;

std::expected<void, std::string> call_on_loop(const AppHandle& app, LoopCall work);

} // namespace korvanel::shell
