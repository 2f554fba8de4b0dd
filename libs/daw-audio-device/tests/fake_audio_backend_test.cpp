#include "daw/audio_device/fake_audio_backend.hpp"

#include <gtest/gtest.h>

#include "daw/audio_device/input_ring_key.hpp"

namespace daw::audio_device {
namespace {

using audio_api::AudioError;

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
    out.info.direction = AudioDeviceDirection::Output;
    backend.add_device(out);
    auto inputs = backend.list_devices(AudioDeviceDirection::Input);
    ASSERT_TRUE(inputs);
    ASSERT_EQ(inputs->size(), 1u);
    EXPECT_EQ((*inputs)[0].id.value, "mic");
    backend.set_listing_failure(AudioError::io_error("listing down"));
    EXPECT_EQ(backend.list_devices(AudioDeviceDirection::Input).error().display(), "audio io error: listing down");
}

TEST(FakeAudioBackend, OpensWhatTheDeviceSupportsAndReportsIt) {
    FakeAudioBackend backend;
    FakeDevice dev = input_device("card", 2, true);
    dev.supported_rates = {44100, 96000};
    dev.buffer_frames = 256;
    backend.add_device(dev);

    std::vector<float> seen;
    auto opened = backend.start_input_stream(std::nullopt, {48000, 512, 4},
                                             [&](std::span<const float> s, std::uint16_t ch) {
                                                 seen.assign(s.begin(), s.end());
                                                 seen.push_back(float(ch));
                                             });
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(opened->device_id.value, "card");
    EXPECT_EQ(opened->sample_rate, 44100u);
    EXPECT_EQ(opened->buffer_frames, 256u);
    EXPECT_EQ(opened->channels, 2);
    EXPECT_TRUE(opened->stream->is_active());

    const float buffer[] = {0.5f, -0.5f};
    EXPECT_EQ(backend.deliver_input(AudioDeviceId{"card"}, buffer), 1u);
    EXPECT_EQ(seen, (std::vector<float>{0.5f, -0.5f, 2.0f}));
    backend.set_input_streams_active(AudioDeviceId{"card"}, false);
    EXPECT_FALSE(opened->stream->is_active());

    EXPECT_EQ(backend.open_input_streams(AudioDeviceId{"card"}), 1u);
    opened->stream.reset();
    EXPECT_EQ(backend.open_input_streams(AudioDeviceId{"card"}), 0u);
    EXPECT_EQ(backend.deliver_input(AudioDeviceId{"card"}, buffer), 0u);
    ASSERT_EQ(backend.input_stream_requests().size(), 1u);
    EXPECT_EQ(backend.input_stream_requests()[0].config, (DeviceConfig{48000, 512, 4}));
}

TEST(FakeAudioBackend, UnknownDevicesAndScriptedFailuresAreErrors) {
    FakeAudioBackend backend;
    auto none = backend.start_input_stream(std::nullopt, {48000, 512, 2}, [](std::span<const float>, std::uint16_t) {});
    EXPECT_EQ(none.error().display(), "audio device not found: default input");
    backend.add_device(input_device("a", 2));
    backend.fail_next_input_stream(AudioError::stream_build_failed("busy"));
    auto failed = backend.start_input_stream(AudioDeviceId{"a"}, {48000, 512, 2}, [](std::span<const float>, std::uint16_t) {});
    EXPECT_EQ(failed.error().display(), "audio stream build failed: busy");
    EXPECT_TRUE(backend.start_input_stream(AudioDeviceId{"a"}, {48000, 512, 2}, [](std::span<const float>, std::uint16_t) {}));
}

TEST(AudioDeviceId, DebugFormAndKeyIdentity) {
    EXPECT_EQ(device_debug_form(std::nullopt), "None");
    EXPECT_EQ(device_debug_form(AudioDeviceId{"USB \"Pro\" \\ 1"}), R"(Some("USB \"Pro\" \\ 1"))");
    const InputRingKey a{AudioDeviceId{"x"}, 0, 2};
    const InputRingKey b{AudioDeviceId{"x"}, 0, 2};
    const InputRingKey defaults{std::nullopt, 0, 2};
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<InputRingKey>{}(a), std::hash<InputRingKey>{}(b));
    EXPECT_NE(a, defaults);
    EXPECT_NE(a, (InputRingKey{AudioDeviceId{"x"}, 1, 2}));
}

} // namespace
} // namespace daw::audio_device
