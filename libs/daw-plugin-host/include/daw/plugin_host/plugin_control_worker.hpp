#pragma once
// The "plugin-control" worker: reads and writes the state of live plug-in
// instances without stopping the audio. Callers on any control thread queue a
// request (at most 16 wait) and get a completion; the worker borrows the
// instance from its slot through the audio port, calls the state operation on
// its own thread and gives the instance back; the slot goes on processing it
// meanwhile, so a state transfer never takes a plug-in out of the sound. A
// restore not served within the worker's limit (the stream stopped) is
// withdrawn and its instance kept untouched until the worker and the audio
// port both let go (its slot may still play it), so stopping and joining
// never hangs. Stop the worker before the audio stream. Failures are
// `AudioError` values; nothing throws.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "daw/audio_api/audio_error.hpp"
#include "daw/plugin_api/plugin_state_bundle.hpp"
#include "daw/plugin_host/plugin_control_audio_port.hpp"
#include "daw/plugin_host/plugin_control_protocol.hpp"

namespace daw::plugin_host {

using plugin_api::PluginStateBundle;
using StateBytes = std::vector<std::uint8_t>;

namespace detail {

// A reply channel of capacity 1 between the worker and one caller.
template <typename T>
struct ReplyCell {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<std::expected<T, AudioError>> value;
    bool sender_gone = false;
};

// The worker's end of a reply channel; dropping it unanswered closes the channel.
template <typename T>
class ReplySender {
public:
    explicit ReplySender(std::shared_ptr<ReplyCell<T>> cell) : cell_(std::move(cell)) {}
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&&) noexcept = default;
    ~ReplySender() { close(); }

    void send(std::expected<T, AudioError> value) {
        if (!cell_) return;
        {
            std::lock_guard lock(cell_->mutex);
            cell_->value = std::move(value);
        }
        cell_->ready.notify_all();
        cell_.reset();
    }

private:
    void close() {
        if (!cell_) return;
        {
            std::lock_guard lock(cell_->mutex);
            cell_->sender_gone = true;
        }
        cell_->ready.notify_all();
        cell_.reset();
    }

    std::shared_ptr<ReplyCell<T>> cell_;
};

struct RequestQueue; // the bounded request channel, defined with the worker

} // namespace detail

// The caller's end of one request.
template <typename T>
class PluginControlCompletion {
public:
    explicit PluginControlCompletion(std::shared_ptr<detail::ReplyCell<T>> cell) : cell_(std::move(cell)) {}

    // The worker's answer, or "plugin control timed out: ..." when `limit`
    // passes first or the worker dropped the request unanswered.
    std::expected<T, AudioError> wait_timeout(std::chrono::milliseconds limit) {
        std::unique_lock lock(cell_->mutex);
        const bool answered =
            cell_->ready.wait_for(lock, limit, [&] { return cell_->value.has_value() || cell_->sender_gone; });
        if (cell_->value) return std::move(*cell_->value);
        return std::unexpected(AudioError::io_error(answered ? "plugin control timed out: the worker dropped the request"
                                                             : "plugin control timed out: no answer in time"));
    }

private:
    std::shared_ptr<detail::ReplyCell<T>> cell_;
};

struct PluginControlWorkerOptions {
    // How long the worker waits for the audio thread to take a lent instance back.
    std::chrono::milliseconds restore_wait_limit{2000};
};

class PluginControlWorkerHandle {
public:
    PluginControlWorkerHandle(std::shared_ptr<detail::RequestQueue> requests, std::thread worker) noexcept;
    PluginControlWorkerHandle(PluginControlWorkerHandle&&) noexcept = default;
    PluginControlWorkerHandle& operator=(PluginControlWorkerHandle&&) = delete;
    // Stops and joins the worker (as `stop`).
    ~PluginControlWorkerHandle();

    // Each queues a request without waiting, or fails at once with "audio
    // command queue is full" (16 waiting) or "audio engine not started" (stopped).
    std::expected<PluginControlCompletion<StateBytes>, AudioError> get_state(PluginControlTarget target,
                                                                             std::uint64_t project_revision);
    std::expected<PluginControlCompletion<std::monostate>, AudioError>
    set_state(PluginControlTarget target, std::uint64_t project_revision, StateBytes state);
    std::expected<PluginControlCompletion<std::optional<StateBytes>>, AudioError>
    get_controller_state(PluginControlTarget target, std::uint64_t project_revision);
    std::expected<PluginControlCompletion<PluginStateBundle>, AudioError>
    get_state_bundle(PluginControlTarget target, std::uint64_t project_revision);

    // Sets the shutdown flag, asks the worker to end and joins it. Requests
    // still waiting are answered "audio engine not started". Idempotent.
    void stop();

private:
    std::shared_ptr<detail::RequestQueue> requests_;
    std::thread worker_;
};

struct PluginControlWorker {
    PluginControlWorkerHandle handle;
    PluginControlAudioPort port; // goes to the audio thread
};

// Starts the "plugin-control" thread; fails with "spawn plugin control worker: {reason}".
[[nodiscard]] std::expected<PluginControlWorker, AudioError>
spawn_plugin_control_worker(PluginControlWorkerOptions options = {});

} // namespace daw::plugin_host
