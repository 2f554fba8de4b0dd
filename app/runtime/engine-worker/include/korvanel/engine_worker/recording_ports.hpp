#pragma once
// What the engine worker needs of audio recording, reached through ports so
// that the capture runtime, the device input factory and the latency registry
// stay with their owners: the capture runtime's workers, punch range,
// progress and finished takes; the factory's capture rings and keys; the
// registry the recording latency profiles go to. Engine worker thread only,
// except the registry, which readers on other threads consult.

#include "korvanel/audio_engine/audio_engine_state.hpp"
#include "korvanel/audio_recording/recorded_take.hpp"
#include "korvanel/audio_recording/recording_latency_registry.hpp"
#include "korvanel/engine_event/recording_payloads.hpp"

#include "daw/audio_device/input_ring_key.hpp"
#include "daw/audio_graph/input_ring.hpp"
#include "daw/core/float_ring.hpp"
#include "daw/mixer/capture_ring.hpp"
#include "daw/scheduler/recording_latency.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::engine_worker {

// Where recorded takes are placed: beats of the session's transport.
struct PunchRange {
    std::optional<double> punch_in;
    std::optional<double> punch_out;
    friend bool operator==(const PunchRange&, const PunchRange&) = default;
};

// One finished take file.
struct RecordedTakeFile {
    std::string track_id;
    std::filesystem::path path; // relative to the application audio folder: "recordings/<file>"
    double start_beat = 0.0;
    std::uint64_t start_sample = 0;
    engine_event::RecordedTakeMeta recording;
    // The timeline sample the engine rendered while the take's first frame
    // was captured, when the device's frame times told it (before 0 when the
    // capture began ahead of the transport); the commit then places the take
    // by it instead of by `start_beat`.
    std::optional<std::int64_t> captured_at_sample;
};

// A record-armed audio track of the installed project: it records from a
// logical input port, or (none) its own mixer output.
struct AudioCaptureCandidate {
    std::string track_id;
    std::optional<std::string> input_port_id;
    friend bool operator==(const AudioCaptureCandidate&, const AudioCaptureCandidate&) = default;
};

struct CaptureFormat {
    std::uint64_t native_channels = 2;
    std::uint64_t first_channel = 0;
    std::uint64_t channel_count = 2;
    std::uint32_t sample_rate = 0;
    friend bool operator==(const CaptureFormat&, const CaptureFormat&) = default;
};

// A capture worker's feed: a device input ring, or the consumer end of a
// capture tap on the track's own signal.
struct InputRingFeed {
    daw::audio_graph::InputRingConsumer consumer;
    std::shared_ptr<daw::audio_graph::InputRing> ring;
};
struct CaptureTapFeed {
    std::shared_ptr<daw::core::FloatRing> ring;
    std::uint32_t sample_rate = 0;
    // Samples the tap dropped because the ring was full; none: not counted.
    std::shared_ptr<const daw::mixer::CaptureDropCount> dropped;
};
using CaptureFeedSource = std::variant<InputRingFeed, CaptureTapFeed>;

struct CaptureWorkerSpawn {
    std::string track_id;
    CaptureFeedSource feed;
    CaptureFormat format;
    double start_beat = 0.0;
    std::uint64_t start_sample = 0;
};

class MixerInputFactoryPort;

class CaptureRuntimePort {
public:
    virtual ~CaptureRuntimePort() = default;

    [[nodiscard]] virtual bool has_running_workers() const = 0;
    [[nodiscard]] virtual std::size_t running_workers() const = 0;
    // Starts one capture worker and keeps it; the spawn's error text otherwise.
    virtual std::expected<void, std::string> spawn_worker(CaptureWorkerSpawn spawn) = 0;
    virtual void add_registered_tap(daw::core::AudioSourceId source) = 0;
    // Each worker cycle: ties every device input capture whose first frame has
    // arrived to the timeline sample the engine rendered at that frame.
    virtual void place_capture_starts(audio_engine::AudioEngineState& /*engine*/) {}
    // Finishes every worker, removes the capture taps, releases the capture
    // keys and queues the takes for writing.
    virtual void stop(MixerInputFactoryPort* factory, audio_engine::AudioEngineState& engine) = 0;
    // Answers once the stopped recordings' takes are written (see
    // AudioCaptureRuntime); a runtime that writes none answers at once.
    virtual void answer_when_written(audio_recording::TakesWrittenAnswer answer) { answer({}); }
    virtual void set_punch(PunchRange punch) = 0;
    [[nodiscard]] virtual PunchRange punch() const = 0;
    virtual std::vector<engine_event::CaptureProgressChunk> drain_progress() = 0;
    virtual void tick_wav_writer(const std::optional<std::filesystem::path>& audio_folder) = 0;
    virtual void join_all_writers() = 0;
    virtual void collect_written_files() = 0;
    virtual std::vector<RecordedTakeFile> take_finished_takes() = 0;
};

// The device input side of the mixer-input factory.
class MixerInputFactoryPort {
public:
    virtual ~MixerInputFactoryPort() = default;
    virtual void tick_cleanup() = 0;
    virtual std::expected<std::shared_ptr<daw::audio_graph::InputRing>, std::string> acquire_capture_ring(
        std::string capture_key, daw::audio_device::InputRingKey ring_key) = 0;
    virtual void release_capture_key(std::string_view capture_key) = 0;
    virtual void release_capture_keys() = 0;
};

// The registry the recording latency profiles go to.
using audio_recording::RecordingLatencyFrames;
using audio_recording::RecordingLatencyProfiles;
using audio_recording::RecordingLatencyRegistry;

} // namespace korvanel::engine_worker
