/*
 * Hands the session's project to a background thread that writes it at intervals. The engine
 * worker's tick checks the interval and puts a job holding a shared reference to the project into
 * a one-slot channel; the thread waits there, writes the job through the store and reports a
 * failure as an event. The flag busy_ is set before the hand-over and cleared after the write, so
 * at most one job is under way. Closing the channel ends the thread once a waiting job has been
 * taken.
 */
#include "korvanel/playback/autosave_runtime.hpp"

#include "korvanel/recovery/autosave_settings.hpp"

#include "daw/core/thread_name.hpp"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <system_error>
#include <utility>

namespace korvanel::playback {

namespace {

constexpr std::uint64_t kMinIntervalSecs = 10;
constexpr std::uint64_t kMaxIntervalSecs = 600;
constexpr std::uint64_t kMinRetention = 1;
constexpr std::uint64_t kMaxRetention = 20;

void report_closed_worker() { std::cerr << "[autosave] worker is closed\n"; }

} // namespace

// The std::thread constructor throws when the system cannot start a thread; turning that into an
// error value lets the constructor below carry on without a worker.
AutosaveThreadSpawner default_autosave_thread_spawner() {
    return [](std::function<void()> body) -> std::expected<std::thread, std::string> {
        try {
            return std::thread(std::move(body));
        } catch (const std::system_error& error) {
            return std::unexpected(std::string(error.what()));
        }
    };
}

// Takes from `job` only when it answers Accepted; after Full or Closed the caller still holds it
// whole.
AutosaveRuntime::JobChannel::SendResult AutosaveRuntime::JobChannel::try_send(AutosaveJob& job) {
    {
        const std::scoped_lock lock(mutex_);
        if (closed_) return SendResult::Closed;
        if (job_) return SendResult::Full;
        job_ = std::move(job);
    }
    ready_.notify_one();
    return SendResult::Accepted;
}

std::optional<AutosaveJob> AutosaveRuntime::JobChannel::receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || job_.has_value(); });
    // A job still in the slot is handed out even after close; only the next call, finding the slot
    // empty, returns nothing and ends the worker's loop.
    return std::exchange(job_, std::nullopt);
}

void AutosaveRuntime::JobChannel::close() {
    {
        const std::scoped_lock lock(mutex_);
        closed_ = true;
    }
    ready_.notify_one();
}

AutosaveRuntime::AutosaveRuntime(std::optional<std::string> autosave_dir,
                                 std::shared_ptr<recovery::AutosaveStore> store,
                                 std::shared_ptr<engine_event::EngineEventSink> events,
                                 std::shared_ptr<const MonotonicClock> time, const AutosaveThreadSpawner& spawn)
    : store_(std::move(store)), events_(std::move(events)), time_(std::move(time)),
      autosave_dir_(std::move(autosave_dir)), last_save_(time_->now()) {
    auto worker = spawn([this] { run_worker(); });
    if (!worker) {
        // A passing resource shortage must not end the application with unsaved work.
        std::cerr << "[autosave] spawn autosave worker: " << worker.error() << '\n';
        // With the channel closed and worker_running_ still false, tick returns at its first test
        // and no job is ever built.
        channel_.close();
        return;
    }
    worker_ = std::move(*worker);
    worker_running_ = true;
}

AutosaveRuntime::~AutosaveRuntime() {
    // The flag is raised before the join because a write in progress was given it; the join still
    // waits until write_generation returns.
    shutdown_->store(true, std::memory_order_release);
    close();
    if (worker_.joinable()) worker_.join();
}

void AutosaveRuntime::close() { channel_.close(); }

void AutosaveRuntime::set_target(const std::string& project_key) {
    if (project_key.empty() || !autosave_dir_) {
        target_.reset();
        return;
    }
    target_ = AutosaveTarget{*autosave_dir_, project_key};
    // A new target starts a full interval of its own, whatever time had passed for the one before.
    last_save_ = time_->now();
}

void AutosaveRuntime::tick(const PlaybackSessionState& session) {
    if (!worker_running_ || !target_ || !session.project) return;
    // A setting of 5 seconds counts as 10, one of 3600 as 600.
    const std::uint64_t interval = std::clamp(recovery::autosave_interval_secs(), kMinIntervalSecs, kMaxIntervalSecs);
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(time_->now() - last_save_).count();
    if (elapsed < 0 || static_cast<std::uint64_t>(elapsed) < interval) return;
    if (busy_.load(std::memory_order_acquire)) return;
    AutosaveJob job{target_->autosave_dir, target_->project_key, session.project};
    bool idle = false;
    if (!busy_.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) return;
    switch (channel_.try_send(job)) {
    // The interval runs from the hand-over, not from the end of the write, so a failed write is
    // tried again only after another full interval.
    case JobChannel::SendResult::Accepted: last_save_ = time_->now(); return;
    case JobChannel::SendResult::Full: busy_.store(false, std::memory_order_release); return;
    case JobChannel::SendResult::Closed:
        busy_.store(false, std::memory_order_release);
        report_closed_worker();
        return;
    }
}

void AutosaveRuntime::run_worker() {
    daw::core::set_current_thread_role("korvanel-autosave");
    while (std::optional<AutosaveJob> job = channel_.receive()) {
        const std::uint64_t retention = std::clamp(recovery::autosave_retention(), kMinRetention, kMaxRetention);
        auto written = store_->write_generation(job->autosave_dir, job->project_key, *job->project, retention, shutdown_);
        if (!written) {
            std::cerr << "[autosave] write failed: " << written.error() << '\n';
            if (events_) {
                events_->emit(engine_event::EngineEvent::AutosaveFailed{{job->project_key, written.error()}});
            }
        }
        // The project reference goes before busy_ clears, so this thread no longer holds the old
        // document when the next job can be queued.
        job.reset();
        busy_.store(false, std::memory_order_release);
    }
}

} // namespace korvanel::playback
