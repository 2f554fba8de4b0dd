// The output stream owner thread over the fake back end: what it reports,
// where it opens the stream, how it ends, and that failures leave no thread.

#include "daw/audio_device/output_stream_thread.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "daw/audio_device/fake_audio_backend.hpp"

namespace daw::audio_device {
namespace {

using namespace std::chrono_literals;
using audio_api::AudioError;

// The id the fake gives to an output device named Card. Tests pass it to pump, fail_streams and
// open_output_streams, so it has to stay in step with the name in card_backend.
const AudioDeviceId kCard{"name:v1:out:Card"};

// One default stereo output that runs at 48 kHz and states no buffer range. The pointer is shared
// so that use_count can show whether an owner thread still holds the back end.
std::shared_ptr<FakeAudioBackend> card_backend() {
    auto backend = std::make_shared<FakeAudioBackend>();
    FakeDevice card = fake_output_device("Card", 2, {{2, 48000, 48000, std::nullopt}}, true);
    // Differs from the 512 frames the tests request, so a report that merely echoed the request
    // would be caught.
    card.buffer_frames = 256;
    backend->add_device(card);
    return backend;
}

// The callback takes its own reference to the counter. Once the callback is destroyed the caller's
// count falls back to 1, which is how the tests detect its release.
RenderCallback counting_render(std::shared_ptr<std::atomic<int>> calls) {
    return [calls = std::move(calls)](std::span<float> out, std::uint32_t, CallbackTiming) noexcept {
        std::fill(out.begin(), out.end(), 0.5f);
        calls->fetch_add(1);
    };
}

// Linux lists one directory per live thread under /proc/self/task, so counting the entries counts
// the threads. The figure covers the whole process and is only useful as a before and after
// comparison.
std::size_t threads_in_process() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Follows one stream through its whole life: the report from the spawn call, the request as the
// back end saw it, one rendered block, and the state after the stop.
TEST(OutputStreamThread, OpensOnItsOwnThreadReportsTheOpenAndReleasesOnStop) {
    auto backend = card_backend();
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto spawned = spawn_output_stream_thread(backend, std::nullopt, {48000, 512, 2}, counting_render(calls));
    ASSERT_TRUE(spawned) << spawned.error().display();
    EXPECT_EQ(spawned->config, (DeviceConfig{48000, 256, 2})) << "the buffer the stream really got";
    EXPECT_EQ(spawned->device_id, kCard);
    ASSERT_TRUE(spawned->alive);
    EXPECT_TRUE(spawned->alive->load());
    EXPECT_EQ(spawned->handle.buffer_frames(), 256u);

    // The back end records each request as it was made, with the role of the thread that made it.
    // The recorded 512 frames next to the reported 256 show that the config above comes from the
    // opened stream.
    const auto requests = backend->output_stream_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].thread_role, "daw-output-stream");
    EXPECT_EQ(requests[0].config, (DeviceConfig{48000, 512, 2}));

    // No driver thread is set on this back end, so blocks are rendered only when the test pumps,
    // which makes a count of exactly 1 predictable.
    EXPECT_EQ(backend->pump(kCard, 256), 1u);
    EXPECT_EQ(calls->load(), 1);

    // After this returns the owner thread has been joined, so the checks below need no waiting or
    // polling.
    spawned->handle.stop_and_join();
    EXPECT_FALSE(spawned->alive->load()) << "the flag stays readable and reads false";
    EXPECT_EQ(backend->open_output_streams(kCard), 0u);
    // The handle can still be queried after the stop and answers 0 frames instead of the earlier
    // 256.
    EXPECT_EQ(spawned->handle.buffer_frames(), 0u);
    EXPECT_EQ(calls.use_count(), 1) << "the callback went with the stream";
    EXPECT_EQ(backend.use_count(), 1) << "the owner released the back end";
}

// The two cases fail at different points: the first finds no device to open, the second finds the
// default card but cannot build a stream on it. Both must clean up in the same way.
TEST(OutputStreamThread, AFailedOpenReturnsItsErrorAndLeavesNoThread) {
    auto backend = card_backend();
    std::thread([] {}).join(); // a sanitizer starts its helper thread with the first thread
    // Taken before the loop, so an owner left behind by either case would raise the later count by
    // one.
    const std::size_t threads_before = threads_in_process();
    struct Case {
        const char* name;
        std::optional<AudioDeviceId> device;
        std::optional<FakeStep> failing;
        AudioError error;
    } const cases[] = {
        {"an unknown device id", AudioDeviceId{"name:v1:out:Gone"}, std::nullopt,
         AudioError::device_not_found("name:v1:out:Gone")},
        {"a stream that cannot be built", std::nullopt, FakeStep::StreamBuild,
         AudioError::stream_build_failed("device busy")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Arms a single failure that the next open uses up. The unknown id case needs none,
        // because the lookup itself fails.
        if (c.failing) backend->fail_next(*c.failing, "device busy");
        auto calls = std::make_shared<std::atomic<int>>(0);
        auto spawned = spawn_output_stream_thread(backend, c.device, {48000, 512, 2}, counting_render(calls));
        ASSERT_FALSE(spawned);
        EXPECT_EQ(spawned.error(), c.error);
        EXPECT_EQ(calls.use_count(), 1) << "the callback was released";
        // Only the test's own pointer may remain; an owner that was still running would hold
        // another.
        EXPECT_EQ(backend.use_count(), 1);
        EXPECT_EQ(threads_in_process(), threads_before);
    }
}

// The last argument makes the owner's park slice 30 s, so a stop that had to wait for the slice to
// run out would be plainly visible in the elapsed time.
TEST(OutputStreamThread, StopWakesTheParkedOwnerWithoutWaitingOutItsSlice) {
    auto backend = card_backend();
    auto spawned = spawn_output_stream_thread(backend, std::nullopt, {48000, 512, 2},
                                              counting_render(std::make_shared<std::atomic<int>>(0)), 30s);
    ASSERT_TRUE(spawned);
    const auto start = std::chrono::steady_clock::now();
    spawned->handle.stop_and_join();
    // The limit lies far below the 30 s slice yet leaves ample room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(backend->open_output_streams(kCard), 0u);
}

// Covers each way a handle can meet an owner that is already joined: a repeated stop, a move after
// the stop, a stop through the new handle, and the destruction of both handles.
TEST(OutputStreamThread, StopTwiceOrStopThenDropJoinsOnce) {
    auto backend = card_backend();
    auto spawned = spawn_output_stream_thread(backend, std::nullopt, {48000, 512, 2},
                                              counting_render(std::make_shared<std::atomic<int>>(0)), 30s);
    ASSERT_TRUE(spawned);
    spawned->handle.stop_and_join();
    spawned->handle.stop_and_join(); // finds nothing to join and returns at once
    OutputStreamThreadHandle moved = std::move(spawned->handle);
    moved.stop_and_join();
    EXPECT_EQ(backend.use_count(), 1);
    // Both the moved-from and the moved-to handle are dropped here, after the join.
}

// An error does not end the owner. The stream stays open and its buffer size readable until
// someone calls stop_and_join, so code that sees the flag go false still has to stop the handle.
TEST(OutputStreamThread, AStreamErrorKeepsTheOwnerParkedAndOnlyClearsTheFlag) {
    auto backend = card_backend();
    auto spawned = spawn_output_stream_thread(backend, std::nullopt, {48000, 512, 2},
                                              counting_render(std::make_shared<std::atomic<int>>(0)));
    ASSERT_TRUE(spawned);
    backend->fail_streams(kCard);
    EXPECT_FALSE(spawned->alive->load());
    EXPECT_EQ(backend->open_output_streams(kCard), 1u) << "the owner still holds the stream";
    EXPECT_EQ(spawned->handle.buffer_frames(), 256u);
    // One reference belongs to the test and one to the parked owner.
    EXPECT_EQ(backend.use_count(), 2);
    spawned->handle.stop_and_join();
    EXPECT_EQ(backend->open_output_streams(kCard), 0u);
}

// A back end whose open throws ends the owner without a report.
class ThrowingBackend final : public AudioBackend {
public:
    std::string_view short_name() const noexcept override { return "throwing"; }
    // The empty braces build a successful result with an empty list, not an error.
    std::expected<std::vector<AudioDeviceInfo>, AudioError> list_devices(AudioDeviceDirection) override { return {}; }
    std::expected<DeviceConfig, AudioError> query_default_config(const std::optional<AudioDeviceId>&) override {
        return DeviceConfig{};
    }
    std::expected<OpenedStream, AudioError> start_stream(const std::optional<AudioDeviceId>&, const DeviceConfig&,
                                                         RenderCallback) override {
        // Throwing, unlike returning an unexpected value, leaves the owner with no result to hand
        // back. The spawning call must notice that on its own instead of waiting forever.
        throw std::runtime_error("driver crashed");
    }
    std::expected<OpenedInputStream, AudioError> start_input_stream(const std::optional<AudioDeviceId>&,
                                                                    const DeviceConfig&, InputCallback) override {
        return std::unexpected(AudioError::engine_not_started());
    }
};

// The exception must not escape the owner thread, since that would terminate the process. The
// spawning side turns the missing report into a stream build error with a fixed text, and the
// driver's own message does not appear in it.
TEST(OutputStreamThread, AnOwnerThatEndsWithoutReportingIsJoinedAndReported) {
    auto spawned = spawn_output_stream_thread(std::make_shared<ThrowingBackend>(), std::nullopt, {48000, 512, 2},
                                              counting_render(std::make_shared<std::atomic<int>>(0)));
    ASSERT_FALSE(spawned);
    EXPECT_EQ(spawned.error().display(), "audio stream build failed: output stream owner terminated unexpectedly");
}

} // namespace
} // namespace daw::audio_device
