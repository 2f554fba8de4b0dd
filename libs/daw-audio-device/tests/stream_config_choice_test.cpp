/*
 * Pins down how a stream configuration is picked from the ranges a device supports, for output and
 * for input, and how listed devices are described and identified. The two table-driven choice
 * tests feed ranges and a request to the chooser, then compare the chosen rate, channels, buffer
 * and the exact diagnostic text. The output and input rules differ, so each direction has its own
 * table. The remaining tests cover a device with no ranges, the reported channel maximum and the
 * text of device ids. The fake ranges are plain values, so no audio hardware is opened.
 */
#include "daw/audio_device/stream_config_choice.hpp"

#include <gtest/gtest.h>

namespace daw::audio_device {
namespace {

// Leaving out `buffer` means the device states no buffer limits. The rows built that way expect
// the device default even though 512 frames were requested, because a fixed size is chosen only
// inside a stated range.
SupportedConfigRange range(std::uint16_t channels, std::uint32_t min_rate, std::uint32_t max_rate,
                           std::optional<BufferFrameRange> buffer = std::nullopt) {
    return {channels, min_rate, max_rate, buffer};
}

// Adds no separator, since each expected line already ends in its own newline. A missing or
// reordered line therefore changes the joined text.
std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines) all += l;
    return all;
}

// The rows fill this by position, so the field order must match them. `ranges` and `requested` are
// the inputs, the latter written as sample rate, buffer frames, channels; the fields after them
// are the expected result.
struct ChoiceCase {
    const char* name;
    std::vector<SupportedConfigRange> ranges;
    DeviceConfig requested;
    std::uint32_t rate;
    std::uint16_t channels;
    // Empty when the stream is to open with the device's default buffer, printed as
    // `buffer=Default` in the diagnostics.
    std::optional<std::uint32_t> fixed_buffer;
    // The full expected text in order: fallback warnings first, then the summary line, which
    // repeats the requested rate and buffer beside the chosen ones.
    std::string diagnostics;
};

// Rate is settled first, then channels, then buffer. Ranges holding the rate are the candidates,
// or all ranges if none does. Among them the fewest channels that reach the request win, otherwise
// the most: 4 out of 2, 8 and 6 gives 6, while 8 out of 2 and 6 also gives 6.
TEST(OutputStreamConfigChoice, RateChannelAndBufferFallbacks) {
    const BufferFrameRange stated{128, 4096};
    // The tie rows use two ranges that differ only in buffer limits, so the buffer result reveals
    // which was picked: 512 lies outside [64, 128] but inside [256, 1024]. In the first row the
    // tie shows in the rate instead: both ranges have 2 channels, so the first one's 44100 is used
    // although the second reaches 48000.
    const ChoiceCase cases[] = {
        {"a rate above every range opens at the chosen range's top rate",
         {range(2, 8000, 44100), range(2, 8000, 48000)},
         {96000, 512, 2},
         44100,
         2,
         std::nullopt,
         "[audio] requested SR 96000 unsupported; falling back to 44100 Hz\n"
         "[audio] fake stream config: sr=44100, ch=2, buffer=Default (requested sr=96000, buf_frames=512)\n"},
        {"without the rate the channel rule runs over all ranges, then takes that range's top rate",
         {range(2, 8000, 44100), range(6, 8000, 48000)},
         {96000, 512, 6},
         48000,
         6,
         std::nullopt,
         "[audio] requested SR 96000 unsupported; falling back to 48000 Hz\n"
         "[audio] fake stream config: sr=48000, ch=6, buffer=Default (requested sr=96000, buf_frames=512)\n"},
        {"0 channels counts as 1 and takes the fewest channels",
         {range(6, 48000, 48000), range(2, 48000, 48000), range(8, 48000, 48000)},
         {48000, 512, 0},
         48000,
         2,
         std::nullopt,
         "[audio] fake stream config: sr=48000, ch=2, buffer=Default (requested sr=48000, buf_frames=512)\n"},
        {"8 of {2, 6}: none reaches 8, so the most channels",
         {range(2, 44100, 48000), range(6, 44100, 48000)},
         {48000, 512, 8},
         48000,
         6,
         std::nullopt,
         "[audio] fake stream config: sr=48000, ch=6, buffer=Default (requested sr=48000, buf_frames=512)\n"},
        {"4 of {2, 6, 8}: the fewest that reach 4",
         {range(2, 48000, 48000), range(8, 48000, 48000), range(6, 48000, 48000)},
         {48000, 512, 4},
         48000,
         6,
         std::nullopt,
         "[audio] fake stream config: sr=48000, ch=6, buffer=Default (requested sr=48000, buf_frames=512)\n"},
        {"ranges without the rate are not candidates while one holds it",
         {range(8, 96000, 96000), range(2, 48000, 48000)},
         {48000, 512, 8},
         48000,
         2,
         std::nullopt,
         "[audio] fake stream config: sr=48000, ch=2, buffer=Default (requested sr=48000, buf_frames=512)\n"},
        {"rate bounds are inclusive",
         {range(2, 44100, 48000, stated)},
         {44100, 256, 2},
         44100,
         2,
         256,
         "[audio] fake stream config: sr=44100, ch=2, buffer=Fixed(256) (requested sr=44100, buf_frames=256)\n"},
        {"a buffer inside the stated range is asked for exactly",
         {range(2, 48000, 48000, stated)},
         {48000, 4096, 2},
         48000,
         2,
         4096,
         "[audio] fake stream config: sr=48000, ch=2, buffer=Fixed(4096) (requested sr=48000, buf_frames=4096)\n"},
        {"a buffer below the stated range falls back to the device default",
         {range(2, 48000, 48000, stated)},
         {48000, 64, 2},
         48000,
         2,
         std::nullopt,
         "[audio] requested buffer 64 out of range [128, 4096]; using Default\n"
         "[audio] fake stream config: sr=48000, ch=2, buffer=Default (requested sr=48000, buf_frames=64)\n"},
        {"a tie on the fewest channels takes the first range",
         {range(2, 48000, 48000, BufferFrameRange{64, 128}), range(2, 48000, 48000, BufferFrameRange{256, 1024})},
         {48000, 512, 2},
         48000,
         2,
         std::nullopt,
         "[audio] requested buffer 512 out of range [64, 128]; using Default\n"
         "[audio] fake stream config: sr=48000, ch=2, buffer=Default (requested sr=48000, buf_frames=512)\n"},
        {"a tie on the most channels takes the last range",
         {range(6, 48000, 48000, BufferFrameRange{64, 128}), range(6, 48000, 48000, BufferFrameRange{256, 1024})},
         {48000, 512, 8},
         48000,
         6,
         512,
         "[audio] fake stream config: sr=48000, ch=6, buffer=Fixed(512) (requested sr=48000, buf_frames=512)\n"},
    };
    for (const ChoiceCase& c : cases) {
        // All rows share the same assertions, so the row name is what identifies a failing one.
        SCOPED_TRACE(c.name);
        auto choice = choose_output_stream_config(c.ranges, c.requested, "fake");
        // Stops the test on an error, because the lines below dereference the result and need a
        // value.
        ASSERT_TRUE(choice) << choice.error().display();
        EXPECT_EQ(choice->sample_rate, c.rate);
        EXPECT_EQ(choice->channels, c.channels);
        EXPECT_EQ(choice->fixed_buffer_frames, c.fixed_buffer);
        EXPECT_EQ(joined(choice->diagnostics), c.diagnostics);
    }
}

// Unlike output, input takes the widest range that holds the rate, whatever channel count was
// requested: a request for 1 channel opens 8. The 16-channel range loses there because it covers
// only 96000.
TEST(InputStreamConfigChoice, TakesTheMostChannelsAndBridgesTheRate) {
    // A rate fallback adds a warning line here, but a buffer fallback does not: 64 frames against
    // [128, 4096] yields just the summary line with `buffer=Default`.
    const ChoiceCase cases[] = {
        {"the request's channel count is ignored: the most channels holding the rate",
         {range(8, 48000, 48000), range(2, 48000, 48000), range(16, 96000, 96000)},
         {48000, 512, 1},
         48000,
         8,
         std::nullopt,
         "[audio] fake input stream config: device=\"Card X\" sr=48000 ch=8 buffer=Default (requested sr=48000, "
         "buf_frames=512)\n"},
        {"a tie on the most channels takes the last range",
         {range(4, 48000, 48000, BufferFrameRange{64, 128}), range(4, 48000, 48000, BufferFrameRange{256, 1024})},
         {48000, 512, 2},
         48000,
         4,
         512,
         "[audio] fake input stream config: device=\"Card X\" sr=48000 ch=4 buffer=Fixed(512) (requested "
         "sr=48000, buf_frames=512)\n"},
        {"no range holds the rate: the most channels overall at its top rate, bridged by the consumer",
         {range(2, 8000, 32000), range(4, 8000, 44100)},
         {48000, 512, 2},
         44100,
         4,
         std::nullopt,
         "[audio] requested input SR 48000 unsupported; falling back to 44100 Hz @ 4 ch (resampler will bridge)\n"
         "[audio] fake input stream config: device=\"Card X\" sr=44100 ch=4 buffer=Default (requested sr=48000, "
         "buf_frames=512)\n"},
        {"an out-of-range buffer falls back silently",
         {range(2, 48000, 48000, BufferFrameRange{128, 4096})},
         {48000, 64, 2},
         48000,
         2,
         std::nullopt,
         "[audio] fake input stream config: device=\"Card X\" sr=48000 ch=2 buffer=Default (requested sr=48000, "
         "buf_frames=64)\n"},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto choice = choose_input_stream_config(c.ranges, c.requested, "fake", "Card X");
        ASSERT_TRUE(choice) << choice.error().display();
        EXPECT_EQ(choice->sample_rate, c.rate);
        EXPECT_EQ(choice->channels, c.channels);
        EXPECT_EQ(choice->fixed_buffer_frames, c.fixed_buffer);
        EXPECT_EQ(joined(choice->diagnostics), c.diagnostics);
    }
}

// An empty range list is an error, not a fallback, and each direction has its own wording. The
// device name does not appear in either message.
TEST(StreamConfigChoice, ADeviceWithoutFloatRangesCannotOpenEitherDirection) {
    EXPECT_EQ(choose_output_stream_config({}, {48000, 512, 2}, "fake").error().display(),
              "unsupported audio config: device exposes no f32 output config");
    EXPECT_EQ(choose_input_stream_config({}, {48000, 512, 2}, "fake", "mic").error().display(),
              "unsupported audio config: input device exposes no f32 config");
}

// The maximum is the larger of the default count and the widest range: default 2 with ranges of 2,
// 8 and 4 gives 8, while default 6 with a single range of 2 stays 6.
TEST(DescribeListedDevice, MaxChannelsComeFromTheFloatRangesButNeverBelowTheDefault) {
    struct Case {
        const char* name;
        std::uint16_t default_channels;
        std::vector<SupportedConfigRange> ranges;
        std::uint16_t max_channels;
    } const cases[] = {
        {"no float ranges: max equals the default", 2, {}, 2},
        {"the widest float range", 2, {range(2, 48000, 48000), range(8, 48000, 48000), range(4, 48000, 48000)}, 8},
        {"ranges narrower than the default", 6, {range(2, 48000, 48000)}, 6},
        {"an unreadable default (0)", 0, {range(4, 48000, 48000)}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AudioDeviceInfo info =
            describe_listed_device(AudioDeviceDirection::Input, "USB Mic", c.default_channels, c.ranges, true);
        EXPECT_EQ(info.max_channels, c.max_channels);
        // The default count is passed through unadjusted, so a 0 is still reported as 0 even where
        // the ranges raise the maximum to 4.
        EXPECT_EQ(info.default_channels, c.default_channels);
        EXPECT_EQ(info.id.value, "name:v1:in:USB Mic");
        EXPECT_EQ(info.name, "USB Mic");
        EXPECT_TRUE(info.is_default);
    }
}

TEST(DeviceIds, CarryTheDirectionWordAndTheNameUnchanged) {
    EXPECT_EQ(make_device_id(AudioDeviceDirection::Output, "system").value, "name:v1:out:system");
    // Colons, quotes, spaces and non-ASCII characters in the name are not escaped. Code that
    // splits an id must therefore take everything after the third colon as the name.
    EXPECT_EQ(make_device_id(AudioDeviceDirection::Input, "Für: \"Elise\" 2").value, "name:v1:in:Für: \"Elise\" 2");
    EXPECT_EQ(make_device_id(AudioDeviceDirection::Output, "").value, "name:v1:out:");
    // The debug names are separate words from the `out` and `in` used inside ids, so one cannot
    // stand in for the other.
    EXPECT_EQ(direction_debug_name(AudioDeviceDirection::Output), "Output");
    EXPECT_EQ(direction_debug_name(AudioDeviceDirection::Input), "Input");
}

} // namespace
} // namespace daw::audio_device
