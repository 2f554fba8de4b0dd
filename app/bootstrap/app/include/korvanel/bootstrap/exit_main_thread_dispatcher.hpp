#pragma once
// The application's way to the main thread for the plug-in retirement queue
// and the engine restart, over the whole life of the application including
// its exit. While the event loop runs, a job is posted to it. From the moment
// the loop starts exiting, a job is refused at once with the loop's text and
// never kept: a caller that waits for its job (a restart retiring editor
// windows) would otherwise wait for a loop that no longer turns, and the
// retirement queue keeps what it cannot hand over for the life of the process.
// `capture_main_thread` runs in the setup step on the main thread; `dispatch`
// on any thread. The application handle is held from the capture until
// `close`, the last exit owner, so the dispatcher, itself registered through
// the queue, keeps no application alive.

#include "korvanel/shell/app_handle.hpp"

#include "daw/audio_api/main_thread_dispatcher.hpp"

#include <mutex>
#include <optional>
#include <thread>

namespace korvanel::bootstrap {

class ExitMainThreadDispatcher final : public daw::audio_api::MainThreadDispatcher {
public:
    // The calling thread is `app`'s main thread from now on.
    void capture_main_thread(shell::AppHandle app);
    [[nodiscard]] bool is_main_thread() const override;
    // "the main thread takes no more jobs" before the capture and after
    // `close`; "event loop is shutting down" once the loop exits.
    std::expected<void, std::string> dispatch(daw::audio_api::MainThreadJob job) override;

    // Lets go of the application; every later job is refused. Main thread, at exit.
    void close();

private:
    mutable std::mutex mutex_;
    std::optional<shell::AppHandle> app_;
    std::thread::id main_thread_;
};

} // namespace korvanel::bootstrap
