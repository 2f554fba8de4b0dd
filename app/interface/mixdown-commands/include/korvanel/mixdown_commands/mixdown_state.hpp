#pragma once
// The registered state of the export commands: whether an export runs and
// whether it should stop, two flags shared with the export under way (its
// context holds them). `running` is taken by compare-and-swap, so of two
// exports begun together one runs; `cancel` is raised by the cancel command
// and read by the render at every block. At exit `cancel_for_exit` stops the
// export under way and every one begun afterwards, so quitting never waits
// for a whole render. Any thread; lock-free.

#include <atomic>
#include <memory>

namespace korvanel::mixdown_commands {

class MixdownState {
public:
    [[nodiscard]] const std::shared_ptr<std::atomic<bool>>& running() const noexcept { return running_; }
    [[nodiscard]] const std::shared_ptr<std::atomic<bool>>& cancel() const noexcept { return cancel_; }

    // Raises `cancel` while an export runs; nothing otherwise.
    void request_cancel() noexcept;
    // Raises `cancel` now and keeps every later export cancelled.
    void cancel_for_exit() noexcept;
    [[nodiscard]] bool exiting() const noexcept { return exiting_.load(); }

private:
    std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> exiting_{false};
};

} // namespace korvanel::mixdown_commands
