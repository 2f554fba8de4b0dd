#pragma once
// The fallback main thread of the VST3 host: one thread per process, named
// "vst3-standalone-main", started on first use and kept until the process ends
// (never joined). Its queue holds at most 8 jobs and dispatch never blocks: a
// full queue is an error. A job that throws ends the thread; later dispatches
// then fail as disconnected and the jobs still queued are dropped unrun.

#include "daw/plugin_vst3/main_thread_executor.hpp"

#include <cstddef>
#include <memory>
#include <thread>

namespace daw::plugin_vst3 {

class StandaloneVst3MainThreadExecutor final : public Vst3MainThreadExecutor {
public:
    static constexpr std::size_t kQueueCapacity = 8;

    // The process-wide executor; concurrent first callers wait for its one
    // start-up.
    [[nodiscard]] static std::shared_ptr<Vst3MainThreadExecutor> process_lifetime();

    [[nodiscard]] bool is_main_thread() const override;
    std::expected<void, std::string> post(MainThreadJob job) override;

private:
    struct Channel;
    StandaloneVst3MainThreadExecutor(std::shared_ptr<Channel> channel, std::thread::id thread_id) noexcept;
    static std::shared_ptr<Vst3MainThreadExecutor> start();
    static void run_jobs(const std::shared_ptr<Channel>& channel);

    std::shared_ptr<Channel> channel_;
    std::thread::id thread_id_;
};

} // namespace daw::plugin_vst3
