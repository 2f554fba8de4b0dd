#include "korvanel/audio_recording/take_batch_writer.hpp"
#include "daw/core/diagnostic_line.hpp"

#include "korvanel/audio_recording/take_file.hpp"

#include "daw/core/thread_name.hpp"

#include <cstdio>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

namespace korvanel::audio_recording {

namespace {

constexpr std::size_t kReadSamples = 1 << 16;
// How long the takes' frames wait in their hand-off rings between writes: a
// small part of the rings' seconds, and few wakes with large writes. The
// engine worker wakes the thread at once when takes join or the batch closes.
constexpr std::chrono::milliseconds kWritePeriod{100};

// One take as the writer sees it.
struct OpenTake {
    std::shared_ptr<TakeStream> stream;
    std::optional<TakeWavFile> file; // none when it could not be created: its frames are read and dropped
    std::uint64_t frames_since_checkpoint = 0;
    bool cut_short = false; // a write failed: later frames are dropped, the file keeps what it holds
    bool ending = false; // ended and all written; finalized once every ended take is on its way to the disk
    bool done = false;
};

void report_failure(OpenTake& take, const daw::audio_api::AudioError& error, std::vector<std::string>& failures) {
    std::string failure = "track=" + take.stream->track_id() + ": " + error.display();
    daw::core::print_diagnostic("[audio-capture] wav write failed: " + failure + "\n");
    failures.push_back(std::move(failure));
    take.cut_short = true;
}

bool writable(const OpenTake& take) { return take.file && !take.cut_short; }

void write_frames(OpenTake& take, std::span<const float> samples, std::vector<std::string>& failures) {
    if (!writable(take) || samples.empty()) return;
    if (auto written = take.file->append(samples); !written) {
        report_failure(take, written.error(), failures);
        return;
    }
    take.frames_since_checkpoint += samples.size() / take.stream->channels();
}

void checkpoint(OpenTake& take, const CheckpointObserver& observer, std::vector<std::string>& failures) {
    take.frames_since_checkpoint = 0;
    if (!writable(take)) return;
    const auto began = std::chrono::steady_clock::now();
    auto done = take.file->checkpoint();
    if (observer) observer(std::chrono::steady_clock::now() - began);
    if (!done) report_failure(take, done.error(), failures);
}

void complete(OpenTake& take, WrittenFileQueue& written, std::vector<std::string>& failures) {
    take.done = true;
    if (!take.file) return;
    const std::optional<CapturedTake>& captured = take.stream->take();
    if (!captured) {
        take.file->discard();
        return;
    }
    if (take.file->frames_written() == 0 && !take.cut_short) {
        daw::core::print_diagnostic("[audio-capture] skip empty take: track=" + captured->track_id + "\n");
        take.file->discard();
        return;
    }
    // A take cut short still becomes a clip of what reached the disk.
    auto file = take.cut_short ? take.file->finalize_cut_short(*captured) : take.file->finalize(*captured);
    if (!file) {
        // A take cut short keeps its first failure; this one goes to standard error only.
        std::vector<std::string> later;
        report_failure(take, file.error(), take.cut_short ? later : failures);
        return;
    }
    if (take.cut_short) {
        daw::core::print_diagnostic("[audio-capture] take cut short: track=" + captured->track_id +
                                    " frames=" + std::to_string(file->frames) + " of " +
                                    std::to_string(captured->frames) + "\n");
    }
    written.push(std::move(*file));
}

OpenTake open_take(std::shared_ptr<TakeStream> stream, const std::filesystem::path& audio_folder,
                   std::uint64_t number, std::vector<std::string>& failures) {
    OpenTake take;
    take.stream = std::move(stream);
    auto file = TakeWavFile::create(audio_folder, take.stream->track_id(), number, take.stream->channels(),
                                    take.stream->sample_rate());
    if (file) {
        take.file.emplace(std::move(*file));
    } else {
        report_failure(take, file.error(), failures);
    }
    return take;
}

// Moves what has arrived to the file. While the take runs, a checkpoint
// follows each second of audio; an ended take is finalized next and needs none.
void drain(OpenTake& take, std::vector<float>& buffer, const CheckpointObserver& observer, bool ended,
           std::vector<std::string>& failures) {
    const std::uint16_t channels = take.stream->channels();
    const std::uint64_t second = std::max<std::uint32_t>(take.stream->sample_rate(), 1);
    for (;;) {
        const std::uint64_t frames = buffer.size() / channels;
        const std::size_t chunk = static_cast<std::size_t>(
                                      ended ? frames : std::min(frames, second - take.frames_since_checkpoint)) *
                                  channels;
        const std::size_t read = take.stream->blocks().read(std::span(buffer).first(chunk));
        write_frames(take, std::span(buffer).first(read), failures); // dropped after a failure
        if (!ended && take.frames_since_checkpoint >= second) checkpoint(take, observer, failures);
        if (read < chunk) return;
    }
}

} // namespace

TakeBatchWriter::TakeBatchWriter(std::uint64_t first_number, std::shared_ptr<WrittenFileQueue> written,
                                 CheckpointObserver observer)
    : first_number_(first_number), written_(std::move(written)), observer_(std::move(observer)) {}

TakeBatchWriter::~TakeBatchWriter() {
    close();
    if (thread_.joinable()) join();
}

void TakeBatchWriter::add_take(std::shared_ptr<TakeStream> take) {
    {
        const std::scoped_lock lock(shared_->mutex);
        shared_->takes.push_back(std::move(take));
    }
    shared_->changed.notify_one();
}

void TakeBatchWriter::close() {
    {
        const std::scoped_lock lock(shared_->mutex);
        shared_->closed = true;
    }
    shared_->changed.notify_one();
}

std::expected<void, std::string> TakeBatchWriter::start(const std::filesystem::path& audio_folder) {
    if (started()) return {};
    try {
        thread_ = std::thread([shared = shared_, audio_folder, first = first_number_, written = written_,
                               observer = observer_] {
            try {
                run(*shared, audio_folder, first, *written, observer);
            } catch (...) {
                shared->failed.store(true);
            }
            shared->finished.store(true, std::memory_order_release);
        });
    } catch (const std::system_error& error) {
        return std::unexpected(std::string(error.what()));
    }
    return {};
}

bool TakeBatchWriter::finished() const noexcept { return shared_->finished.load(std::memory_order_acquire); }

std::vector<std::string> TakeBatchWriter::take_failures() {
    const std::scoped_lock lock(shared_->mutex);
    return std::exchange(shared_->failures, {});
}

void TakeBatchWriter::join() {
    if (!thread_.joinable()) return;
    thread_.join();
    joined_ = true;
    if (shared_->failed.load()) daw::core::print_diagnostic("[audio-capture] wav writer thread panicked\n");
}

void TakeBatchWriter::run(Shared& shared, std::filesystem::path audio_folder, std::uint64_t first_number,
                          WrittenFileQueue& written, const CheckpointObserver& observer) {
    daw::core::set_current_thread_role("audio-capture-wav-writer");
    std::vector<OpenTake> takes;
    std::vector<float> buffer(kReadSamples);
    std::vector<std::string> failures;
    std::size_t known = 0;
    bool closed = false;
    for (;;) {
        std::vector<std::shared_ptr<TakeStream>> joined;
        {
            std::unique_lock lock(shared.mutex);
            // The takes end before the batch closes: the close is the sign to finalize.
            shared.changed.wait_for(lock, kWritePeriod,
                                    [&] { return shared.closed != closed || shared.takes.size() > known; });
            closed = shared.closed;
            joined.assign(shared.takes.begin() + static_cast<std::ptrdiff_t>(known), shared.takes.end());
            known = shared.takes.size();
        }
        for (auto& stream : joined) {
            takes.push_back(open_take(std::move(stream), audio_folder, first_number + takes.size(), failures));
        }
        bool all_done = true;
        for (OpenTake& take : takes) {
            if (take.done) continue;
            // Read before draining, so that the last frames are in the ring.
            const bool ended = take.stream->ended();
            drain(take, buffer, observer, ended, failures);
            if (ended) {
                write_frames(take, take.stream->tail(), failures);
                take.stream->tail() = {};
                // The files of a recording then reach the disk together.
                if (writable(take)) take.file->start_writeback();
                take.ending = true;
            } else {
                all_done = false;
            }
        }
        for (OpenTake& take : takes) {
            if (take.ending && !take.done) complete(take, written, failures);
        }
        if (closed && all_done) {
            const std::scoped_lock lock(shared.mutex);
            shared.failures = std::move(failures);
            return;
        }
    }
}

} // namespace korvanel::audio_recording
