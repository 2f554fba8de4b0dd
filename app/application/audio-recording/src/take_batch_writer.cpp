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
constexpr std::chrono::milliseconds kIdlePeriod{10};

// One take as the writer sees it.
struct OpenTake {
    std::shared_ptr<TakeStream> stream;
    std::optional<TakeWavFile> file; // none after a failure: its frames are read and dropped
    std::uint64_t frames_since_checkpoint = 0;
    bool done = false;
};

void report_failure(OpenTake& take, const daw::audio_api::AudioError& error) {
    daw::core::print_diagnostic("[audio-capture] wav write failed: track=" + take.stream->track_id() + ": " + error.display() + "\n");
    take.file.reset(); // what was written and checkpointed stays on disk
}

void write_frames(OpenTake& take, std::span<const float> samples) {
    if (!take.file || samples.empty()) return;
    if (auto written = take.file->append(samples); !written) {
        report_failure(take, written.error());
        return;
    }
    take.frames_since_checkpoint += samples.size() / take.stream->channels();
}

void checkpoint_if_due(OpenTake& take, const CheckpointObserver& observer) {
    if (!take.file || take.frames_since_checkpoint < std::max<std::uint32_t>(take.stream->sample_rate(), 1)) return;
    const auto began = std::chrono::steady_clock::now();
    auto done = take.file->checkpoint();
    if (observer) observer(std::chrono::steady_clock::now() - began);
    take.frames_since_checkpoint = 0;
    if (!done) report_failure(take, done.error());
}

void complete(OpenTake& take, WrittenFileQueue& written) {
    take.done = true;
    if (!take.file) return;
    const std::optional<CapturedTake>& captured = take.stream->take();
    if (!captured) {
        take.file->discard();
        return;
    }
    if (take.file->frames_written() == 0) {
        daw::core::print_diagnostic("[audio-capture] skip empty take: track=" + captured->track_id + "\n");
        take.file->discard();
        return;
    }
    auto file = take.file->finalize(*captured);
    if (!file) {
        report_failure(take, file.error());
        return;
    }
    written.push(std::move(*file));
}

OpenTake open_take(std::shared_ptr<TakeStream> stream, const std::filesystem::path& audio_folder,
                   std::uint64_t number) {
    OpenTake take;
    take.stream = std::move(stream);
    auto file = TakeWavFile::create(audio_folder, take.stream->track_id(), number, take.stream->channels(),
                                    take.stream->sample_rate());
    if (file) {
        take.file.emplace(std::move(*file));
    } else {
        daw::core::print_diagnostic("[audio-capture] wav write failed: track=" + take.stream->track_id() + ": " +
                   file.error().display() + "\n");
    }
    return take;
}

// Moves what has arrived to the file; true when anything did.
bool drain(OpenTake& take, std::vector<float>& buffer) {
    bool moved = false;
    const std::size_t chunk = buffer.size() / take.stream->channels() * take.stream->channels();
    while (const std::size_t read = take.stream->blocks().read(std::span(buffer).first(chunk))) {
        write_frames(take, std::span(buffer).first(read));
        moved = true;
    }
    return moved;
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
    const std::scoped_lock lock(shared_->mutex);
    shared_->takes.push_back(std::move(take));
}

void TakeBatchWriter::close() {
    const std::scoped_lock lock(shared_->mutex);
    shared_->closed = true;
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
    for (;;) {
        bool closed = false;
        std::vector<std::shared_ptr<TakeStream>> joined;
        {
            const std::scoped_lock lock(shared.mutex);
            closed = shared.closed;
            joined.assign(shared.takes.begin() + static_cast<std::ptrdiff_t>(takes.size()), shared.takes.end());
        }
        for (auto& stream : joined) takes.push_back(open_take(std::move(stream), audio_folder, first_number + takes.size()));
        bool moved = false;
        bool all_done = true;
        for (OpenTake& take : takes) {
            if (take.done) continue;
            // Read before draining, so that the last frames are in the ring.
            const bool ended = take.stream->ended();
            moved = drain(take, buffer) || moved;
            if (ended) {
                write_frames(take, take.stream->tail());
                take.stream->tail() = {};
                complete(take, written);
            } else {
                checkpoint_if_due(take, observer);
                all_done = false;
            }
        }
        if (closed && all_done) return;
        if (!moved) std::this_thread::sleep_for(kIdlePeriod);
    }
}

} // namespace korvanel::audio_recording
