#pragma once
// The executor through which every VST3 call that must run on the main thread
// is made. Implementations are shared between threads and usable from any of
// them. `dispatch` runs the job before returning when called on the
// executor's own thread; from any other thread it queues the job and returns at
// once, or fails with a text and drops the job without running it. Queued jobs
// run one at a time in dispatch order.

#include <expected>
#include <functional>
#include <string>

namespace daw::plugin_vst3 {

using MainThreadJob = std::move_only_function<void()>;

class Vst3MainThreadExecutor {
public:
    virtual ~Vst3MainThreadExecutor() = default;

    // True exactly on the thread where this executor runs its jobs.
    [[nodiscard]] virtual bool is_main_thread() const = 0;
    virtual std::expected<void, std::string> dispatch(MainThreadJob job) = 0;
};

} // namespace daw::plugin_vst3
