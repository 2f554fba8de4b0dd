// Output streams of the fake driven by their own paced thread, dropped while
// that thread renders.

#include "daw/audio_device/fake_audio_backend.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>


namespace daw::audio_device {
namespace {

using namespace std::chrono_literals;

// Runs the fake with its own pacing thread instead of a test calling pump, then checks that
// dropping the stream handle ends that thread and frees the callback.
TEST(FakeOutputDriver, AThreadRendersBlocksUntilTheHandleIsDropped) {
    FakeAudioBackend backend;
    FakeDevice card = fake_output_device("Card", 2, {{2, 48000, 48000, {}}}, true);
    card.buffer_frames = 64; // 1.3 ms blocks
    backend.add_device(card);
    backend.set_output_driver(FakeOutputDriver::Thread);

    // The flags and the counter are atomic because the rendering thread writes them while the test
    // thread reads. test_thread is set when the test constructs the struct and is only read after
    // that.
    struct Seen {
        std::atomic<int> blocks{0};
        std::atomic<bool> wrong_size{false};
        std::atomic<bool> on_test_thread{false};
        std::thread::id test_thread = std::this_thread::get_id();
    };
    auto seen = std::make_shared<Seen>();
    auto opened = backend.start_stream(std::nullopt, {48000, 64, 2},
                                       [seen](std::span<float> out, std::uint32_t frames, CallbackTiming) noexcept {
                                           // 64 frames of 2 interleaved channels make 128 samples.
                                           // Results are kept in flags and asserted later on the
                                           // test thread.
                                           if (frames != 64 || out.size() != 128) seen->wrong_size.store(true);
                                           if (std::this_thread::get_id() == seen->test_thread) {
                                               seen->on_test_thread.store(true);
                                           }
                                           seen->blocks.fetch_add(1);
                                       });
    ASSERT_TRUE(opened);
    // Twenty blocks take about 27 ms, so the deadline matters only if rendering stalls; the test
    // then fails instead of hanging.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (seen->blocks.load() < 20 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
    EXPECT_GE(seen->blocks.load(), 20);
    opened->stream.reset();
    // The callback held the second reference to seen, so a count of 1 means its copy has been
    // destroyed.
    EXPECT_EQ(seen.use_count(), 1) << "the pacing thread has stopped and the callback is released";
    EXPECT_FALSE(seen->wrong_size.load());
    EXPECT_FALSE(seen->on_test_thread.load());
}

} // namespace
} // namespace daw::audio_device
