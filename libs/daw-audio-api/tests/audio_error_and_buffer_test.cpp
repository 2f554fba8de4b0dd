/*
 * Checks two parts of the audio API against tables of cases: the text each error shows, and the
 * rule that a buffer view is made only over a span as long as frames times channels. A refused
 * view reports the expected and the actual sample count.
 */
#include "daw/audio_api/audio_buffer.hpp"
#include "daw/audio_api/audio_error.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace daw::audio_api;

TEST(AudioError, DisplaysEachKindWithItsDetailUnchanged) {
    // The braces in "busy: {}" must come out as they went in, so a detail may not be read as a
    // format string. An empty detail still leaves the prefix with its trailing space.
    const struct {
        AudioError error;
        const char* text;
    } cases[] = {
        {AudioError::device_not_found("Built-in Output"), "audio device not found: Built-in Output"},
        {AudioError::unsupported_config("rate 0"), "unsupported audio config: rate 0"},
        {AudioError::stream_build_failed("busy: {}"), "audio stream build failed: busy: {}"},
        {AudioError::command_queue_full(), "audio command queue is full"},
        {AudioError::engine_not_started(), "audio engine not started"},
        {AudioError::io_error(""), "audio io error: "},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

TEST(AudioBuffer, IsMadeOnlyWhenSamplesEqualFramesTimesChannels) {
    std::vector<float> samples(256);
    const struct {
        std::size_t sample_count;
        std::uint32_t frames;
        std::uint16_t channels;
        bool made;
        std::uint64_t expected;
    } cases[] = {
        {256, 128, 2, true, 256},
        {255, 128, 2, false, 256},
        {0, 0, 2, true, 0},
        {2, 0, 2, false, 0},
        {256, 256, 1, true, 256},
        // The product is taken in 64 bits: 2^32 - 1 frames of stereo does not wrap to a small count.
        {2, 0xFFFFFFFFu, 2, false, 8589934590ull},
    };
    for (const auto& c : cases) {
        // The span is a prefix of the 256 floats, so sample_count may not exceed 256. The frame
        // count of a refused case needs no memory behind it.
        const std::span<float> span(samples.data(), c.sample_count);
        auto output = OutputAudioBuffer::create(span, c.frames, c.channels);
        auto input = InputAudioBuffer::create(std::span<const float>(span), c.frames, c.channels);
        // Stops here on a mismatch, because the branches below read the value or the error that
        // c.made promises.
        ASSERT_EQ(output.has_value(), c.made) << c.sample_count << " samples, " << c.frames << " frames";
        ASSERT_EQ(input.has_value(), c.made);
        if (c.made) {
            EXPECT_EQ(output->frames(), c.frames);
            EXPECT_EQ(output->channels(), c.channels);
            // The same address shows that the buffer is a view of the caller's samples, not a
            // copy.
            EXPECT_EQ(output->samples().data(), samples.data());
        } else {
            EXPECT_EQ(output.error(), (BufferLengthMismatch{c.expected, c.sample_count}));
            EXPECT_EQ(input.error(), (BufferLengthMismatch{c.expected, c.sample_count}));
        }
    }
}

} // namespace
