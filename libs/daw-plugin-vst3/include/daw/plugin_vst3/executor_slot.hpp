#pragma once
// A write-once cell holding at most one main-thread executor: filled at most
// once, never emptied. Reading a filled slot takes no lock; concurrent fillers
// see one winner. Any thread.

#include "daw/plugin_vst3/main_thread_executor.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace daw::plugin_vst3 {

class ExecutorSlot {
public:
    // The executor in the slot, or null while it is empty.
    [[nodiscard]] std::shared_ptr<Vst3MainThreadExecutor> get() const {
        return filled_.load(std::memory_order_acquire) ? executor_ : nullptr;
    }

    // Fills an empty slot; false (and `executor` dropped) when already filled.
    bool try_fill(std::shared_ptr<Vst3MainThreadExecutor> executor) {
        std::lock_guard lock(fill_mutex_);
        if (filled_.load(std::memory_order_relaxed)) return false;
        executor_ = std::move(executor);
        filled_.store(true, std::memory_order_release);
        return true;
    }

    // The executor in the slot, filling an empty slot with `make()` first.
    template <class Make>
    std::shared_ptr<Vst3MainThreadExecutor> get_or_fill(Make make) {
        if (auto executor = get()) return executor;
        std::lock_guard lock(fill_mutex_);
        if (!filled_.load(std::memory_order_relaxed)) {
            executor_ = make();
            filled_.store(true, std::memory_order_release);
        }
        return executor_;
    }

private:
    std::mutex fill_mutex_;
    std::atomic<bool> filled_{false};
    std::shared_ptr<Vst3MainThreadExecutor> executor_; // written once, before `filled_`
};

} // namespace daw::plugin_vst3
