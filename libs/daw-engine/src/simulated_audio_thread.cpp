/*
 * Drives the engine's process_block from an ordinary thread, with optional hooks around and after
 * each block. A shared flag keeps the loop running, and a block count guarded by a mutex lets
 * other threads wait for progress.
 */
#include "daw/engine/simulated_audio_thread.hpp"

#include "daw/core/thread_name.hpp"

namespace daw::engine {

// The buffer size is read from options_, as the parameter has been moved from; options_ must
// therefore be initialised before device_.
SimulatedAudioThread::SimulatedAudioThread(RealtimeAudioEngine& engine, SimulatedAudioThreadOptions options)
    : engine_(engine), options_(std::move(options)), device_(options_.block_frames * options_.channels, 0.0f) {}

SimulatedAudioThread::~SimulatedAudioThread() { stop(); }

void SimulatedAudioThread::start() {
    if (running_.exchange(true)) return;
    thread_ = std::thread([this] { run(); });
}

void SimulatedAudioThread::stop() {
    running_.store(false, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
}

void SimulatedAudioThread::wait_for_blocks(std::uint64_t count) {
    const std::uint64_t target = blocks() + count;
    std::unique_lock lock(mutex_);
    block_done_.wait(lock, [&] { return blocks() >= target || !running_.load(std::memory_order_acquire); });
}

void SimulatedAudioThread::run() {
    core::set_current_thread_role("daw-simulated-audio");
    const std::function<void()> block = [this] { engine_.process_block(device_, options_.block_frames); };
    // Multiplied before dividing to keep precision: 480 frames at 48000 Hz give 10,000,000 ns.
    const auto period = std::chrono::nanoseconds(
        engine_.sample_rate() == 0
            ? 0
            : static_cast<std::int64_t>(options_.block_frames) * 1'000'000'000 / engine_.sample_rate());
    auto next = std::chrono::steady_clock::now();
    while (running_.load(std::memory_order_acquire)) {
        if (options_.around_block) {
            options_.around_block(block);
        } else {
            block();
        }
        if (options_.after_block) options_.after_block(device_);
        {
            // Counting under the mutex keeps a waiter from missing the block between its test and
            // its sleep.
            std::lock_guard lock(mutex_);
            blocks_.fetch_add(1, std::memory_order_acq_rel);
        }
        block_done_.notify_all();
        if (options_.paced) {
            // Added to the last deadline, not to the present time, so a late block does not delay
            // all later ones.
            next += period;
            std::this_thread::sleep_until(next);
        } else {
            std::this_thread::yield();
        }
    }
    block_done_.notify_all();
}

} // namespace daw::engine
