#pragma once
// An engine on the fake audio back end, paced by the back end's own thread,
// and the pieces the clip registration benchmarks run beside it: an executor
// that counts finished clip jobs down on a latch and a thread collecting what
// the audio thread retires. The clip register and export command benchmarks use them.

#include "korvanel/audio_clip/clip_job_executor.hpp"
#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/shell/task_pool.hpp"

#include "daw/audio_device/fake_audio_backend.hpp"
#include "daw/engine/audio_engine.hpp"

#include <cstdint>
#include <latch>
#include <memory>
#include <thread>

namespace bench {

// A stereo device of 256-frame blocks at `rate`; none when the engine fails to start.
[[nodiscard]] std::unique_ptr<daw::engine::AudioEngine> start_fake_engine(
    const std::shared_ptr<daw::audio_device::FakeAudioBackend>& backend, std::uint32_t rate);

// Hands jobs to the pool and counts each one down once it has run.
class CountingExecutor final : public korvanel::audio_clip::ClipJobExecutor {
public:
    CountingExecutor(korvanel::shell::TaskPool& pool, std::latch& done) : pool_(pool), done_(&done) {}
    void submit(korvanel::audio_clip::ClipJob job) noexcept override;

private:
    korvanel::audio_clip::TaskPoolClipJobExecutor pool_;
    std::latch* done_;
};

// Collects what the audio thread retires every 16 ms, as the engine worker's
// chores do, until it is destroyed.
class GraveyardCollector {
public:
    explicit GraveyardCollector(korvanel::audio_engine::AudioEngineState& state);

private:
    std::jthread thread_;
};

} // namespace bench
