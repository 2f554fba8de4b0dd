/*
 * Keeps an output stream on a dedicated thread that opens it, holds it and destroys it, for
 * streams that should stay on one thread. spawn_output_stream_thread starts that owner and blocks
 * until it reports either the opened configuration or an error. On success the caller gets a
 * movable handle; destroying it sets the stop flag, wakes the owner and joins it. Both sides
 * communicate through Shared, whose fields are guarded by its mutex.
 */
#include "daw/audio_device/output_stream_thread.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>

#include "daw/core/thread_name.hpp"

namespace daw::audio_device {

using audio_api::AudioError;

namespace {

struct OwnerReport {
    DeviceConfig config;
    AudioDeviceId device_id;
    LivenessFlag alive;
};

} // namespace

struct OutputStreamThreadHandle::Shared {
    std::mutex mutex;
    std::condition_variable cv; // the caller waits for the report, the owner for the stop flag
    bool stop = false;
    bool owner_done = false; // the owner thread's body has returned
    std::optional<std::expected<OwnerReport, AudioError>> report;
    // Not owning: valid only while the owner holds the stream, so it is read and cleared under the
    // mutex.
    const StreamHandle* stream = nullptr; // the held stream, for buffer_frames()
};

namespace {

using Shared = OutputStreamThreadHandle::Shared;

void report(Shared& shared, std::expected<OwnerReport, AudioError> result, const StreamHandle* stream = nullptr) {
    {
        std::lock_guard lock(shared.mutex);
        shared.report = std::move(result);
        shared.stream = stream;
    }
    shared.cv.notify_all();
}

void hold_stream(Shared& shared, std::shared_ptr<AudioBackend> backend, const std::optional<AudioDeviceId>& device,
                 const DeviceConfig& requested, RenderCallback render, std::chrono::nanoseconds park_slice) {
    auto opened = backend->start_stream(device, requested, std::move(render));
    if (!opened) {
        report(shared, std::unexpected(std::move(opened.error())));
        return;
    }
    LivenessFlag alive = opened->stream->liveness_token();
    // A back end that offers no token gets a constant true flag, so the caller can read the result
    // without a null check.
    if (!alive) alive = std::make_shared<const std::atomic<bool>>(true);
    report(shared, OwnerReport{opened->config, opened->device_id, std::move(alive)}, opened->stream.get());

    {
        // Waits in slices of park_slice and tests stop again after each one. Wakeups without a
        // stop, spurious or timed out, just start another slice.
        std::unique_lock lock(shared.mutex);
        while (!shared.stop) shared.cv.wait_for(lock, park_slice);
        // Cleared under the mutex before the stream is destroyed, so buffer_frames() on another
        // thread sees either a live stream or null.
        shared.stream = nullptr;
    }
    opened->stream.reset(); // clears its liveness flag and releases the stream before the back end goes
}

// Takes shared by value so the state outlives both sides. Exceptions end here because one that
// left a thread's function would terminate the process.
void run_owner(std::shared_ptr<Shared> shared, std::shared_ptr<AudioBackend> backend,
               std::optional<AudioDeviceId> device, DeviceConfig requested, RenderCallback render,
               std::chrono::nanoseconds park_slice) {
    core::set_current_thread_role("daw-output-stream");
    try {
        hold_stream(*shared, std::move(backend), device, requested, std::move(render), park_slice);
    } catch (...) {
        // Surfaces to the caller as the owner ending without a report, or
        // nowhere once it has reported.
    }
    {
        std::lock_guard lock(shared->mutex);
        // Set on each exit path, including a caught exception; without it a caller waiting for a
        // report that was not made would block forever.
        shared->owner_done = true;
        shared->stream = nullptr;
    }
    shared->cv.notify_all();
}

} // namespace

OutputStreamThreadHandle::OutputStreamThreadHandle(std::shared_ptr<Shared> shared, std::thread thread) noexcept
    : shared_(std::move(shared)), thread_(std::move(thread)) {}

OutputStreamThreadHandle::OutputStreamThreadHandle(OutputStreamThreadHandle&& other) noexcept = default;

OutputStreamThreadHandle& OutputStreamThreadHandle::operator=(OutputStreamThreadHandle&& other) noexcept {
    if (this != &other) {
        // The current owner must be joined first, since assigning over a joinable std::thread
        // terminates the process.
        stop_and_join();
        shared_ = std::move(other.shared_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

OutputStreamThreadHandle::~OutputStreamThreadHandle() { stop_and_join(); }

// Does nothing on a moved-from handle, whose shared_ is null, and a second call finds no joinable
// thread. It blocks until the owner has released the stream, so it must not run on the owner
// thread.
void OutputStreamThreadHandle::stop_and_join() {
    if (!shared_) return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
    }
    shared_->cv.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::uint32_t OutputStreamThreadHandle::buffer_frames() const {
    // Gives 0 for a moved-from handle and also when the owner no longer holds a stream.
    if (!shared_) return 0;
    std::lock_guard lock(shared_->mutex);
    return shared_->stream != nullptr ? shared_->stream->buffer_frames() : 0;
}

std::expected<SpawnedOutputStream, AudioError> spawn_output_stream_thread(std::shared_ptr<AudioBackend> backend,
                                                                          std::optional<AudioDeviceId> device,
                                                                          DeviceConfig requested, RenderCallback render,
                                                                          std::chrono::nanoseconds park_slice) {
    auto shared = std::make_shared<Shared>();
    std::thread owner;
    // std::thread throws std::system_error when no thread can be started; this becomes an ordinary
    // build error for the caller.
    try {
        owner = std::thread(run_owner, shared, std::move(backend), std::move(device), requested, std::move(render),
                            park_slice);
    } catch (const std::system_error& e) {
        return std::unexpected(AudioError::stream_build_failed(std::string("spawn output stream: ") + e.what()));
    }

    std::unique_lock lock(shared->mutex);
    // Either condition ends the wait: a report for success or a handled failure, owner_done for an
    // owner that ended by exception before reporting.
    shared->cv.wait(lock, [&] { return shared->report.has_value() || shared->owner_done; });
    if (!shared->report) {
        shared->stop = true;
        lock.unlock();
        shared->cv.notify_all();
        // A joinable std::thread must not be destroyed, so each early return below the spawn joins
        // the owner first.
        owner.join();
        return std::unexpected(AudioError::stream_build_failed("output stream owner terminated unexpectedly"));
    }
    auto result = std::move(*shared->report);
    shared->report.reset();
    lock.unlock();
    // After reporting an error the owner returns by itself, so the join needs no stop flag.
    if (!result) {
        owner.join();
        return std::unexpected(std::move(result.error()));
    }
    return SpawnedOutputStream{OutputStreamThreadHandle(std::move(shared), std::move(owner)), result->config,
                               std::move(result->device_id), std::move(result->alive)};
}

} // namespace daw::audio_device
