#pragma once
// Drives the block cycle of a `RealtimeAudioEngine` on a thread of its own at a
// fixed block size, without a device: the stand-in for a device callback in
// tests and tools. `start` and `stop` run on the controlling thread; the block
// observer runs on the simulated audio thread around every block. Paced runs
// sleep one block period between blocks; unpaced runs yield and go on at once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "daw/engine/realtime_audio_engine.hpp"

namespace daw::engine {

struct SimulatedAudioThreadOptions {
    std::size_t block_frames = 256;
    std::size_t channels = 2;
    bool paced = false;
    // Runs each block: must call `block()` once (for example inside a
    // real-time section of the allocation trap). Empty: the block runs as is.
    std::function<void(const std::function<void()>& block)> around_block{};
    // Sees the device buffer after each block, on the audio thread.
    std::function<void(std::span<const float> device)> after_block{};
};

class SimulatedAudioThread {
public:
    SimulatedAudioThread(RealtimeAudioEngine& engine, SimulatedAudioThreadOptions options);
    ~SimulatedAudioThread();
    SimulatedAudioThread(const SimulatedAudioThread&) = delete;
    SimulatedAudioThread& operator=(const SimulatedAudioThread&) = delete;

    void start();
    // Finishes the block under way and joins the thread.
    void stop();

    [[nodiscard]] std::uint64_t blocks() const noexcept { return blocks_.load(std::memory_order_acquire); }
    // Waits until `count` more blocks than now have completed.
    void wait_for_blocks(std::uint64_t count);

private:
    void run();

    RealtimeAudioEngine& engine_;
    SimulatedAudioThreadOptions options_;
    std::vector<float> device_;
    std::atomic<bool> running_{false};
    std::atomic<std::uint64_t> blocks_{0};
    std::mutex mutex_;
    std::condition_variable block_done_;
    std::thread thread_;
};

} // namespace daw::engine
