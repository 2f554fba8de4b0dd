#pragma once
// One track's capture thread "audio-capture-{trackId}": every 4 ms it drains
// the track's feed in pops of at most 4096 samples, picks the take's channels
// from each input frame, reports waveform peaks per bucket of
// max(rate / 50, 64) frames and hands the frames to the take's writer without
// ever waiting for it. Samples the producer dropped, and frames the device
// never delivered (filled in where they were missing and told in one line at
// the take's end), come back as silence, so the take keeps its timing.
// Spawned and finished on the engine worker thread.

#include "korvanel/audio_recording/capture_feed.hpp"
#include "korvanel/audio_recording/message_queue.hpp"
#include "korvanel/audio_recording/recorded_take.hpp"
#include "korvanel/audio_recording/take_stream.hpp"

#include "korvanel/engine_event/recording_payloads.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace korvanel::audio_recording {

using ProgressQueue = MessageQueue<engine_event::CaptureProgressChunk>;

// N channels per input frame, the take's C channels starting at input channel O.
struct CaptureLayout {
    std::uint32_t native_channels = 2;
    std::uint32_t first_channel = 0;
    std::uint16_t channel_count = 2;
    std::uint32_t sample_rate = 0;
};

struct CaptureStart {
    std::string track_id;
    CaptureLayout layout;
    std::uint64_t start_sample = 0;
    double start_beats = 0.0;
};

[[nodiscard]] std::uint32_t capture_bucket_frames(std::uint32_t sample_rate) noexcept;
// rate × channels × seconds, kept below the 4 GiB a WAV data chunk can hold.
[[nodiscard]] std::uint64_t take_capacity_samples(std::uint32_t sample_rate, std::uint16_t channels,
                                                  std::uint32_t seconds) noexcept;

class CaptureWorker {
public:
    // Starts the thread; the system's error text when it cannot be started.
    static std::expected<CaptureWorker, std::string> spawn(CaptureStart start, std::uint64_t capacity_samples,
                                                           std::unique_ptr<CaptureFeed> feed,
                                                           std::shared_ptr<TakeStream> stream,
                                                           std::shared_ptr<ProgressQueue> progress);
    CaptureWorker(CaptureWorker&&) noexcept = default;
    CaptureWorker& operator=(CaptureWorker&&) noexcept = default;
    ~CaptureWorker();

    // Asks the thread to end after its next drain, without waiting for it;
    // a recording asks all its threads before finishing them one by one.
    void request_stop() noexcept;
    // Stops and joins the thread: the take, with everything that reached the
    // feed before the call or the stop request; none (after a message) when
    // the thread failed.
    std::optional<CapturedTake> finish();
    [[nodiscard]] const std::string& track_id() const noexcept { return track_id_; }

private:
    struct Outcome {
        std::optional<CapturedTake> take;
    };
    CaptureWorker(std::string track_id, std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<Outcome> outcome,
                  std::thread thread);

    std::string track_id_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::shared_ptr<Outcome> outcome_;
    std::thread thread_;
};

} // namespace korvanel::audio_recording
