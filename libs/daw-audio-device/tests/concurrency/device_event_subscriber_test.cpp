// The device-change subscriber over the fake back end, with time driven by
// the test: polling compares snapshots every ten slices, the native path
// collapses bursts and answers a change held back by the window at its end.

#include "daw/audio_device/device_event_subscriber.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "daw/audio_device/fake_audio_backend.hpp"
#include "daw/audio_device/manual_device_event_clock.hpp"
#include "daw/core/thread_name.hpp"

namespace daw::audio_device {
namespace {

using namespace std::chrono_literals;
using audio_api::AudioError;

constexpr int kSlicesPerPoll = 10;

struct Subscribed {
    std::shared_ptr<FakeAudioBackend> backend = std::make_shared<FakeAudioBackend>();
    std::shared_ptr<ManualDeviceEventClock> clock = std::make_shared<ManualDeviceEventClock>();
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::string> role = std::make_shared<std::string>();
    std::optional<DeviceEventSubscriber> subscriber;
    std::string startup_stderr;

    explicit Subscribed(bool native) {
        backend->add_device(fake_output_device("Speakers", 2, {{2, 48000, 48000, {}}}, true));
        backend->add_device(fake_output_device("Headphones", 2, {{2, 48000, 48000, {}}}));
        backend->enable_native_device_events(native);
    }
    void start() {
        ::testing::internal::CaptureStderr();
        subscriber.emplace(DeviceEventSubscriber::start(backend, [calls = calls, role = role] {
            *role = core::current_thread_role();
            calls->fetch_add(1);
        }, clock));
        startup_stderr = ::testing::internal::GetCapturedStderr();
    }
    // Lets the polling thread take its next snapshot and compare it.
    void poll_once() { ASSERT_TRUE(clock->finish_sleeps(kSlicesPerPoll)); }
    // Makes `change` while the bridge thread sleeps and returns once it has
    // handled the notifications and sleeps again.
    void notify_bridge(const std::function<void()>& change) {
        const auto asleep = clock->current_sleep();
        ASSERT_TRUE(asleep);
        change();
        ASSERT_TRUE(clock->await_sleep_after(*asleep));
    }
};

TEST(DeviceEventSubscriberPolling, StartsWithTheFallbackLineWhenTheBackEndHasNoNativeSource) {
    Subscribed s(false);
    s.start();
    EXPECT_FALSE(s.subscriber->is_native());
    EXPECT_EQ(s.startup_stderr,
              "[device_event_subscriber] native start failed: the fake back end reports no device changes — polling "
              "fallback に切替\n");
}

TEST(DeviceEventSubscriberPolling, EveryFieldCountsIncludingOnlyTheDefaultFlag) {
    Subscribed s(false);
    s.start();
    struct Step {
        const char* name;
        std::function<void(FakeAudioBackend&)> change;
        int calls;
    } const steps[] = {
        {"nothing changed", [](FakeAudioBackend&) {}, 0},
        {"only is_default moved", [](FakeAudioBackend& b) {
             b.set_default_device(AudioDeviceDirection::Output, AudioDeviceId{"name:v1:out:Headphones"});
         }, 1},
        {"nothing changed again", [](FakeAudioBackend&) {}, 1},
        {"an input arrived", [](FakeAudioBackend& b) {
             FakeDevice mic;
             mic.info = describe_listed_device(AudioDeviceDirection::Input, "Mic", 1, {}, false);
             b.add_device(mic);
         }, 2},
        {"a device left", [](FakeAudioBackend& b) { b.remove_device(AudioDeviceId{"name:v1:out:Speakers"}); }, 3},
        {"the device came back with other channels",
         [](FakeAudioBackend& b) { b.add_device(fake_output_device("Speakers", 6, {{6, 48000, 48000, {}}})); }, 4},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(*s.backend);
        s.poll_once();
        EXPECT_EQ(s.calls->load(), step.calls);
    }
    EXPECT_EQ(*s.role, "device-event-subscriber-polling");
}

TEST(DeviceEventSubscriberPolling, FailedSnapshotsAreSkippedAndNeverEmitOnRecovery) {
    Subscribed s(false);
    s.backend->set_listing_failure(AudioError::io_error("host asleep"));
    s.start();
    s.backend->set_listing_failure(std::nullopt);
    s.poll_once();
    EXPECT_EQ(s.calls->load(), 0) << "the first good snapshot is stored, not compared with nothing";

    // A failed snapshot between two good ones: the next good one is compared
    // with the last good one.
    s.backend->set_listing_failure(AudioError::io_error("host asleep"));
    s.poll_once();
    s.backend->set_listing_failure(std::nullopt);
    s.poll_once();
    EXPECT_EQ(s.calls->load(), 0);
    s.backend->set_listing_failure(AudioError::io_error("host asleep"));
    s.backend->remove_device(AudioDeviceId{"name:v1:out:Headphones"});
    s.poll_once();
    EXPECT_EQ(s.calls->load(), 0);
    s.backend->set_listing_failure(std::nullopt);
    s.poll_once();
    EXPECT_EQ(s.calls->load(), 1);
}

TEST(DeviceEventSubscriberNative, ABurstGivesOneCallbackAndAChangeInsideTheWindowOneMoreAtItsEnd) {
    Subscribed s(true);
    s.start();
    ASSERT_TRUE(s.subscriber->is_native());
    EXPECT_EQ(s.startup_stderr, "");

    // A default device plugged in changes the list and the default at once.
    s.notify_bridge([&] { s.backend->add_device(fake_output_device("Dock", 2, {{2, 48000, 48000, {}}}, true)); });
    EXPECT_EQ(s.calls->load(), 1);
    ASSERT_TRUE(s.clock->finish_sleeps(3));
    EXPECT_EQ(s.calls->load(), 1) << "one callback for the burst, nothing held back";
    EXPECT_EQ(*s.role, "device-event-bridge");

    // Two changes 150 ms apart: one callback at once, one at the end of the window.
    ASSERT_TRUE(s.clock->finish_sleeps(5)); // a quiet second
    s.notify_bridge([&] { s.backend->remove_device(AudioDeviceId{"name:v1:out:Headphones"}); });
    EXPECT_EQ(s.calls->load(), 2);
    s.clock->advance(150ms);
    s.notify_bridge(
        [&] { s.backend->set_default_device(AudioDeviceDirection::Output, AudioDeviceId{"name:v1:out:Speakers"}); });
    EXPECT_EQ(s.calls->load(), 2) << "held back inside the window";
    ASSERT_TRUE(s.clock->finish_sleeps(1));
    EXPECT_EQ(s.calls->load(), 3) << "answered when the window ends";
    ASSERT_TRUE(s.clock->finish_sleeps(3));
    EXPECT_EQ(s.calls->load(), 3) << "and only once";
}

TEST(DeviceEventSubscriber, ShutdownReturnsWithoutWaitingOutASliceAndRepeatsHarmlessly) {
    for (const bool native : {false, true}) {
        SCOPED_TRACE(native ? "native" : "polling");
        Subscribed s(native);
        s.start();
        ASSERT_TRUE(s.clock->current_sleep());
        const auto before = s.clock->now();
        s.subscriber->shutdown(); // the clock never moves: the sleeping thread is woken
        EXPECT_EQ(s.clock->now(), before);
        s.subscriber->shutdown();
        s.backend->add_device(fake_output_device("Late", 2, {{2, 48000, 48000, {}}}));
        EXPECT_EQ(s.calls->load(), 0) << "no callback after shutdown";
        EXPECT_EQ(s.backend.use_count(), 2) << "the subscriber keeps its back end until it is dropped";
        s.subscriber.reset();
        EXPECT_EQ(s.backend.use_count(), 1);
    }
}

TEST(DetachHalFromCallerRunLoop, Succeeds) { EXPECT_TRUE(detach_hal_from_caller_run_loop()); }

} // namespace
} // namespace daw::audio_device
