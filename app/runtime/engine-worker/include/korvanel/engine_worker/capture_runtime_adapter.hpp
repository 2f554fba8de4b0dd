#pragma once
// The engine worker's capture runtime port over the real audio capture
// runtime: device input rings and capture taps become capture feeds, the
// engine and the input factory are what stopping removes and releases, and
// written take files come back with their path relative to the audio folder
// and, for device inputs, the timeline sample their first frame was captured
// at: the device frame time of the ring's first frame against the engine's
// last playing block.
// Engine worker thread only, like the port.

#include "korvanel/engine_worker/playback_session_port.hpp"
#include "korvanel/engine_worker/recording_ports.hpp"

#include "korvanel/audio_recording/audio_capture_runtime.hpp"

#include "daw/engine/last_callback_timing.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

namespace korvanel::engine_worker {

class CaptureRuntimeAdapter final : public CaptureRuntimePort {
public:
    explicit CaptureRuntimeAdapter(std::optional<std::filesystem::path> audio_folder,
                                   audio_recording::CaptureOptions options = {});

    [[nodiscard]] bool has_running_workers() const override { return runtime_.has_running_workers(); }
    [[nodiscard]] std::size_t running_workers() const override { return runtime_.running_workers(); }
    std::expected<void, std::string> spawn_worker(CaptureWorkerSpawn spawn) override;
    void add_registered_tap(daw::core::AudioSourceId source) override { runtime_.add_capture_tap(source); }
    void place_capture_starts(audio_engine::AudioEngineState& engine) override;
    void stop(MixerInputFactoryPort* factory, audio_engine::AudioEngineState& engine) override;
    void answer_when_written(audio_recording::TakesWrittenAnswer answer) override {
        runtime_.answer_when_written(std::move(answer));
    }
    void set_punch(PunchRange punch) override;
    [[nodiscard]] PunchRange punch() const override;
    std::vector<engine_event::CaptureProgressChunk> drain_progress() override { return runtime_.drain_progress(); }
    void tick_wav_writer(const std::optional<std::filesystem::path>& audio_folder) override {
        runtime_.tick_wav_writer(audio_folder);
    }
    void join_all_writers() override { runtime_.join_all_writers(); }
    void collect_written_files() override { runtime_.collect_written_files(); }
    std::vector<RecordedTakeFile> take_finished_takes() override;

private:
    audio_recording::AudioCaptureRuntime runtime_;
    // Device input rings of the running recording whose first frame is not placed yet.
    std::map<std::string, std::shared_ptr<daw::audio_graph::InputRing>, std::less<>> unplaced_;
    std::map<std::string, std::int64_t, std::less<>> captured_at_; // by track, until its take comes back
};

// The timeline sample rendered at device frame time `frame_time`, seen from a
// block the engine rendered while playing, with the samples of the engine
// rate per device frame equal; none while the block precedes the frame.
// Frame times are compared modulo 2^32, the width of a JACK frame counter.
[[nodiscard]] std::optional<std::int64_t> timeline_sample_at(std::uint64_t frame_time,
                                                             const daw::engine::LastCallbackTiming::PlayingBlock& block);

// The factory `Engine::start` is given to record into `audio_folder`/recordings.
[[nodiscard]] CaptureRuntimeFactory make_capture_runtime_factory(std::optional<std::filesystem::path> audio_folder,
                                                                 audio_recording::CaptureOptions options = {});

} // namespace korvanel::engine_worker
