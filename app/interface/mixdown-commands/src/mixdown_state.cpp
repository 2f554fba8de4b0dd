/*
 * Raises the flags that stop exports, either the one running or, at exit, later ones too.
 */
#include "korvanel/mixdown_commands/mixdown_state.hpp"

namespace korvanel::mixdown_commands {

void MixdownState::request_cancel() noexcept {
    if (running_->load()) cancel_->store(true);
}

void MixdownState::cancel_for_exit() noexcept {
    // Set before `cancel`: otherwise `begin_export` could clear `cancel` and still see no exit.
    exiting_.store(true);
    cancel_->store(true);
}

} // namespace korvanel::mixdown_commands
