#pragma once
// A capture runtime that never records, for a worker started without audio
// recording: no workers, no progress, no takes; spawning fails with
// "audio recording is not available". Engine worker thread only.

#include "korvanel/engine_worker/recording_ports.hpp"

namespace korvanel::engine_worker {

class IdleCaptureRuntime final : public CaptureRuntimePort {
public:
    [[nodiscard]] bool has_running_workers() const override { return false; }
    [[nodiscard]] std::size_t running_workers() const override { return 0; }
    std::expected<void, std::string> spawn_worker(CaptureWorkerSpawn) override {
        return std::unexpected(std::string("audio recording is not available"));
    }
    void add_registered_tap(daw::core::AudioSourceId) override {}
    void stop(MixerInputFactoryPort*, audio_engine::AudioEngineState&) override {}
    void set_punch(PunchRange punch) override { punch_ = punch; }
    [[nodiscard]] PunchRange punch() const override { return punch_; }
    std::vector<engine_event::CaptureProgressChunk> drain_progress() override { return {}; }
    void tick_wav_writer(const std::optional<std::filesystem::path>&) override {}
    void join_all_writers() override {}
    void collect_written_files() override {}
    std::vector<RecordedTakeFile> take_finished_takes() override { return {}; }

private:
    PunchRange punch_;
};

} // namespace korvanel::engine_worker
