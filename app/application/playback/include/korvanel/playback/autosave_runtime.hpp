#pragma once
// Autosave scheduling of the engine worker: once per cycle `tick` checks
// whether an autosave of the installed project is due and hands it, without
// waiting, to the thread "korvanel-autosave", which writes one generation
// through the AutosaveStore. At most one job is in flight (a busy flag claimed
// by compare-and-set); a due autosave that cannot be handed over is tried again
// next cycle. The job shares the immutable installed project instead of
// copying it. `tick` and `set_target` run on the engine worker. A write that
// fails is reported on standard error and, from the autosave thread, as the
// engine event "autosave:write-failed", so the user interface can show that
// work is not being saved. When the thread cannot be started the runtime runs
// without autosave and says so once on standard error. Destroying it sets the shutdown flag (a running write may
// give up), closes the channel and joins the thread.

#include "korvanel/playback/monotonic_clock.hpp"
#include "korvanel/playback/playback_session_state.hpp"

#include "korvanel/engine_event/engine_event_sink.hpp"
#include "korvanel/project/project.hpp"
#include "korvanel/recovery/autosave_store.hpp"

#include <atomic>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace korvanel::playback {

struct AutosaveTarget {
    std::string autosave_dir;
    std::string project_key;
};

struct AutosaveJob {
    std::string autosave_dir;
    std::string project_key;
    std::shared_ptr<const project::Project> project;
};

// Starts the worker thread running `body`; the error text when it cannot.
using AutosaveThreadSpawner = std::function<std::expected<std::thread, std::string>(std::function<void()> body)>;
[[nodiscard]] AutosaveThreadSpawner default_autosave_thread_spawner();

class AutosaveRuntime {
public:
    // `events` may be null: failures then go to standard error alone.
    AutosaveRuntime(std::optional<std::string> autosave_dir, std::shared_ptr<recovery::AutosaveStore> store,
                    std::shared_ptr<engine_event::EngineEventSink> events,
                    std::shared_ptr<const MonotonicClock> time = steady_monotonic_clock(),
                    const AutosaveThreadSpawner& spawn = default_autosave_thread_spawner());
    ~AutosaveRuntime();
    AutosaveRuntime(const AutosaveRuntime&) = delete;
    AutosaveRuntime& operator=(const AutosaveRuntime&) = delete;

    // An empty key turns autosave off; another restarts the interval now.
    // Without an autosave folder autosave never runs.
    void set_target(const std::string& project_key);
    void tick(const PlaybackSessionState& session);

    [[nodiscard]] const std::optional<AutosaveTarget>& target() const noexcept { return target_; }
    // Stops taking jobs: the worker finishes the write it has and ends; a
    // due autosave then reports the closed worker.
    void close();

private:
    // A bounded channel of one job.
    class JobChannel {
    public:
        enum class SendResult : std::uint8_t { Accepted, Full, Closed };
        SendResult try_send(AutosaveJob& job);
        // The next job; none once closed and empty.
        std::optional<AutosaveJob> receive();
        void close();

    private:
        std::mutex mutex_;
        std::condition_variable ready_;
        std::optional<AutosaveJob> job_;
        bool closed_ = false;
    };

    void run_worker();

    std::shared_ptr<recovery::AutosaveStore> store_;
    std::shared_ptr<engine_event::EngineEventSink> events_;
    std::shared_ptr<const MonotonicClock> time_;
    std::optional<std::string> autosave_dir_;
    std::optional<AutosaveTarget> target_;
    MonotonicInstant last_save_;
    JobChannel channel_;
    std::atomic<bool> busy_{false};
    std::shared_ptr<std::atomic<bool>> shutdown_ = std::make_shared<std::atomic<bool>>(false);
    bool worker_running_ = false;
    std::thread worker_;
};

} // namespace korvanel::playback
