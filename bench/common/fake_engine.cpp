/*
 * Starts an engine on a fake stereo device and supplies the helpers that run beside it. Clip jobs
 * go through the executor to the pool and release the latch, while the collector's thread empties
 * the engine's graveyard.
 */
#include "fake_engine.hpp"

#include <chrono>
#include <optional>
#include <stop_token>
#include <utility>

namespace bench {

std::unique_ptr<daw::engine::AudioEngine> start_fake_engine(
    const std::shared_ptr<daw::audio_device::FakeAudioBackend>& backend, std::uint32_t rate) {
    daw::audio_device::FakeDevice device =
        daw::audio_device::fake_output_device("Fake Out", 2, {{2, rate, rate, std::nullopt}}, true);
    device.buffer_frames = 256;
    backend->add_device(std::move(device));
    backend->set_output_driver(daw::audio_device::FakeOutputDriver::Thread);
    auto started = daw::engine::AudioEngine::start_with_backend_and_device_selection(
        backend, std::nullopt, std::nullopt, {rate, 256, 2}, {rate, 256, 2}, {}, daw::audio_api::OutputPortTable{});
    return started ? std::move(*started) : nullptr;
}

void CountingExecutor::submit(korvanel::audio_clip::ClipJob job) noexcept {
    // The latch pointer is copied into the task, so the task does not refer back to the executor.
    // Counting down after the job means a waiter finds its work done.
    pool_.submit([job = std::move(job), done = done_]() mutable {
        job();
        done->count_down();
    });
}

GraveyardCollector::GraveyardCollector(korvanel::audio_engine::AudioEngineState& state)
    : thread_([&state](const std::stop_token& stop) {
          // Destroying the jthread requests the stop and joins, which can take one 16 ms sleep.
          // `state` must outlive the collector.
          while (!stop.stop_requested()) {
              state.with_engine([](daw::engine::AudioEngine* engine) {
                  // Dropping the items here frees them off the audio thread.
                  if (engine != nullptr) (void)engine->take_graveyard_items();
              });
              std::this_thread::sleep_for(std::chrono::milliseconds(16));
          }
      }) {}

} // namespace bench
