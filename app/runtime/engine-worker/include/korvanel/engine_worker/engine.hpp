#pragma once
// The application-wide handle of the engine worker: the shared transport
// snapshot and process timeline the worker publishes, the worker itself (its
// command sender and thread), and the collaborators the next start hands to
// it. Every operation may be called from any thread at any time; each field
// has its own mutex and no operation holds two. `send` never blocks: it queues
// on the worker's unbounded channel while holding the worker slot, so a
// concurrent shutdown either sees the command queued before its Shutdown or
// makes the send fail with "engine not started". Errors are texts.

#include "korvanel/engine_worker/engine_command.hpp"
#include "korvanel/engine_worker/engine_worker_cycle.hpp"
#include "korvanel/engine_worker/recording_ports.hpp"
#include "korvanel/engine_worker/transport_runtime_plan.hpp"

#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/engine_event/transport_payloads.hpp"

#include "daw/engine/audio_engine.hpp"
#include "daw/plugin_api/plugin_transport_request.hpp"
#include "daw/transport/process_timeline.hpp"

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace korvanel::engine_worker {

inline constexpr std::string_view kEngineNotStarted = "engine not started";
inline constexpr std::string_view kClosedChannel = "sending on a closed channel";
inline constexpr std::string_view kNonFinitePluginTransport = "plug-in transport request is not finite";

// The running worker: the first sender of its channel and its thread.
// Destroying it shuts it down.
class EngineWorker {
public:
    EngineWorker(CommandSender sender, std::thread thread);
    EngineWorker(const EngineWorker&) = delete;
    EngineWorker& operator=(const EngineWorker&) = delete;
    ~EngineWorker();

    // Sends Shutdown (a closed channel is ignored) and joins the thread once.
    void shutdown();
    [[nodiscard]] const CommandSender& sender() const noexcept { return sender_; }

private:
    CommandSender sender_;
    std::thread thread_;
};

// Plug-ins' transport requests, posted to the worker. Non-finite positions and
// cycle ranges are refused with an error rather than queued.
class PluginTransportActorSink final : public daw::plugin_api::PluginTransportRequestSink {
public:
    explicit PluginTransportActorSink(CommandSender sender) : sender_(std::move(sender)) {}
    std::expected<void, std::string> submit_transport_request(
        const daw::plugin_api::PluginTransportRequest& request) override;

private:
    CommandSender sender_;
};

class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Queues the command; "engine not started" without a worker, "sending on a
    // closed channel" once it has ended. A failed command is dropped.
    std::expected<void, std::string> send(Command command);
    // Queues the command with a completion channel and hands back its
    // receiving end, for `await_dispatch_completion` or `wait_for_dispatch_completion`.
    std::expected<CompletionReceiver, std::string> dispatch_and_wait(TransportCommand command);

    [[nodiscard]] engine_event::TransportSnapshot current_snapshot() const;
    [[nodiscard]] std::shared_ptr<const daw::transport::ProcessTimeline> current_process_timeline() const;

    // Taken by the next start; a second factory prints a warning and replaces the first.
    void set_input_factory(std::shared_ptr<MixerInputFactoryPort> factory);
    void set_recording_latency_registry(std::shared_ptr<RecordingLatencyRegistry> registry);
    void set_main_thread_retirement_queue(std::shared_ptr<daw::engine::PluginRetirementQueue> queue);

    std::expected<std::shared_ptr<daw::plugin_api::PluginTransportRequestSink>, std::string>
    plugin_transport_request_sink();

    // Starts "daw-engine", shutting down a running worker first; a thread that
    // cannot be created stops the process with "spawn engine thread".
    void start(EngineStartArgs args);
    // Shuts the worker down and joins it; nothing without one.
    void shutdown();

private:
    std::shared_ptr<TransportSnapshotSlot> snapshot_;
    std::shared_ptr<ProcessTimelineSlot> process_timeline_;
    std::mutex worker_mutex_;
    std::unique_ptr<EngineWorker> worker_;
    audio_engine::Guarded<std::shared_ptr<MixerInputFactoryPort>> input_factory_;
    audio_engine::Guarded<std::shared_ptr<RecordingLatencyRegistry>> latency_registry_;
    audio_engine::Guarded<std::shared_ptr<daw::engine::PluginRetirementQueue>> retirement_queue_;
};

} // namespace korvanel::engine_worker
