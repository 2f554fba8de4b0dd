#include "daw/audio_device/dedupe_emitter.hpp"

#include <gtest/gtest.h>

#include "daw/audio_device/manual_device_event_clock.hpp"

namespace daw::audio_device {
namespace {

using namespace std::chrono_literals;

TEST(DedupeEmitter, OneCallbackPerWindowAndTheHeldBackChangeAtItsEnd) {
    auto clock = std::make_shared<ManualDeviceEventClock>();
    int calls = 0;
    DedupeEmitter emitter([&] { ++calls; }, 200ms, clock);

    // (time since start, action, calls afterwards, time left that flush reports)
    enum class Act { Emit, Flush };
    struct Step {
        std::chrono::milliseconds at;
        Act act;
        int calls;
        std::optional<std::chrono::nanoseconds> due;
    } const steps[] = {
        {0ms, Act::Flush, 0, std::nullopt},   // nothing held
        {0ms, Act::Emit, 1, std::nullopt},    // the first change at once
        {150ms, Act::Emit, 1, std::nullopt},  // inside the window: held
        {160ms, Act::Emit, 1, std::nullopt},  // still one held call, not two
        {199ms, Act::Flush, 1, 1ms},          // not yet
        {200ms, Act::Flush, 2, std::nullopt}, // the window ended: the held change
        {200ms, Act::Flush, 2, std::nullopt}, // answered once
        {350ms, Act::Emit, 2, std::nullopt},  // within 200 ms of the trailing call
        {400ms, Act::Flush, 3, std::nullopt},
        {700ms, Act::Emit, 4, std::nullopt},  // a quiet window: at once again
        {900ms, Act::Flush, 4, std::nullopt},
    };
    auto elapsed = 0ms;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at.count());
        clock->advance(s.at - elapsed);
        elapsed = s.at;
        if (s.act == Act::Emit) {
            emitter.emit();
        } else {
            EXPECT_EQ(emitter.flush_trailing(), s.due);
        }
        EXPECT_EQ(calls, s.calls);
    }
}

TEST(DedupeEmitter, AZeroIntervalCallsEveryTime) {
    auto clock = std::make_shared<ManualDeviceEventClock>();
    int calls = 0;
    DedupeEmitter emitter([&] { ++calls; }, 0ms, clock);
    for (int i = 0; i < 3; ++i) emitter.emit();
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(emitter.flush_trailing(), std::nullopt);
}

} // namespace
} // namespace daw::audio_device
