/*
 * Runs recordings from the first capture thread to the finished files. spawn_worker starts one
 * capture thread per track, stop ends them together, and one TakeBatchWriter per recording turns
 * their frames into files. workers_ and streams_ match by index, and while workers_ is not empty
 * the last entry of writers_ is the open batch of the recording in progress; the entries before it
 * are closed batches still being written. Each tick_wav_writer joins finished writers, gathers
 * their files and answers whoever waits for them. Write failures pile up in failures_ until the
 * next answer takes them.
 */
#include "korvanel/audio_recording/audio_capture_runtime.hpp"
#include "daw/core/diagnostic_line.hpp"

#include <chrono>
#include <cstdio>
#include <utility>

namespace korvanel::audio_recording {

namespace {

std::uint64_t system_clock_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // A clock set before 1970 counts as 0 instead of wrapping to a huge unsigned number.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

} // namespace

AudioCaptureRuntime::AudioCaptureRuntime(std::optional<std::filesystem::path> audio_folder, CaptureOptions options)
    : audio_folder_(std::move(audio_folder)), options_(std::move(options)) {
    if (!options_.wall_clock_ms) options_.wall_clock_ms = system_clock_ms;
}

AudioCaptureRuntime::~AudioCaptureRuntime() {
    for (CaptureWorker& worker : workers_) worker.request_stop();
    // A stream is ended only after finish has joined its capture thread, which may fill the ring
    // and the tail until then. With the workers cleared afterwards, join_all_writers counts the
    // last writer as closed too.
    for (std::size_t i = 0; i < workers_.size(); ++i) streams_[i]->end(workers_[i].finish());
    workers_.clear();
    for (auto& writer : writers_) writer->close();
    start_waiting_writers();
    join_all_writers();
}

std::expected<void, std::string> AudioCaptureRuntime::spawn_worker(CaptureStart start,
                                                                    std::unique_ptr<CaptureFeed> feed) {
    // The first track of a recording opens its batch and later tracks join it. The clock gives the
    // first file number: at 5000 ms the first two takes ask for 5000 and 5001.
    if (workers_.empty()) {
        writers_.push_back(std::make_unique<TakeBatchWriter>(options_.wall_clock_ms(), written_,
                                                             options_.checkpoint_observer));
    }
    const CaptureLayout& layout = start.layout;
    const std::uint16_t channels = std::max<std::uint16_t>(layout.channel_count, 1);
    const std::uint64_t capacity = take_capacity_samples(layout.sample_rate, channels, options_.max_take_seconds);
    // Ring size in samples: 48000 Hz, 2 channels and 2 seconds give 192000. It holds at least one
    // frame, because only whole frames are handed off and a smaller ring would never accept one.
    const std::size_t hand_off =
        std::max<std::size_t>(std::size_t{layout.sample_rate} * channels * options_.hand_off_seconds, channels);
    auto stream = std::make_shared<TakeStream>(start.track_id, channels, layout.sample_rate, hand_off);
    // Copied because start is moved away below while the failure message still needs the id;
    // layout refers into start and must not be read after that move either.
    const std::string track_id = start.track_id;
    auto worker = CaptureWorker::spawn(std::move(start), capacity, std::move(feed), stream, progress_);
    if (!worker) {
        if (workers_.empty()) writers_.pop_back(); // the recording has no take yet
        daw::core::print_diagnostic("[audio-capture] failed to spawn capture worker: track=" + track_id + ": " + worker.error() + "\n");
        return std::unexpected(std::move(worker.error()));
    }
    workers_.push_back(std::move(*worker));
    streams_.push_back(stream);
    writers_.back()->add_take(std::move(stream));
    start_waiting_writers();
    return {};
}

std::size_t AudioCaptureRuntime::stop(CaptureStopSeam& seam) {
    if (workers_.empty()) return 0;
    const std::vector<daw::core::AudioSourceId> taps = std::exchange(capture_taps_, {});
    // The taps go first. What reached the feeds by then still gets into the takes, since a worker
    // drains its feed once more after seeing the stop.
    if (!taps.empty()) seam.remove_capture_taps(taps);
    // The threads end together, not one poll after another.
    for (CaptureWorker& worker : workers_) worker.request_stop();
    std::size_t queued = 0;
    for (std::size_t i = 0; i < workers_.size(); ++i) {
        std::optional<CapturedTake> take = workers_[i].finish();
        if (take) {
            daw::core::print_diagnostic("[audio-capture] take finalized: track=" + take->track_id + " frames=" +
                       std::to_string(take->frames) + " sr=" + std::to_string(take->sample_rate) +
                       " truncated=" + (take->truncated ? "true" : "false") + "\n");
            ++queued;
        }
        // A failed capture ends its stream without a take, so its file is removed and it does not
        // count as queued.
        streams_[i]->end(std::move(take));
    }
    workers_.clear();
    streams_.clear();
    writers_.back()->close();
    seam.release_capture_keys();
    return queued;
}

// Without a folder, or after a failed start, the remaining writers keep their takes and are tried
// again on the next tick or spawn.
void AudioCaptureRuntime::start_waiting_writers() {
    for (auto& writer : writers_) {
        if (writer->started()) continue;
        if (!audio_folder_) return;
        if (auto started = writer->start(*audio_folder_); !started) {
            daw::core::print_diagnostic("[audio-capture] failed to spawn wav writer thread: " + started.error() + "\n");
            return;
        }
    }
}

// Joining comes before answering, so the failures of a finished writer are known when the answer
// is built. A folder passed here serves writers not yet started; passing none keeps the former
// one.
void AudioCaptureRuntime::tick_wav_writer(const std::optional<std::filesystem::path>& audio_folder) {
    for (auto it = writers_.begin(); it != writers_.end();) {
        if ((*it)->finished()) {
            join_writer(**it);
            it = writers_.erase(it);
        } else {
            ++it;
        }
    }
    collect_written_files();
    answer_if_written();
    if (audio_folder) audio_folder_ = audio_folder;
    start_waiting_writers();
}

void AudioCaptureRuntime::collect_written_files() {
    for (RecordedTakeFile& file : written_->take_all()) {
        daw::core::print_diagnostic("[audio-capture] wav written: track=" + file.track_id + " path=" + file.path.string() +
                   " frames=" + std::to_string(file.frames) + " sr=" + std::to_string(file.sample_rate) + "\n");
        written_files_.push_back(std::move(file));
    }
}

void AudioCaptureRuntime::join_all_writers() {
    // A writer of a recording still capturing cannot end yet.
    const std::size_t closed = workers_.empty() ? writers_.size() : writers_.size() - 1;
    for (std::size_t i = 0; i < closed; ++i) join_writer(*writers_[i]);
    writers_.erase(writers_.begin(), writers_.begin() + static_cast<std::ptrdiff_t>(closed));
    answer_if_written();
}

void AudioCaptureRuntime::join_writer(TakeBatchWriter& writer) {
    writer.join();
    for (std::string& failure : writer.take_failures()) failures_.push_back(std::move(failure));
}

// The answer may run inside this call, when no closed batch is left to write.
void AudioCaptureRuntime::answer_when_written(TakesWrittenAnswer answer) {
    waiting_.push_back(std::move(answer));
    answer_if_written();
}

void AudioCaptureRuntime::answer_if_written() {
    // While a recording captures, its writer stays open: only the others count.
    const std::size_t open = workers_.empty() ? 0 : 1;
    // With one recording capturing and an older one still being written, two writers exceed the
    // one open batch and the answers wait.
    if (waiting_.empty() || writers_.size() > open) return;
    // Its files are collected before anyone hears that the takes are written.
    collect_written_files();
    std::string failures;
    // Both lists are emptied before use: a failure reaches one round of answers only, and an
    // answer that registers another adds to a fresh list, not the one being walked.
    for (const std::string& failure : std::exchange(failures_, {})) {
        failures += (failures.empty() ? "" : "; ") + failure;
    }
    for (TakesWrittenAnswer& answer : std::exchange(waiting_, {})) {
        if (failures.empty()) {
            answer({});
        } else {
            answer(std::unexpected(failures));
        }
    }
}

} // namespace korvanel::audio_recording
