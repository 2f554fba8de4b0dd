#pragma once
// The plug-in retirement queue's way to the main thread, over the whole life
// of the application including its exit. While the event loop runs, a job is
// posted to it. Once the loop has ended, the workers still stopping (the
// engine worker drains its audio engine's graveyard until it is joined) may
// retire objects; their jobs are kept and `run_kept_jobs`, the last exit
// owner, runs them on the main thread once those workers have stopped, so
// what they held is still released on the right thread. After that, a job
// is refused and the queue keeps what still comes for the life of the
// process. `capture_main_thread` runs in the setup step on the main thread;
// `dispatch` on any thread. The application handle is held from the capture
// until the kept jobs have run, so the dispatcher, itself registered through
// the queue, keeps no application alive.

#include "korvanel/shell/app_handle.hpp"

#include "daw/audio_api/main_thread_dispatcher.hpp"

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace korvanel::bootstrap {

class ExitMainThreadDispatcher final : public daw::audio_api::MainThreadDispatcher {
public:
    // The calling thread is `app`'s main thread from now on.
    void capture_main_thread(shell::AppHandle app);
    [[nodiscard]] bool is_main_thread() const override;
    std::expected<void, std::string> dispatch(daw::audio_api::MainThreadJob job) override;

    // Runs the kept jobs, and those they dispatch, until none is left; then
    // refuses every later job. Main thread, after the loop has ended.
    void run_kept_jobs();

private:
    mutable std::mutex mutex_;
    std::optional<shell::AppHandle> app_;
    std::thread::id main_thread_;
    std::vector<daw::audio_api::MainThreadJob> kept_;
    bool closed_ = false;
};

} // namespace korvanel::bootstrap
