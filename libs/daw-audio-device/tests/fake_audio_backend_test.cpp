/*
 * Exercises the fake back end directly, without any owner or subscriber thread. Devices are
 * scripted as FakeDevice values, streams are opened on them, and the test then plays the driver by
 * delivering input or pumping output on its own thread. Release is checked through reference
 * counts and open stream counts, because a callback must go when its open fails or its handle is
 * dropped. Later tests cover liveness flags, hot-plug notifications and the text and key forms of
 * device ids.
 */
#include "daw/audio_device/fake_audio_backend.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "daw/audio_device/input_ring_key.hpp"
#include "daw/testing/allocation_trap.hpp"

namespace daw::audio_device {
namespace {

using audio_api::AudioError;

// For opens where only the result matters and no input is delivered.
void ignore_input(std::span<const float>, std::uint16_t, CallbackTiming) {}

// Sets the id directly, so these devices carry short ids such as mic in place of the name:v1 form
// that fake_output_device produces. Fields not set here keep the defaults of FakeDevice.
FakeDevice input_device(std::string id, std::uint16_t channels, bool is_default = false) {
    FakeDevice d;
    d.info.id = AudioDeviceId{std::move(id)};
    d.info.max_channels = channels;
    d.info.direction = AudioDeviceDirection::Input;
    d.info.is_default = is_default;
    return d;
}

TEST(FakeAudioBackend, ListsByDirectionAndFailsWhenScripted) {
    FakeAudioBackend backend;
    backend.add_device(input_device("mic", 2, true));
    FakeDevice out = input_device("speakers", 2);
    // Only the direction tells this device from an input, so the listing below must filter on it
    // to return one entry.
    out.info.direction = AudioDeviceDirection::Output;
    backend.add_device(out);
    auto inputs = backend.list_devices(AudioDeviceDirection::Input);
    ASSERT_TRUE(inputs);
    ASSERT_EQ(inputs->size(), 1u);
    EXPECT_EQ((*inputs)[0].id.value, "mic");
    // Stays in force until it is cleared with nullopt, unlike the fail_next calls, which cover a
    // single open.
    backend.set_listing_failure(AudioError::io_error("listing down"));
    EXPECT_EQ(backend.list_devices(AudioDeviceDirection::Input).error().display(), "audio io error: listing down");
}

// The request for 48000 Hz, 512 frames and 4 channels matches nothing the card offers. It opens at
// 44100 Hz, the nearer of the two rates, with the card's 256 frames and 2 channels.
TEST(FakeAudioBackend, OpensWhatTheDeviceSupportsAndReportsIt) {
    FakeAudioBackend backend;
    FakeDevice dev = input_device("card", 2, true);
    dev.supported_rates = {44100, 96000};
    dev.buffer_frames = 256;
    backend.add_device(dev);

    // Declared before opened so that it outlives the stream, whose callback writes to it by
    // reference.
    std::vector<float> seen;
    auto opened = backend.start_input_stream(std::nullopt, {48000, 512, 4},
                                             [&](std::span<const float> s, std::uint16_t ch, CallbackTiming) {
                                                 seen.assign(s.begin(), s.end());
                                                 // Appending the channel count lets one vector
                                                 // comparison check both the samples and the count:
                                                 // 0.5 and -0.5, then 2.0 for stereo.
                                                 seen.push_back(float(ch));
                                             });
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(opened->device_id.value, "card");
    EXPECT_EQ(opened->sample_rate, 44100u);
    EXPECT_EQ(opened->buffer_frames, 256u);
    EXPECT_EQ(opened->channels, 2);
    EXPECT_TRUE(opened->stream->is_active());

    const float buffer[] = {0.5f, -0.5f};
    // The return value is the number of streams that received the buffer, so it drops to 0 once
    // the handle is reset.
    EXPECT_EQ(backend.deliver_input(AudioDeviceId{"card"}, buffer), 1u);
    EXPECT_EQ(seen, (std::vector<float>{0.5f, -0.5f, 2.0f}));
    // Marking a stream inactive does not close it; it is still counted as open just below.
    backend.set_input_streams_active(AudioDeviceId{"card"}, false);
    EXPECT_FALSE(opened->stream->is_active());

    EXPECT_EQ(backend.open_input_streams(AudioDeviceId{"card"}), 1u);
    opened->stream.reset();
    EXPECT_EQ(backend.open_input_streams(AudioDeviceId{"card"}), 0u);
    EXPECT_EQ(backend.deliver_input(AudioDeviceId{"card"}, buffer), 0u);
    ASSERT_EQ(backend.input_stream_requests().size(), 1u);
    // The log keeps the configuration that was asked for, not the 44100 Hz, 256 frames and 2
    // channels that were opened.
    EXPECT_EQ(backend.input_stream_requests()[0].config, (DeviceConfig{48000, 512, 4}));
}

TEST(FakeAudioBackend, UnknownDevicesAndScriptedFailuresAreErrors) {
    FakeAudioBackend backend;
    // With no devices at all the error names default-input, because there is no id to quote.
    auto none = backend.start_input_stream(std::nullopt, {48000, 512, 2}, ignore_input);
    EXPECT_EQ(none.error().display(), "audio device not found: default-input");
    backend.add_device(input_device("a", 2));
    backend.fail_next_input_stream(AudioError::stream_build_failed("busy"));
    auto failed = backend.start_input_stream(AudioDeviceId{"a"}, {48000, 512, 2}, ignore_input);
    EXPECT_EQ(failed.error().display(), "audio stream build failed: busy");
    // The same request now succeeds, which shows that the scripted failure was used up by the
    // previous call.
    EXPECT_TRUE(backend.start_input_stream(AudioDeviceId{"a"}, {48000, 512, 2}, ignore_input));
}

// Despite the name, the range runs from 44100 to 48000 Hz. Without a buffer range the device
// states no limits for a requested buffer size.
SupportedConfigRange stereo_48k(std::optional<BufferFrameRange> buffer = std::nullopt) { return {2, 44100, 48000, buffer}; }

// A render callback that writes frame f, channel c as f + c / 10 and counts its calls.
struct CodedRender {
    // A plain int is enough because pump runs the callback on the test's own thread; a stream
    // driven by FakeOutputDriver::Thread would need an atomic. Each callback holds a reference, so
    // use_count also shows when it is released.
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    RenderCallback callback() {
        return [calls = calls](std::span<float> out, std::uint32_t frames, CallbackTiming timing) noexcept {
            // The channel count is derived from the span, 512 samples over 256 frames giving 2.
            // The zero check avoids dividing by an empty block's frame count.
            const std::size_t channels = frames == 0 ? 0 : out.size() / frames;
            // In interleaved stereo, index 511 is frame 255, channel 1, and gets 255.1. A swapped
            // channel or shifted frame therefore shows up as a wrong value.
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = float(i / channels) + float(i % channels) / 10.0f;
            // Counts only blocks that arrive without either timestamp, so the expected call counts
            // also check that the fake supplies no timing.
            if (!timing.callback_time && !timing.playback_time) ++*calls;
        };
    }
};

// Stateless filler for tests that look at the opened configuration or the error and not at
// samples.
RenderCallback silent_render() {
    return [](std::span<float> out, std::uint32_t, CallbackTiming) noexcept { std::fill(out.begin(), out.end(), 0.0f); };
}

// Each case asks for 8 channels, more than any device has, so the opened count tells which device
// was chosen: 2 for the first Speakers, 6 for the second.
TEST(FakeAudioBackendOutput, ResolvesIdsByExactBytesAndTheFirstListedDeviceWins) {
    FakeAudioBackend backend;
    FakeDevice unreadable = fake_output_device("Ghost", 2, {stereo_48k()});
    unreadable.name_readable = false;
    backend.add_device(unreadable);
    backend.add_device(fake_output_device("Speakers", 2, {stereo_48k()}, true));
    backend.add_device(fake_output_device("Speakers", 6, {{6, 48000, 48000, std::nullopt}}));
    FakeDevice mic;
    // Marked as default, but for input, so it must not compete with Speakers when no id is given.
    mic.info = describe_listed_device(AudioDeviceDirection::Input, "Mic", 2, {}, true);
    backend.add_device(mic);

    struct Case {
        const char* name;
        std::optional<AudioDeviceId> id;
        std::string result; // opened channels, or the error
    } const cases[] = {
        {"no id: the default output", std::nullopt, "2"},
        {"the first of two devices sharing a name", AudioDeviceId{"name:v1:out:Speakers"}, "2"},
        {"an input id never resolves as an output", AudioDeviceId{"name:v1:in:Mic"},
         "audio device not found: name:v1:in:Mic"},
        {"an unknown id fails with the id", AudioDeviceId{"name:v1:out:Nowhere"},
         "audio device not found: name:v1:out:Nowhere"},
        {"ids compare whole bytes", AudioDeviceId{"name:v1:out:speakers"}, "audio device not found: name:v1:out:speakers"},
        {"a device whose name cannot be read never matches", AudioDeviceId{"name:v1:out:Ghost"},
         "audio device not found: name:v1:out:Ghost"},
        {"another id form is not recognised", AudioDeviceId{"Speakers"}, "audio device not found: Speakers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = backend.start_stream(c.id, {48000, 512, 8}, silent_render());
        // Folds success and failure into one string so that a single table column can hold either.
        EXPECT_EQ(opened ? std::to_string(opened->config.channels) : opened.error().display(), c.result);
        if (opened) {
            EXPECT_EQ(opened->device_id.value, "name:v1:out:Speakers");
        }
    }
    auto listed = backend.list_devices(AudioDeviceDirection::Output);
    ASSERT_TRUE(listed);
    // Four devices were added. Ghost drops out for its unreadable name and Mic for its direction,
    // which leaves the two Speakers in the order they were added.
    ASSERT_EQ(listed->size(), 2u) << "the unreadable device is not listed";
    EXPECT_TRUE((*listed)[0].is_default);
}

// Walks one back end through successive states, so the order matters: no default, a default
// without a readable name, a usable default, and finally a failing enumeration.
TEST(FakeAudioBackendOutput, DefaultDeviceFailures) {
    FakeAudioBackend backend;
    backend.add_device(fake_output_device("Speakers", 2, {stereo_48k()}));
    EXPECT_EQ(backend.start_stream(std::nullopt, {48000, 512, 2}, silent_render()).error().display(),
              "audio device not found: default-output");
    EXPECT_EQ(backend.query_default_config(std::nullopt).error().display(), "audio device not found: default-output");

    FakeDevice unreadable = fake_output_device("Ghost", 2, {stereo_48k()}, true);
    unreadable.name_readable = false;
    backend.add_device(unreadable);
    EXPECT_EQ(backend.start_stream(std::nullopt, {48000, 512, 2}, silent_render()).error().display(),
              "audio device not found: default device name unavailable");

    // Moves the default away from Ghost, so the same request without an id that just failed now
    // opens.
    backend.set_default_device(AudioDeviceDirection::Output, AudioDeviceId{"name:v1:out:Speakers"});
    EXPECT_TRUE(backend.start_stream(std::nullopt, {48000, 512, 2}, silent_render()));
    // Even an open by explicit id has to enumerate the devices, so the listing failure surfaces
    // there, wrapped as a device that was not found.
    backend.set_listing_failure(AudioError::io_error("host busy"));
    EXPECT_EQ(backend.start_stream(AudioDeviceId{"name:v1:out:Speakers"}, {48000, 512, 2}, silent_render())
                  .error()
                  .display(),
              "audio device not found: enumerate failed: host busy");
}

// The empty range list stands for a device with no f32 output format. Such a device still shows
// its channel counts in the listing, so being listed does not mean it can be opened.
TEST(FakeAudioBackendOutput, ADeviceWithoutFloatRangesIsListedButCannotOpen) {
    FakeAudioBackend backend;
    backend.add_device(fake_output_device("Legacy", 2, {}, true));
    auto listed = backend.list_devices(AudioDeviceDirection::Output);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].max_channels, 2);
    EXPECT_EQ((*listed)[0].default_channels, 2);
    EXPECT_EQ(backend.start_stream(std::nullopt, {48000, 512, 2}, silent_render()).error().display(),
              "unsupported audio config: device exposes no f32 output config");
}

TEST(FakeAudioBackendOutput, TheOpenedConfigurationReportsTheBufferTheStreamReallyGot) {
    FakeAudioBackend backend;
    FakeDevice card = fake_output_device("Card", 2, {stereo_48k(BufferFrameRange{128, 4096})}, true);
    // Lies inside the allowed range but differs from both requests, so falling back to it cannot
    // be mistaken for a clamp to 128 or for the requested size.
    card.buffer_frames = 1024; // the device's own default
    backend.add_device(card);
    struct Case {
        std::uint32_t requested, opened;
        const char* line;
    } const cases[] = {
        {64, 1024, "[audio] requested buffer 64 out of range [128, 4096]; using Default\n"},
        {256, 256, "buffer=Fixed(256)"},
    };
    // A request of 64 is below 128, so it is not clamped but replaced by the device default of
    // 1024, with a warning. A request of 256 is in range and is used as it stands.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        ::testing::internal::CaptureStderr();
        auto opened = backend.start_stream(std::nullopt, {48000, c.requested, 2}, silent_render());
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(opened) << opened.error().display();
        EXPECT_EQ(opened->config, (DeviceConfig{48000, c.opened, 2}));
        EXPECT_EQ(opened->stream->buffer_frames(), c.opened);
        // Searches for a fragment because other text may surround it; on failure the whole
        // captured output is printed.
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
    }
}

// The same message is injected at each step, so the prefix alone shows how the failure was
// classified. Reading the ranges counts as an unsupported configuration, while building and
// starting both count as a failed build.
TEST(FakeAudioBackendOutput, ScriptedFailuresOfEachStepReleaseTheCallback) {
    struct Case {
        FakeStep step;
        const char* error;
    } const cases[] = {
        {FakeStep::ConfigRanges, "unsupported audio config: query supported: no ranges today"},
        {FakeStep::StreamBuild, "audio stream build failed: no ranges today"},
        {FakeStep::StreamStart, "audio stream build failed: no ranges today"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // A new back end for each case keeps an unused failure from leaking into the next one.
        FakeAudioBackend backend;
        backend.add_device(fake_output_device("Card", 2, {stereo_48k()}, true));
        backend.fail_next(c.step, "no ranges today");
        CodedRender render;
        auto failed = backend.start_stream(std::nullopt, {48000, 512, 2}, render.callback());
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().display(), c.error);
        // The callback passed to the failed open held the second reference; render keeps the
        // first.
        EXPECT_EQ(render.calls.use_count(), 1) << "the callback was released";
        EXPECT_TRUE(backend.start_stream(std::nullopt, {48000, 512, 2}, silent_render())) << "fails once";
    }
}

// The device's own 6 channels differ from the 8 of its range, and 44100 is set apart as its
// default rate, so the result shows which fields are used. Asking by id must give the same answer
// as asking for the default.
TEST(FakeAudioBackendOutput, DefaultConfigIsTheDeviceRateAndChannelsWith512Frames) {
    FakeAudioBackend backend;
    FakeDevice card = fake_output_device("Card", 6, {{8, 44100, 96000, std::nullopt}}, true);
    card.default_sample_rate = 44100;
    backend.add_device(card);
    EXPECT_EQ(backend.query_default_config(std::nullopt), (DeviceConfig{44100, 512, 6}));
    EXPECT_EQ(backend.query_default_config(AudioDeviceId{"name:v1:out:Card"}), (DeviceConfig{44100, 512, 6}));
    backend.fail_next(FakeStep::DefaultConfig, "config unreadable");
    EXPECT_EQ(backend.query_default_config(std::nullopt).error().display(),
              "unsupported audio config: config unreadable");
}

// A stereo default card with one stream open on it.
struct OneStream {
    // Members are destroyed in reverse order, so the opened stream goes before the counter and the
    // back end it was opened on.
    FakeAudioBackend backend;
    CodedRender render;
    // Holds an empty OpenedStream until the constructor assigns the real result. Each test must
    // check it before using the stream.
    std::expected<OpenedStream, AudioError> opened;
    OneStream() {
        backend.add_device(fake_output_device("Card", 2, {stereo_48k()}, true));
        opened = backend.start_stream(std::nullopt, {48000, 256, 2}, render.callback());
    }
};

TEST(FakeAudioBackendOutput, PumpRendersOnTheCallingThreadWithoutAllocating) {
    OneStream s;
    auto& [backend, render, opened] = s;
    ASSERT_TRUE(opened);
    const AudioDeviceId card{"name:v1:out:Card"};
    // Allocated before the trap is armed, and filled with -1 so that samples nobody wrote stand
    // out.
    std::vector<float> out(2 * 256, -1.0f);
    std::size_t rendered = 0;
    // A render path must not allocate, since that could stall a real audio thread. The result goes
    // to a variable declared outside so that it can be checked afterwards.
    DAW_EXPECT_NO_ALLOCATION(rendered = backend.pump(card, 256, out));
    EXPECT_EQ(rendered, 1u);
    EXPECT_EQ(*render.calls, 1);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.1f);
    EXPECT_EQ(out[511], 255.1f);

    ASSERT_TRUE(opened->stream->pause());
    EXPECT_EQ(backend.pump(card, 256), 0u) << "a paused stream is not called";
    ASSERT_TRUE(opened->stream->play());
    // One frame over the limit is refused as a whole, not shortened: no stream is called and the
    // count stays the same.
    EXPECT_EQ(backend.pump(card, FakeAudioBackend::kMaxPumpFrames + 1), 0u);
    EXPECT_EQ(backend.pump(card, 64), 1u);
    // Of the four pumps only the first and the last reached the callback.
    EXPECT_EQ(*render.calls, 2);
}

TEST(FakeAudioBackendOutput, AStreamErrorClearsTheLivenessFlagWhileTheHandleExists) {
    OneStream s;
    auto& [backend, render, opened] = s;
    ASSERT_TRUE(opened);
    // The token is shared and can be read without going through the stream, so a watcher may keep
    // it longer than the handle.
    const LivenessFlag alive = opened->stream->liveness_token();
    ASSERT_TRUE(alive);
    EXPECT_TRUE(alive->load());
    EXPECT_TRUE(opened->stream->is_active());

    backend.fail_streams(opened->device_id);
    EXPECT_FALSE(alive->load());
    EXPECT_FALSE(opened->stream->is_active());
    // Failing differs from closing: pump skips the stream, yet it stays in the open count until
    // its handle is reset.
    EXPECT_EQ(backend.pump(opened->device_id, 256), 0u) << "a failed stream is no longer called";
    EXPECT_EQ(backend.open_output_streams(opened->device_id), 1u) << "the handle still holds it";

    opened->stream.reset();
    EXPECT_EQ(backend.open_output_streams(opened->device_id), 0u);
    EXPECT_EQ(render.calls.use_count(), 1) << "dropping the handle released the callback";
}

// Two streams on separate devices show two ways for a flag to turn false: the owner dropping the
// handle, and the device disappearing while the handle is still held.
TEST(FakeAudioBackendOutput, DroppingTheHandleClearsTheFlagAndTheDeviceLeavingFailsItsStreams) {
    FakeAudioBackend backend;
    backend.add_device(fake_output_device("Card", 2, {stereo_48k()}, true));
    backend.add_device(fake_output_device("USB", 2, {stereo_48k()}));
    auto on_card = backend.start_stream(std::nullopt, {48000, 256, 2}, silent_render());
    auto on_usb = backend.start_stream(AudioDeviceId{"name:v1:out:USB"}, {48000, 256, 2}, silent_render());
    ASSERT_TRUE(on_card && on_usb);
    const LivenessFlag card_alive = on_card->stream->liveness_token();
    const LivenessFlag usb_alive = on_usb->stream->liveness_token();
    on_card->stream.reset();
    EXPECT_FALSE(card_alive->load());

    backend.remove_device(AudioDeviceId{"name:v1:out:USB"});
    EXPECT_FALSE(usb_alive->load());
    // The handle stays valid to query after its device has gone; it just reports itself inactive.
    EXPECT_FALSE(on_usb->stream->is_active());
    // Only Card is left. Closing its stream did not take the device off the list.
    EXPECT_EQ(backend.list_devices(AudioDeviceDirection::Output)->size(), 1u);
}

TEST(FakeAudioBackend, HotPlugNotifiesNativeSourcesLikeASystemHost) {
    FakeAudioBackend backend;
    // Native events are off by default, and registering then returns an error instead of a source
    // that never fires.
    EXPECT_EQ(backend.start_device_change_source([] {}).error(), "the fake back end reports no device changes");
    backend.enable_native_device_events(true);
    int notifications = 0;
    auto source = backend.start_device_change_source([&] { ++notifications; });
    ASSERT_TRUE(source);
    struct Step {
        const char* name;
        std::function<void()> change;
        int notifications;
    } const steps[] = {
        {"a device arrives", [&] { backend.add_device(fake_output_device("A", 2, {stereo_48k()})); }, 1},
        {"a default device arrives: list and default", [&] { backend.add_device(fake_output_device("B", 2, {stereo_48k()}, true)); }, 2},
        {"the default changes", [&] { backend.set_default_device(AudioDeviceDirection::Output, AudioDeviceId{"name:v1:out:A"}); }, 1},
        {"the default leaves: list and default", [&] { backend.remove_device(AudioDeviceId{"name:v1:out:A"}); }, 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // Comparing the difference keeps each step independent of the total so far. The count can
        // be read right after the change because the fake notifies before the call returns.
        const int before = notifications;
        s.change();
        EXPECT_EQ(notifications - before, s.notifications);
    }
    source->reset();
    backend.add_device(fake_output_device("C", 2, {stereo_48k()}));
    // The total stays at 1 + 2 + 1 + 2 = 6, although device C arrived after the source was
    // dropped.
    EXPECT_EQ(notifications, 6) << "an unregistered source is not called";
}

TEST(AudioDeviceId, DebugFormAndKeyIdentity) {
    EXPECT_EQ(device_debug_form(std::nullopt), "None");
    // Quotes and backslashes inside the id are escaped, so the printed form stays unambiguous.
    EXPECT_EQ(device_debug_form(AudioDeviceId{"USB \"Pro\" \\ 1"}), R"(Some("USB \"Pro\" \\ 1"))");
    const InputRingKey a{AudioDeviceId{"x"}, 0, 2};
    const InputRingKey b{AudioDeviceId{"x"}, 0, 2};
    const InputRingKey defaults{std::nullopt, 0, 2};
    EXPECT_EQ(a, b);
    // Equal keys must hash alike or lookups in an unordered container would miss them. The hashes
    // of unequal keys are not compared, since they may collide.
    EXPECT_EQ(std::hash<InputRingKey>{}(a), std::hash<InputRingKey>{}(b));
    // A key without a device id is distinct from one that names a device, even when the other
    // fields agree.
    EXPECT_NE(a, defaults);
    EXPECT_NE(a, (InputRingKey{AudioDeviceId{"x"}, 1, 2}));
}

} // namespace
} // namespace daw::audio_device
