#pragma once
// The engine worker's bookkeeping of audio recording: the capture workers of
// the running recording, the batch writer that streams their takes into
// "recordings", the punch range, the progress of the takes and the files
// written. Every method runs on the engine worker thread and never waits for
// the disk; failures are written to standard error, cost only their take (or
// its end) and reach whoever waits for the takes to be written.

#include "korvanel/audio_recording/capture_feed.hpp"
#include "korvanel/audio_recording/capture_worker.hpp"
#include "korvanel/audio_recording/recorded_take.hpp"
#include "korvanel/audio_recording/take_batch_writer.hpp"

#include "korvanel/engine_event/recording_payloads.hpp"

#include "daw/core/source_id.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvanel::audio_recording {

struct CaptureOptions {
    // The longest take; longer ones keep their head and are marked truncated.
    std::uint32_t max_take_seconds = 600;
    // How much audio a capture thread can hand over while its writer is busy.
    std::uint32_t hand_off_seconds = 4;
    // Milliseconds since the Unix epoch; names the takes of a recording.
    std::function<std::uint64_t()> wall_clock_ms;
    CheckpointObserver checkpoint_observer;
};

// What stopping needs of the engine: the capture taps go and their rings are released.
class CaptureStopSeam {
public:
    virtual ~CaptureStopSeam() = default;
    virtual void remove_capture_taps(std::span<const daw::core::AudioSourceId> taps) = 0;
    virtual void release_capture_keys() = 0;
};

class AudioCaptureRuntime {
public:
    explicit AudioCaptureRuntime(std::optional<std::filesystem::path> audio_folder, CaptureOptions options = {});
    // Finishes every worker and waits for the writers: the takes stay on disk.
    ~AudioCaptureRuntime();
    AudioCaptureRuntime(const AudioCaptureRuntime&) = delete;
    AudioCaptureRuntime& operator=(const AudioCaptureRuntime&) = delete;

    [[nodiscard]] bool has_running_workers() const noexcept { return !workers_.empty(); }
    [[nodiscard]] std::size_t running_workers() const noexcept { return workers_.size(); }
    // Starts a capture worker; the first of a recording also starts its writer.
    // "[audio-capture] failed to spawn capture worker: track={}: {}" otherwise.
    std::expected<void, std::string> spawn_worker(CaptureStart start, std::unique_ptr<CaptureFeed> feed);
    void add_capture_tap(daw::core::AudioSourceId tap) { capture_taps_.push_back(tap); }
    // Removes the taps, finishes every worker, hands its take to the writer to
    // be finalized and releases the capture rings. Returns the takes queued.
    std::size_t stop(CaptureStopSeam& seam);

    void set_punch(PunchRange punch) { punch_ = punch; }
    [[nodiscard]] const PunchRange& punch() const noexcept { return punch_; }

    [[nodiscard]] std::vector<engine_event::CaptureProgressChunk> drain_progress() { return progress_->take_all(); }
    // Joins finished writers, collects their files and starts a writer that could not start before.
    void tick_wav_writer(const std::optional<std::filesystem::path>& audio_folder);
    void collect_written_files();
    void join_all_writers();
    // Answers once no stopped recording's writer runs any more (at once when
    // none does), with the failures since the last answer.
    void answer_when_written(TakesWrittenAnswer answer);
    [[nodiscard]] std::vector<RecordedTakeFile> take_written_files() { return std::exchange(written_files_, {}); }

private:
    void start_waiting_writers();
    void join_writer(TakeBatchWriter& writer);
    void answer_if_written();

    std::optional<std::filesystem::path> audio_folder_;
    CaptureOptions options_;
    PunchRange punch_;
    std::shared_ptr<ProgressQueue> progress_ = std::make_shared<ProgressQueue>();
    std::shared_ptr<WrittenFileQueue> written_ = std::make_shared<WrittenFileQueue>();
    std::vector<CaptureWorker> workers_;
    std::vector<std::shared_ptr<TakeStream>> streams_; // beside `workers_`
    std::vector<daw::core::AudioSourceId> capture_taps_;
    std::vector<std::unique_ptr<TakeBatchWriter>> writers_; // the last one is open while workers run
    std::vector<RecordedTakeFile> written_files_;
    std::vector<std::string> failures_;          // of joined writers, not yet answered
    std::vector<TakesWrittenAnswer> waiting_;
};

} // namespace korvanel::audio_recording
