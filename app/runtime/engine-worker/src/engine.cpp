/*
 * Owns the worker thread and the command channel leading to it. Callers post commands through the
 * engine, while state flows back through two shared slots, one for the transport snapshot and one
 * for the process timeline, which can be read without a running worker. The input factory, latency
 * registry and retirement queue are copied into the worker when it starts, so they must be set
 * beforehand. Starting again stops the previous worker first.
 */
#include "korvanel/engine_worker/engine.hpp"

#include "daw/core/fatal_invariant.hpp"

#include <cmath>
#include <cstdio>
#include <exception>
#include <system_error>
#include <type_traits>
#include <utility>

namespace korvanel::engine_worker {

namespace {

std::unexpected<std::string> failure(std::string_view text) { return std::unexpected(std::string(text)); }

bool finite_request(const daw::plugin_api::PluginTransportRequest& request) noexcept {
    if (const auto* locate = std::get_if<daw::plugin_api::Locate>(&request)) return std::isfinite(locate->seconds);
    if (const auto* cycle = std::get_if<daw::plugin_api::SetCycleRange>(&request)) {
        // The end point is checked too, because two finite values can overflow when added: as
        // doubles, 1.5e308 plus 1.5e308 is infinite.
        return std::isfinite(cycle->start_seconds) && std::isfinite(cycle->length_seconds) &&
               std::isfinite(cycle->start_seconds + cycle->length_seconds);
    }
    return true;
}

} // namespace

EngineWorker::EngineWorker(CommandSender sender, std::thread thread)
    : sender_(std::move(sender)), thread_(std::move(thread)) {}

EngineWorker::~EngineWorker() { shutdown(); }

// Can be called repeatedly: a failed send is ignored and a joined thread is no longer joinable. It
// must not run on the worker thread, which cannot join itself.
void EngineWorker::shutdown() {
    (void)sender_.send(Command::Shutdown{});
    if (thread_.joinable()) thread_.join();
}

std::expected<void, std::string> PluginTransportActorSink::submit_transport_request(
    const daw::plugin_api::PluginTransportRequest& request) {
    if (!finite_request(request)) return failure(kNonFinitePluginTransport);
    if (!sender_.send(Command::PluginTransportRequest{request})) return failure(kClosedChannel);
    return {};
}

Engine::Engine()
    : snapshot_(std::make_shared<TransportSnapshotSlot>()),
      process_timeline_(std::make_shared<ProcessTimelineSlot>()) {
    // Readers get an empty timeline, not a null pointer, before the first start.
    process_timeline_->store(std::make_shared<const daw::transport::ProcessTimeline>());
}

Engine::~Engine() { shutdown(); }

std::expected<void, std::string> Engine::send(Command command) {
    const std::scoped_lock lock(worker_mutex_);
    if (!worker_) return failure(kEngineNotStarted);
    if (!worker_->sender().send(std::move(command))) return failure(kClosedChannel);
    return {};
}

std::expected<CompletionReceiver, std::string> Engine::dispatch_and_wait(TransportCommand command) {
    CompletionChannel channel = make_completion_channel();
    auto sent = send(Command::TransportWithCompletion{std::move(channel.sender), std::move(command)});
    // Success means only that the command was queued; its completion arrives through the receiver.
    if (!sent) return std::unexpected(std::move(sent.error()));
    return std::move(channel.receiver);
}

engine_event::TransportSnapshot Engine::current_snapshot() const { return snapshot_->copy(); }

std::shared_ptr<const daw::transport::ProcessTimeline> Engine::current_process_timeline() const {
    return process_timeline_->copy();
}

void Engine::set_input_factory(std::shared_ptr<MixerInputFactoryPort> factory) {
    // Declared outside the lock so that the replaced factory is released after the mutex is free.
    std::shared_ptr<MixerInputFactoryPort> old;
    {
        const std::scoped_lock lock(input_factory_.mutex);
        if (input_factory_.value) {
            std::fputs("[engine] set_input_factory called more than once; overwriting (this is unexpected in "
                       "production)\n",
                       stderr);
        }
        old = std::exchange(input_factory_.value, std::move(factory));
    }
}

void Engine::set_recording_latency_registry(std::shared_ptr<RecordingLatencyRegistry> registry) {
    latency_registry_.store(std::move(registry));
}

void Engine::set_main_thread_retirement_queue(std::shared_ptr<daw::engine::PluginRetirementQueue> queue) {
    retirement_queue_.store(std::move(queue));
}

std::expected<std::shared_ptr<daw::plugin_api::PluginTransportRequestSink>, std::string>
Engine::plugin_transport_request_sink() {
    const std::scoped_lock lock(worker_mutex_);
    if (!worker_) return failure(kEngineNotStarted);
    // The sink keeps its own sender, tied to the current worker's channel. After a restart a new
    // sink has to be fetched.
    return std::make_shared<PluginTransportActorSink>(worker_->sender());
}

void Engine::start(EngineStartArgs args) {
    shutdown();
    Channel<Command> channel = make_channel<Command>();
    // Done after the old worker is joined, so that worker cannot overwrite the empty timeline with
    // a stale one.
    process_timeline_->store(std::make_shared<const daw::transport::ProcessTimeline>());
    WorkerInputs inputs{std::move(args),
                        std::move(channel.receiver),
                        channel.sender,
                        input_factory_.copy(),
                        latency_registry_.copy(),
                        retirement_queue_.copy(),
                        snapshot_,
                        process_timeline_};
    std::thread thread;
    try {
        thread = std::thread([inputs = std::move(inputs)]() mutable {
            // An exception leaving a thread function would terminate the whole process, so it is
            // logged and ends only this worker.
            try {
                run_loop(std::move(inputs));
            } catch (const std::exception& error) {
                std::fprintf(stderr, "[engine] worker ended by an exception: %s\n", error.what());
            } catch (...) {
                std::fputs("[engine] worker ended by an exception\n", stderr);
            }
        });
    } catch (const std::system_error&) {
        daw::core::fatal_invariant("spawn engine thread");
    }
    auto started = std::make_unique<EngineWorker>(std::move(channel.sender), std::move(thread));
    {
        const std::scoped_lock lock(worker_mutex_);
        std::swap(worker_, started);
    }
    // `started` now holds a worker another start installed meanwhile; it shuts down here.
}

void Engine::shutdown() {
    std::unique_ptr<EngineWorker> worker;
    {
        const std::scoped_lock lock(worker_mutex_);
        // Taking the worker out under the lock and joining outside it lets concurrent send calls
        // fail at once with kEngineNotStarted instead of blocking until the thread ends.
        worker = std::move(worker_);
    }
    if (worker) worker->shutdown();
}

} // namespace korvanel::engine_worker
