#pragma once
// The request to stop a collect-and-save: set from any thread, read by the
// collect at its checkpoints (before planning, before the copies, before each
// copy, before publishing), never in the middle of a file and never once
// publishing has begun. A plain flag: it orders nothing else.

#include <atomic>

namespace korvanel::project_media {

class CollectCancelFlag {
public:
    void cancel() noexcept { set_.store(true, std::memory_order_relaxed); }
    void clear() noexcept { set_.store(false, std::memory_order_relaxed); }
    [[nodiscard]] bool cancelled() const noexcept { return set_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> set_{false};
};

} // namespace korvanel::project_media
