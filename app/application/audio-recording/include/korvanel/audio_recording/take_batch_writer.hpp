#pragma once
// The writer of one recording's takes: a thread "audio-capture-wav-writer"
// that creates each take's file as the take joins the batch, writes the
// frames its capture thread hands over every 100 ms, checkpoints each file
// after every second of audio and, once the take has ended, finalizes it and
// reports the file. The engine worker adds takes, closes the batch, starts
// and joins the thread. A take whose write fails (a full disk) stops there:
// its file gets a header for what it holds and is reported truncated; a take
// whose file cannot be created is lost. Each failure is written to standard
// error and kept for `take_failures`.

#include "korvanel/audio_recording/message_queue.hpp"
#include "korvanel/audio_recording/recorded_take.hpp"
#include "korvanel/audio_recording/take_stream.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvanel::audio_recording {

using WrittenFileQueue = MessageQueue<RecordedTakeFile>;
// Told how long each checkpoint took (on the writer thread).
using CheckpointObserver = std::function<void(std::chrono::nanoseconds)>;

class TakeBatchWriter {
public:
    // Take i of the batch is named after `first_number` + i.
    TakeBatchWriter(std::uint64_t first_number, std::shared_ptr<WrittenFileQueue> written,
                    CheckpointObserver observer = {});
    // Closes the batch and waits for the thread.
    ~TakeBatchWriter();
    TakeBatchWriter(const TakeBatchWriter&) = delete;
    TakeBatchWriter& operator=(const TakeBatchWriter&) = delete;

    void add_take(std::shared_ptr<TakeStream> take);
    // No take joins any more; the thread ends once every take is finalized.
    void close();
    // Starts the thread writing into `audio_folder`/recordings; the system's
    // error text when it cannot start (the takes wait for another try).
    std::expected<void, std::string> start(const std::filesystem::path& audio_folder);

    [[nodiscard]] bool started() const noexcept { return thread_.joinable() || joined_; }
    // The thread has finished its work and can be joined without waiting.
    [[nodiscard]] bool finished() const noexcept;
    // Waits for the thread; writes "[audio-capture] wav writer thread panicked" when it failed.
    void join();
    // Once finished: "track={id}: {error}" for each take whose writing failed.
    [[nodiscard]] std::vector<std::string> take_failures();

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed; // a take joined or the batch closed
        std::vector<std::shared_ptr<TakeStream>> takes;
        bool closed = false;
        std::vector<std::string> failures; // written once, at the end
        std::atomic<bool> finished{false};
        std::atomic<bool> failed{false};
    };
    static void run(Shared& shared, std::filesystem::path audio_folder, std::uint64_t first_number,
                    WrittenFileQueue& written, const CheckpointObserver& observer);

    const std::uint64_t first_number_;
    std::shared_ptr<WrittenFileQueue> written_;
    CheckpointObserver observer_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::thread thread_;
    bool joined_ = false;
};

} // namespace korvanel::audio_recording
