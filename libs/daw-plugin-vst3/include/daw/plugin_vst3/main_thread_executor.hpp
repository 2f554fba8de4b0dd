#pragma once
// The executor through which every VST3 call that must run on the main thread
// is made; shared, usable from any thread. `dispatch` runs the job at once on
// the executor's own thread; elsewhere it queues the job and returns, or fails
// with a text and drops the job unrun. `post` always queues, also on the main
// thread, so the job runs on a later turn, after the caller's own call has
// returned (what a plug-in asks for from inside its own call needs that).
// Queued jobs run one at a time, in order.

#include <expected>
#include <functional>
#include <string>
#include <utility>

namespace daw::plugin_vst3 {

using MainThreadJob = std::move_only_function<void()>;

class Vst3MainThreadExecutor {
public:
    virtual ~Vst3MainThreadExecutor() = default;

    // True exactly on the thread where this executor runs its jobs.
    [[nodiscard]] virtual bool is_main_thread() const = 0;
    virtual std::expected<void, std::string> dispatch(MainThreadJob job) {
        if (is_main_thread()) {
            job();
            return {};
        }
        return post(std::move(job));
    }
    virtual std::expected<void, std::string> post(MainThreadJob job) = 0;
};

} // namespace daw::plugin_vst3
