// The RtAudio back end through a scripted device probe: how RtAudio's devices
// list, resolve and fail, and how RtAudio's error reports reach open streams.
// tests/device/ plays on a real PulseAudio server.

#include "daw/audio_rtaudio/rtaudio_backend.hpp"

#include <gtest/gtest.h>

#include "daw/audio_rtaudio/rtaudio_stream_registry.hpp"

namespace daw::audio_rtaudio {
namespace {

using audio_api::AudioError;
using audio_device::AudioDeviceDirection;
using audio_device::AudioDeviceId;
using audio_device::AudioDeviceInfo;

// Builds a device record as a probe would return it. preferredSampleRate is not set here; the test
// that depends on it sets it on the result.
RtAudio::DeviceInfo device(std::string name, unsigned out, unsigned in, bool default_out = false,
                           bool default_in = false, std::vector<unsigned> rates = {44100, 48000, 96000}) {
    RtAudio::DeviceInfo d;
    d.probed = true;
    d.name = std::move(name);
    d.outputChannels = out;
    d.inputChannels = in;
    d.isDefaultOutput = default_out;
    d.isDefaultInput = default_in;
    d.sampleRates = std::move(rates);
    // Only 16-bit is native, yet the tests below expect f32 ranges from these devices, so the
    // ranges must not depend on a native float format.
    d.nativeFormats = RTAUDIO_SINT16;
    return d;
}

// A backend that sees exactly these devices. The probe captures the list by value, because it is
// called after this function has returned, and gives a fresh copy on each call. The host is fixed
// to Alsa, which is where the short name "alsa" in the tests comes from.
RtAudioBackend scripted(std::vector<RtAudio::DeviceInfo> devices) {
    return RtAudioBackend(RtAudioHost::Alsa, [devices]() -> std::expected<std::vector<RtAudio::DeviceInfo>, std::string> {
        return devices;
    });
}

// A callback for tests that have to pass one but are about the failure to open.
audio_device::RenderCallback silent() {
    return [](std::span<float> out, std::uint32_t, audio_device::CallbackTiming) noexcept {
        std::fill(out.begin(), out.end(), 0.0f);
    };
}

// The default channel count is the device's own count capped at two: 8 outputs give a default of 2
// and a maximum of 8, 1 input gives 1 and 1. A device with no channels in the asked direction maps
// to nothing.
TEST(RtAudioDeviceMapping, ChannelsDefaultsAndOneRangePerListedRate) {
    struct Case {
        const char* name;
        RtAudio::DeviceInfo device;
        AudioDeviceDirection direction;
        std::optional<std::pair<std::uint16_t, std::uint16_t>> channels; // (default, max), none: not listed
    } const cases[] = {
        {"an 8-channel output defaults to stereo", device("HDA", 8, 2), AudioDeviceDirection::Output, std::pair{2, 8}},
        {"a mono input defaults to mono", device("Mic", 0, 1), AudioDeviceDirection::Input, std::pair{1, 1}},
        {"no channels in a direction: not a device of it", device("Mic", 0, 1), AudioDeviceDirection::Output, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The devices in the table carry no default flag, so the is_default expected below can
        // come only from the third argument.
        auto mapped = map_rtaudio_device(c.device, c.direction, true);
        // An empty pair in the table stands for a device that must not be listed, so that case
        // ends after this check.
        ASSERT_EQ(mapped.has_value(), c.channels.has_value());
        if (!mapped) continue;
        EXPECT_EQ(mapped->default_channels, c.channels->first);
        EXPECT_EQ(mapped->max_channels, c.channels->second);
        EXPECT_EQ(mapped->id, audio_device::make_device_id(c.direction, c.device.name));
        EXPECT_TRUE(mapped->is_default);
    }
    // Two rates times three output channels give six ranges, each with equal lowest and highest
    // rate. The comparison is ordered: all counts of 44100 come before those of 48000. The
    // device's 2 inputs play no part in the output ranges.
    const auto ranges = rtaudio_f32_ranges(device("HDA", 3, 2, false, false, {44100, 48000}), AudioDeviceDirection::Output);
    const std::vector<audio_device::SupportedConfigRange> every_count = {
        {1, 44100, 44100, std::nullopt}, {2, 44100, 44100, std::nullopt}, {3, 44100, 44100, std::nullopt},
        {1, 48000, 48000, std::nullopt}, {2, 48000, 48000, std::nullopt}, {3, 48000, 48000, std::nullopt}};
    EXPECT_EQ(ranges, every_count);
}

// RtAudio opens any channel count up to the device's: a stereo stream on a
// device of many channels (ALSA's PulseAudio plug-in offers 32) stays stereo
// rather than being spread over all of them, while an input takes them all.
TEST(RtAudioDeviceMapping, AStereoStreamOnADeviceOfManyChannelsOpensTwo) {
    const auto plugin = device("default", 32, 32, true, true, {44100, 48000});
    // The candidates are every count from 1 to 32 at both rates, 64 ranges in all, and the request
    // for 48000 Hz and 2 channels has to pick the matching one.
    auto output = audio_device::choose_output_stream_config(rtaudio_f32_ranges(plugin, AudioDeviceDirection::Output),
                                                            {48000, 512, 2}, "alsa");
    ASSERT_TRUE(output);
    EXPECT_EQ(output->channels, 2u);
    EXPECT_EQ(output->sample_rate, 48000u);
    auto input = audio_device::choose_input_stream_config(rtaudio_f32_ranges(plugin, AudioDeviceDirection::Input),
                                                          {48000, 512, 2}, "alsa", "default");
    ASSERT_TRUE(input);
    EXPECT_EQ(input->channels, 32u);
    // Choosing two channels for a stream does not lower the maximum that the device is listed
    // with.
    EXPECT_EQ(map_rtaudio_device(plugin, AudioDeviceDirection::Output, true)->max_channels, 32u);
}

// The nameless device has channels both ways but appears in neither list, since the id is built
// from the name. The webcam drops out of the outputs and the USB device out of the inputs for lack
// of channels, which leaves two devices in each list, in probe order.
TEST(RtAudioBackend, ListsEachDirectionInRtAudioOrderSkippingNamelessDevices) {
    auto backend = scripted({device("HDA Intel PCH", 2, 2, true, false), device("", 2, 2), device("USB Audio", 8, 0),
                             device("Webcam", 0, 1, false, true)});
    EXPECT_EQ(backend.short_name(), "alsa");
    auto outputs = backend.list_devices(AudioDeviceDirection::Output);
    ASSERT_TRUE(outputs);
    ASSERT_EQ(outputs->size(), 2u);
    EXPECT_EQ((*outputs)[0], (AudioDeviceInfo{AudioDeviceId{"name:v1:out:HDA Intel PCH"}, "HDA Intel PCH", 2, 2,
                                              AudioDeviceDirection::Output, true}));
    EXPECT_EQ((*outputs)[1], (AudioDeviceInfo{AudioDeviceId{"name:v1:out:USB Audio"}, "USB Audio", 2, 8,
                                              AudioDeviceDirection::Output, false}));
    auto inputs = backend.list_devices(AudioDeviceDirection::Input);
    ASSERT_TRUE(inputs);
    ASSERT_EQ(inputs->size(), 2u);
    // HDA Intel PCH is the default for output only; the flag is kept apart for each direction.
    EXPECT_FALSE((*inputs)[0].is_default);
    EXPECT_EQ((*inputs)[1].id.value, "name:v1:in:Webcam");
    EXPECT_TRUE((*inputs)[1].is_default);
}

// Each case has to fail while the device or its config is being chosen, before a stream could
// open, so the test needs no sound hardware. The error names what was looked for: the wanted id,
// or default-output when none was given. A default device without a name has its own text, and an
// input id is not accepted for an output even though the device HDA exists.
TEST(RtAudioBackend, SelectionAndProbeFailuresBecomeTheirErrors) {
    struct Case {
        const char* name;
        std::vector<RtAudio::DeviceInfo> devices;
        std::optional<AudioDeviceId> wanted;
        std::string output_error;
    } const cases[] = {
        {"no devices", {}, std::nullopt, "audio device not found: default-output"},
        {"no default output", {device("HDA", 2, 2)}, std::nullopt, "audio device not found: default-output"},
        {"the default's name is unreadable", {device("", 2, 2, true)}, std::nullopt,
         "audio device not found: default device name unavailable"},
        {"an input id", {device("HDA", 2, 2, true, true)}, AudioDeviceId{"name:v1:in:HDA"},
         "audio device not found: name:v1:in:HDA"},
        {"an unknown id", {device("HDA", 2, 2, true)}, AudioDeviceId{"name:v1:out:USB"},
         "audio device not found: name:v1:out:USB"},
        {"a device listing no rates has no float range", {device("HDA", 2, 2, true, false, {})}, std::nullopt,
         "unsupported audio config: device exposes no f32 output config"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto backend = scripted(c.devices);
        auto opened = backend.start_stream(c.wanted, {48000, 512, 2}, silent());
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().display(), c.output_error);
    }
    // The input path reports the missing default under its own name, default-input.
    const auto ignore = [](std::span<const float>, std::uint16_t, audio_device::CallbackTiming) {};
    EXPECT_EQ(scripted({}).start_input_stream(std::nullopt, {48000, 512, 2}, ignore)
                  .error()
                  .display(),
              "audio device not found: default-input");

    // A probe that fails as a whole, as opposed to one that finds no devices. Listing reports it
    // as an I/O error that names the direction, while opening by id reports device not found; both
    // keep the probe's text.
    RtAudioBackend failing(RtAudioHost::Pulse, []() -> std::expected<std::vector<RtAudio::DeviceInfo>, std::string> {
        return std::unexpected("RtApiPulse: no server");
    });
    EXPECT_EQ(failing.short_name(), "pulse");
    EXPECT_EQ(failing.list_devices(AudioDeviceDirection::Input).error(),
              AudioError::io_error("enumerate Input audio devices: RtApiPulse: no server"));
    EXPECT_EQ(failing.start_stream(AudioDeviceId{"name:v1:out:PulseAudio"}, {48000, 512, 2}, silent()).error(),
              AudioError::device_not_found("enumerate failed: RtApiPulse: no server"));
}

// The buffer is 512 frames in each successful case and the channels are capped at two, so 8
// channels give 2 and 1 gives 1.
TEST(RtAudioBackend, DefaultConfigIsThePreferredRateAndStereoWith512Frames) {
    struct Case {
        const char* name;
        unsigned preferred;
        std::vector<unsigned> rates;
        unsigned channels;
        std::string result;
    } const cases[] = {
        {"the preferred rate", 44100, {44100, 48000}, 8, "44100/512/2"},
        {"no preferred rate: the first listed", 0, {48000, 96000}, 1, "48000/512/1"},
        {"no rates at all", 0, {}, 2, "unsupported audio config: device lists no sample rates"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = device("HDA", c.channels, 0, true, false, c.rates);
        // A value of 0 means that the device states no preference; the first listed rate is then
        // used, here 48000 out of 48000 and 96000.
        d.preferredSampleRate = c.preferred;
        auto config = scripted({d}).query_default_config(std::nullopt);
        // Success and failure are folded into one string, so that a single table column can hold
        // either "44100/512/2" or the error text.
        EXPECT_EQ(config ? std::to_string(config->sample_rate) + "/" + std::to_string(config->buffer_frames) + "/" +
                               std::to_string(config->channels)
                         : config.error().display(),
                  c.result);
    }
}

// Naming one exact API for each host keeps RtAudio from picking among its compiled ones by itself.
TEST(RtAudioHostApi, NeverRtAudiosJackApi) {
    EXPECT_EQ(rtaudio_api(RtAudioHost::Alsa), RtAudio::LINUX_ALSA);
    EXPECT_EQ(rtaudio_api(RtAudioHost::Pulse), RtAudio::LINUX_PULSE);
}

// A stream is registered with a function that tells whether it has stopped unexpectedly and with
// its liveness flag. A report ends a stream by turning that flag false, and it takes both an error
// of the right type and a function that answers true.
TEST(RtAudioStreamRegistry, SystemAndDriverErrorsEndOnlyStreamsThatStoppedUnpaused) {
    struct Case {
        RtAudioError::Type type;
        bool ends_stopped_stream;
    } const cases[] = {
        {RtAudioError::SYSTEM_ERROR, true},  {RtAudioError::DRIVER_ERROR, true},
        {RtAudioError::WARNING, false},      {RtAudioError::DEBUG_WARNING, false},
        {RtAudioError::INVALID_USE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        RtAudioStreamRegistry registry;
        auto stopped = std::make_shared<std::atomic<bool>>(true);
        auto running = std::make_shared<std::atomic<bool>>(true);
        auto removed = std::make_shared<std::atomic<bool>>(true);
        (void)registry.add({[] { return true; }, stopped});
        (void)registry.add({[] { return false; }, running}); // running, or paused by its owner
        // Its function answers true, so a system or driver error would clear this flag too if
        // remove() left the entry in place.
        registry.remove(registry.add({[] { return true; }, removed}));
        ::testing::internal::CaptureStderr();
        // The report is also written to stderr, which is captured here to check that the text
        // arrives.
        registry.report(c.type, "device unplugged");
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(stopped->load(), !c.ends_stopped_stream);
        EXPECT_TRUE(running->load());
        EXPECT_TRUE(removed->load());
        EXPECT_NE(err.find("device unplugged"), std::string::npos);
        const bool warning = c.type == RtAudioError::WARNING || c.type == RtAudioError::DEBUG_WARNING;
        // Warnings of both types leave the last error empty. INVALID_USE ends no stream but is
        // still remembered, so the two effects are decided separately.
        EXPECT_EQ(registry.last_error(), warning ? "" : "device unplugged");
    }
}

// RtAudio's callback loop reports a device that is gone (its server ended, it
// was unplugged) as a warning, over and over; only the stream whose own
// callback thread reports it ends, and a lost buffer ends nothing.
TEST(RtAudioStreamRegistry, AFailureWarningFromAStreamsCallbackThreadEndsThatStream) {
    // Type and text both count. The Pulse write failure ends the stream as a WARNING, but the very
    // same text as a DEBUG_WARNING does not; an underrun or overrun is survived even though its
    // message also speaks of a write or read error.
    struct Case {
        RtAudioError::Type type;
        const char* text;
        bool ends_reporting_stream;
    } const cases[] = {
        {RtAudioError::WARNING, "RtApiAlsa::callbackEvent: error preparing device after underrun, Input/output error.", true},
        {RtAudioError::WARNING, "RtApiAlsa::callbackEvent: audio write error, Input/output error.", true},
        {RtAudioError::WARNING, "RtApiPulse::callbackEvent: audio write error, Connection terminated.", true},
        {RtAudioError::WARNING, "RtApiAlsa::callbackEvent: audio write error, underrun.", false},
        {RtAudioError::WARNING, "RtApiAlsa::callbackEvent: audio read error, overrun.", false},
        {RtAudioError::DEBUG_WARNING, "RtApiPulse::callbackEvent: audio write error, Connection terminated.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RtAudioStreamRegistry registry;
        // All three streams say that they have not stopped, so only the third function, which
        // tells whether the report comes from the stream's own callback thread, can single one
        // out.
        auto reporting = std::make_shared<std::atomic<bool>>(true);
        auto other = std::make_shared<std::atomic<bool>>(true);
        // Registered without that third function, so report() has to cope with its absence and
        // leave the stream alive.
        auto unknown = std::make_shared<std::atomic<bool>>(true); // no callback yet
        (void)registry.add({[] { return false; }, reporting, [] { return true; }});
        (void)registry.add({[] { return false; }, other, [] { return false; }});
        (void)registry.add({[] { return false; }, unknown});
        ::testing::internal::CaptureStderr();
        registry.report(c.type, c.text);
        // The match is exact: one line for a report, the same prefix for both warning types and
        // RtAudio's text unchanged.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string("[audio] rtaudio warning: ") + c.text + "\n");
        EXPECT_EQ(reporting->load(), !c.ends_reporting_stream);
        EXPECT_TRUE(other->load());
        EXPECT_TRUE(unknown->load());
        // Even a warning that ends a stream is not stored as the last error.
        EXPECT_EQ(registry.last_error(), "");
    }
}

// What the probe finds depends on the machine, so a list, even an empty one, and an error both
// pass. An exception that escaped the probe would fail the test, and so would an error without
// text.
TEST(RtAudioDeviceProbe, TheRealProbeAnswersWithoutThrowing) {
    for (const RtAudioHost host : {RtAudioHost::Alsa, RtAudioHost::Pulse}) {
        auto probed = host_device_probe(host)(); // a device list or RtAudio's text, on any machine
        if (!probed) {
            EXPECT_FALSE(probed.error().empty());
        }
    }
}

} // namespace
} // namespace daw::audio_rtaudio
