// The JACK back end on the shared test server (skipped without one): the
// devices it lists, what a stream opens at, where rendered samples land, the
// input direction, and streams on a fake card that leaves. Every client has a
// unique name; nothing here changes the server.

#include "daw/audio_jack/jack_audio_backend.hpp"
#include "daw/testing/eventually.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "daw/audio_jack/testing/fake_jack_card.hpp"
#include "daw/audio_jack/testing/jack_recorder.hpp"
#include "daw/audio_jack/testing/jack_test_server.hpp"

namespace daw::audio_jack {
namespace {

using namespace std::chrono_literals;
using audio_device::AudioDeviceDirection;
using audio_device::AudioDeviceId;
using audio_device::AudioDeviceInfo;
using audio_device::CallbackTiming;
using audio_device::RenderCallback;
using testing::unique_client_name;

// Each backend gets a client name of its own, so tests sharing the server do not collide.
JackAudioBackend backend_on(const std::string& server) {
    return JackAudioBackend(JackBackendOptions{server, unique_client_name("korvanel-test")});
}

// The result points into `devices`, so it is valid only while that list lives unchanged; null when
// no device has the id.
const AudioDeviceInfo* find_device(const std::vector<AudioDeviceInfo>& devices, const std::string& id) {
    const auto found = std::ranges::find(devices, id, [](const AudioDeviceInfo& d) { return d.id.value; });
    return found == devices.end() ? nullptr : &*found;
}

// For tests that need a running stream but do not look at its sound.
RenderCallback silent() {
    return [](std::span<float> out, std::uint32_t, CallbackTiming) noexcept { std::fill(out.begin(), out.end(), 0.0f); };
}

using daw::testing::eventually;

TEST(JackAudioBackend, AServerThatDoesNotAnswerIsAnErrorOfEachOperation) {
    JackAudioBackend backend(JackBackendOptions{unique_client_name("no-such-server"), "korvanel-test"});
    auto listed = backend.list_devices(AudioDeviceDirection::Output);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().kind(), audio_api::AudioErrorKind::IoError);
    // Start and end are checked separately because the server name between them differs on every
    // run.
    EXPECT_TRUE(listed.error().display().starts_with("audio io error: enumerate Output audio devices: JACK server \""))
        << listed.error().display();
    EXPECT_TRUE(listed.error().display().ends_with("\" is not running"));
    EXPECT_TRUE(backend.list_devices(AudioDeviceDirection::Input)
                    .error()
                    .display()
                    .starts_with("audio io error: enumerate Input audio devices: "));
    // With no device named, the default one has to be looked up first, so the failed listing is
    // expected to surface as a device that was not found.
    auto opened = backend.start_stream(std::nullopt, {48000, 256, 2}, silent());
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().display().starts_with("audio device not found: enumerate failed: JACK server"));
    EXPECT_FALSE(jack_server_answers(unique_client_name("no-such-server")));
}

TEST(JackAudioBackend, ListsTheSystemDevicesAsDefaultsWithTheirPortCounts) {
    DAW_REQUIRE_TEST_JACK_SERVER(server);
    auto backend = backend_on(server);
    // The same port counts are expected in both directions; only the direction and the id differ.
    struct Case {
        AudioDeviceDirection direction;
        const char* id;
    } const cases[] = {{AudioDeviceDirection::Output, "name:v1:out:system"}, {AudioDeviceDirection::Input, "name:v1:in:system"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto listed = backend.list_devices(c.direction);
        ASSERT_TRUE(listed) << listed.error().display();
        const AudioDeviceInfo* system = find_device(*listed, c.id);
        ASSERT_NE(system, nullptr);
        EXPECT_EQ(system->name, "system");
        EXPECT_EQ(system->default_channels, 2);
        EXPECT_EQ(system->max_channels, 2);
        EXPECT_EQ(system->direction, c.direction);
        EXPECT_TRUE(system->is_default);
        // Exactly one default per listing, whatever other clients happen to be on the shared
        // server.
        EXPECT_EQ(std::ranges::count_if(*listed, &AudioDeviceInfo::is_default), 1);
    }
    // 512 is expected here although streams on this server run at 256, so the default config must
    // not be taken for the server's actual period.
    EXPECT_EQ(backend.query_default_config(std::nullopt), (audio_device::DeviceConfig{48000, 512, 2}));
    EXPECT_TRUE(jack_server_answers(server));
}

TEST(JackAudioBackend, AStreamRunsAtTheServersRateAndBufferWhateverWasAsked) {
    DAW_REQUIRE_TEST_JACK_SERVER(server);
    auto backend = backend_on(server);
    // Held by shared_ptr so that the callback keeps its own share, independent of this scope.
    auto frames_seen = std::make_shared<std::atomic<std::uint32_t>>(0);
    ::testing::internal::CaptureStderr();
    // Both the rate and the buffer differ from the server's 48000 and 256, so a value merely
    // echoed back from the request would fail the checks below.
    auto opened = backend.start_stream(std::nullopt, {44100, 512, 2},
                                       [frames_seen](std::span<float> out, std::uint32_t frames, CallbackTiming) noexcept {
                                           std::fill(out.begin(), out.end(), 0.0f);
                                           frames_seen->store(frames);
                                       });
    // Fetched before the first ASSERT: an early return would leave the capture open, and gtest
    // allows only one at a time.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(opened->device_id.value, "name:v1:out:system");
    EXPECT_EQ(opened->config, (audio_device::DeviceConfig{48000, 256, 2})) << "the buffer really received, not 512";
    EXPECT_EQ(opened->stream->buffer_frames(), 256u);
    EXPECT_NE(err.find("[audio] requested SR 44100 unsupported; falling back to 48000 Hz\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[audio] jack stream config: sr=48000, ch=2, buffer=Default (requested sr=44100, buf_frames=512)\n"),
              std::string::npos)
        << err;
    // The callback runs on another thread, so its first call has to be waited for.
    EXPECT_TRUE(eventually([&] { return frames_seen->load() == 256; }));
    EXPECT_TRUE(opened->stream->is_active());
    // Taken while the stream exists, because the token has to outlive it to show that destruction
    // turns it false.
    const auto alive = opened->stream->liveness_token();
    opened->stream.reset();
    EXPECT_FALSE(alive->load());
}

TEST(JackAudioBackend, SelectionErrorsNameWhatWasAsked) {
    DAW_REQUIRE_TEST_JACK_SERVER(server);
    auto backend = backend_on(server);
    // In turn: an input device offered for output, a well-formed id that no device has, and a bare
    // name without the id prefix. Each must come back unchanged in the message.
    for (const char* id : {"name:v1:in:system", "name:v1:out:nowhere", "system"}) {
        SCOPED_TRACE(id);
        auto opened = backend.start_stream(AudioDeviceId{id}, {48000, 256, 2}, silent());
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().display(), std::string("audio device not found: ") + id);
    }
}

// A cycle the loaded server could not finish in time reaches the next client
// as silence; such periods are skipped, everything else must be exact.
bool silent_period(const testing::JackRecording& recording, std::size_t offset, std::size_t frames) {
    // Only a period that is zero on every channel counts as silent; a single nonzero sample on one
    // of them makes it a period to check. The range offset to offset + frames must lie within the
    // recording.
    for (const auto& channel : recording.channels) {
        if (!std::all_of(channel.begin() + std::ptrdiff_t(offset), channel.begin() + std::ptrdiff_t(offset + frames),
                         [](float v) { return v == 0.0f; })) {
            return false;
        }
    }
    return true;
}

// Every block carries an impulse at frame 37 on channel 1 and its own block
// number on channel 2: the recorder, downstream in the same cycle, must see
// each impulse at offset 37 of its period, and each block fill one period.
TEST(JackAudioBackend, RenderedSamplesReachTheNextClientAtTheSameFrameOffset) {
    DAW_REQUIRE_TEST_JACK_SERVER(server);
    auto backend = backend_on(server);
    constexpr std::uint32_t kImpulseAt = 37;
    auto blocks = std::make_shared<std::atomic<std::uint32_t>>(0);
    auto opened = backend.start_stream(std::nullopt, {48000, 256, 2},
                                       [blocks](std::span<float> out, std::uint32_t frames, CallbackTiming) noexcept {
                                           // Numbering starts at 1, so channel 2 is nonzero
                                           // throughout a rendered block and such a block can
                                           // never pass for a silent period.
                                           const float block = float(blocks->fetch_add(1) + 1);
                                           for (std::uint32_t f = 0; f < frames; ++f) {
                                               // Samples are interleaved: the impulse of frame 37
                                               // goes to out[74], and the block number of that
                                               // frame to out[75].
                                               out[2 * f] = f == kImpulseAt ? 1.0f : 0.0f;
                                               out[2 * f + 1] = block;
                                           }
                                       });
    ASSERT_TRUE(opened) << opened.error().display();
    const auto client = jack_client_name(*opened->stream);
    ASSERT_TRUE(client);
    // The order of the sources sets the order of the recorded channels: out_1 becomes channels[0],
    // out_2 channels[1].
    auto recorder = testing::JackRecorder::open(unique_client_name("recorder"), {*client + ":out_1", *client + ":out_2"}, server);
    ASSERT_TRUE(recorder) << recorder.error();
    // 4096 frames, which is 16 whole cycles of 256. Recording starts at a cycle boundary, so
    // period p begins at frame p * 256.
    auto recording = (*recorder)->record(16 * 256);
    ASSERT_TRUE(recording);

    std::size_t offset = 0;
    int exact_periods = 0;
    // The offset advances in the loop header so that a skipped period moves it on as well.
    for (std::size_t p = 0; p < recording->periods.size(); offset += 256, ++p) {
        // The offsets here rest on cycles of 256 frames, so another length ends the test at once.
        ASSERT_EQ(recording->periods[p].frames, 256u);
        if (silent_period(*recording, offset, 256)) continue;
        const auto begin = recording->channels[0].begin() + std::ptrdiff_t(offset);
        // Without an impulse, find stops at the end of the period and the difference is 256, which
        // fails too.
        EXPECT_EQ(std::find(begin, begin + 256, 1.0f) - begin, std::ptrdiff_t(kImpulseAt)) << "period " << p;
        // 255 zeros and the one impulse make up the 256 frames, which rules out any stray sample.
        EXPECT_EQ(std::count(begin, begin + 256, 0.0f), 255) << "period " << p;
        const auto block = recording->channels[1].begin() + std::ptrdiff_t(offset);
        // Compared with the period's own first sample, since skipped cycles make the block number
        // itself unpredictable. Two blocks meeting inside a period would give a lower count.
        EXPECT_EQ(std::count(block, block + 256, *block), 256) << "one block fills period " << p << " exactly";
        ++exact_periods;
    }
    // Up to half of the 16 periods may be silent. Without this floor, a wholly silent recording
    // would pass, as every period would be skipped.
    EXPECT_GE(exact_periods, 8);
}

TEST(JackAudioBackend, AFakeCardIsADeviceOfItsPhysicalPortsAndItsStreamsDieWithIt) {
    DAW_REQUIRE_TEST_JACK_SERVER(server);
    // The two counts differ so that a mix-up of directions shows: 8 channels must appear on the
    // output device and 4 on the input device.
    auto card = testing::FakeJackCard::open(unique_client_name("card"), 8, 4, server);
    ASSERT_TRUE(card) << card.error();
    const std::string name = (*card)->name();
    auto backend = backend_on(server);

    auto outputs = backend.list_devices(AudioDeviceDirection::Output);
    ASSERT_TRUE(outputs);
    const AudioDeviceInfo* as_output = find_device(*outputs, "name:v1:out:" + name);
    ASSERT_NE(as_output, nullptr);
    EXPECT_EQ(as_output->max_channels, 8);
    EXPECT_EQ(as_output->default_channels, 8);
    EXPECT_FALSE(as_output->is_default) << "system stays the default";
    auto inputs = backend.list_devices(AudioDeviceDirection::Input);
    ASSERT_TRUE(inputs);
    const AudioDeviceInfo* as_input = find_device(*inputs, "name:v1:in:" + name);
    ASSERT_NE(as_input, nullptr);
    EXPECT_EQ(as_input->max_channels, 4);

    // Asks for 2 channels on a device with 8. The id is read from `outputs`, which must still be
    // alive here.
    auto opened = backend.start_stream(as_output->id, {48000, 256, 2}, silent());
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(opened->config.channels, 8) << "a JACK device opens all of its ports";
    const auto alive = opened->stream->liveness_token();
    EXPECT_TRUE(alive->load());
    (*card)->close();
    // The stream is still held at this point, so it is the card's departure that must turn the
    // token false, not the stream's destruction. The change arrives from another thread, hence the
    // polling.
    EXPECT_TRUE(eventually([&] { return !alive->load(); })) << "the card left";
    EXPECT_FALSE(opened->stream->is_active());
    // Destroying a stream whose device is already gone has to work as well.
    opened->stream.reset();
}

// The card's capture ports carry a time code per frame and channel: the input
// callback must see it interleaved in channel order, frame after frame (a
// cycle the loaded server skips moves the code on by whole periods, or
// arrives as silence).
TEST(JackAudioBackend, InputStreamsDeliverTheCardsCaptureInterleavedAndInOrder) {
    DAW_REQUIRE_TEST_JACK_SERVER(server);
    auto card = testing::FakeJackCard::open(unique_client_name("card"), 0, 3, server);
    ASSERT_TRUE(card) << card.error();
    auto backend = backend_on(server);

    // The counters are atomic because the input thread writes them while the test thread polls.
    struct Seen {
        std::atomic<int> coded_blocks{0};
        std::atomic<int> faults{0};
        std::atomic<std::uint16_t> channels{0};
        // -1 means that no code has been seen yet; real codes start at 0.
        float last_code = -1.0f; // only the input thread touches it
    };
    auto seen = std::make_shared<Seen>();
    ::testing::internal::CaptureStderr();
    auto opened = backend.start_input_stream(
        AudioDeviceId{"name:v1:in:" + (*card)->name()}, {44100, 512, 1},
        [seen](std::span<const float> in, std::uint16_t channels, CallbackTiming) {
            seen->channels.store(channels);
            // A coded block cannot be all zeros: even at code 0, the second channel carries
            // 1048576 and the third 2097152.
            if (std::all_of(in.begin(), in.end(), [](float v) { return v == 0.0f; })) return;
            const std::size_t frames = in.size() / channels;
            for (std::size_t f = 0; f < frames; ++f) {
                const float code = in[f * channels];
                for (std::size_t c = 0; c < channels; ++c) {
                    // Each channel adds its index times 2^20 to the frame's code, so code 5 reads
                    // 5, 1048581, 2097157. These stay below 2^24, where a float still holds whole
                    // numbers exactly. A swapped channel or a shifted frame breaks the sum.
                    if (in[f * channels + c] != code + float(c << 20)) seen->faults.fetch_add(1);
                }
                if (seen->last_code >= 0.0f) {
                    // The number of codes skipped, modulo 2^20 so that the wrap from 1048575 to 0
                    // counts as 0. From 255 to 256 the step is 0; from 255 to 512 it is 256, one
                    // lost period, and allowed; from 255 to 257 it is 1, a fault.
                    const auto step = (std::uint32_t(code) - std::uint32_t(seen->last_code) - 1) & 0xFFFFFu;
                    if (step % 256 != 0) seen->faults.fetch_add(1);
                }
                seen->last_code = code;
            }
            // Counted after the checks, so a block the test has waited for has already been
            // judged.
            seen->coded_blocks.fetch_add(1);
        });
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened) << opened.error().display();
    // The request was for 44100, 512 and 1 channel; none of the three may show up in the result.
    EXPECT_EQ(opened->sample_rate, 48000u);
    EXPECT_EQ(opened->buffer_frames, 256u);
    EXPECT_EQ(opened->channels, 3) << "the request's channel count is ignored";
    EXPECT_NE(err.find("[audio] requested input SR 44100 unsupported; falling back to 48000 Hz @ 3 ch (resampler will "
                       "bridge)\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[audio] jack input stream config: device=\"" + (*card)->name() +
                       "\" sr=48000 ch=3 buffer=Default (requested sr=44100, buf_frames=512)\n"),
              std::string::npos)
        << err;
    // Only coded blocks count towards the 16, so silence at the start cannot satisfy the wait.
    EXPECT_TRUE(eventually([&] { return seen->coded_blocks.load() >= 16; }));
    // The stream is ended before the tallies are read for the verdict.
    opened->stream.reset();
    EXPECT_EQ(seen->channels.load(), 3);
    EXPECT_EQ(seen->faults.load(), 0);
}

TEST(JackAudioBackend, APausedStreamIsNotCalledAndSoundsSilent) {
    DAW_REQUIRE_TEST_JACK_SERVER(server);
    auto backend = backend_on(server);
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto opened = backend.start_stream(std::nullopt, {48000, 256, 2},
                                       [calls](std::span<float> out, std::uint32_t, CallbackTiming) noexcept {
                                           // A constant nonzero level, so that a rendered period
                                           // and silence cannot be confused.
                                           std::fill(out.begin(), out.end(), 0.25f);
                                           calls->fetch_add(1);
                                       });
    ASSERT_TRUE(opened);
    const auto client = jack_client_name(*opened->stream);
    ASSERT_TRUE(client);
    auto recorder = testing::JackRecorder::open(unique_client_name("recorder"), {*client + ":out_1"}, server);
    ASSERT_TRUE(recorder) << recorder.error();
    // Four periods of 256, taken before pausing to show that the recorder really hears this
    // stream.
    auto playing = (*recorder)->record(1024);
    ASSERT_TRUE(playing);
    for (std::size_t offset = 0; offset < 1024; offset += 256) {
        if (silent_period(*playing, offset, 256)) continue;
        EXPECT_EQ(std::count(playing->channels[0].begin() + std::ptrdiff_t(offset),
                             playing->channels[0].begin() + std::ptrdiff_t(offset + 256), 0.25f),
                  256);
    }

    ASSERT_TRUE(opened->stream->pause());
    // Read once pause() has returned, as the baseline for both call counts below.
    const int calls_at_pause = calls->load();
    // One period more than the four that are checked, because the first is left out of the
    // comparison.
    auto paused = (*recorder)->record(1024 + 256);
    ASSERT_TRUE(paused);
    // The first period may still carry the block rendered while pausing.
    EXPECT_TRUE(std::all_of(paused->channels[0].begin() + 256, paused->channels[0].end(), [](float v) { return v == 0.0f; }));
    EXPECT_LE(calls->load(), calls_at_pause + 1) << "at most the cycle that ran while pausing";
    ASSERT_TRUE(opened->stream->play());
    // Needs at least three calls beyond the baseline. The one late call tolerated above could not
    // satisfy this by itself, so the stream must really be running again.
    EXPECT_TRUE(eventually([&] { return calls->load() > calls_at_pause + 2; })) << "calls resume after play";
}

} // namespace
} // namespace daw::audio_jack
