// What an ARA bridge document is made from: PCM channels of one length at a
// usable rate, names that can travel as C strings, and a playback placement
// that stays inside the PCM source.

#include "daw/plugin_vst3/ara/document_spec.hpp"
#include "daw/plugin_vst3/ara/pcm_source.hpp"

#include "expect_error_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using daw::plugin_vst3::AraBridgeDocumentSpec;
using daw::plugin_vst3::AraPcmSource;
using namespace std::string_literals;

// NaN compares false with every number, so a plain "rate <= 0" test would let it through; the
// cases below need an explicit finiteness check.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each call makes its own buffer, so two channels with equal samples still differ as pointers. The
// tests rely on this to tell a shared buffer from a copy.
AraPcmSource::Channel pcm_channel(std::size_t frames, float value = 0.0f) {
    return std::make_shared<const std::vector<float>>(frames, value);
}

TEST(AraPcmSource, SilentStereoSharesOneZeroBufferBetweenItsChannels) {
    const auto source = AraPcmSource::silent_stereo(48'000, 4'800);
    ASSERT_TRUE(source.has_value()) << source.error();
    EXPECT_EQ(source->channel_count(), 2);
    EXPECT_EQ(source->sample_rate(), 48'000.0);
    EXPECT_EQ(source->frame_count(), 4'800u);
    const auto& channels = *source->channels();
    ASSERT_EQ(channels.size(), 2u);
    // This compares the two shared pointers, not the samples: two separate buffers full of zeros
    // would fail here.
    EXPECT_EQ(channels[0], channels[1]) << "one buffer, not a copy";
    EXPECT_EQ(channels[0]->size(), 4'800u);
    // all_of is also true for an empty range, so the size check just above is what gives this line
    // its meaning.
    EXPECT_TRUE(std::all_of(channels[0]->begin(), channels[0]->end(), [](float s) { return s == 0.0f; }));

    EXPECT_EQ(AraPcmSource::silent_stereo(0, 4'800).error(), "ARA PCM sample rate must be finite and positive");
}

// The rate is judged before the channel list, as the row with both a NaN rate and no channel
// shows. A null buffer must also be noticed before its length is compared: the pair of 10 frames
// and nullptr reports the missing buffer, not unequal frame counts.
TEST(AraPcmSource, RefusesUnusableRatesAndChannelsInOrder) {
    struct {
        const char* what;
        std::vector<AraPcmSource::Channel> channels;
        double rate;
        const char* error;
    } const cases[] = {
        {"rate 0", {pcm_channel(4)}, 0.0, "ARA PCM sample rate must be finite and positive"},
        {"a negative rate", {pcm_channel(4)}, -48'000.0, "ARA PCM sample rate must be finite and positive"},
        {"a NaN rate before no channel", {}, kNaN, "ARA PCM sample rate must be finite and positive"},
        {"an infinite rate", {pcm_channel(4)}, kInf, "ARA PCM sample rate must be finite and positive"},
        {"no channel", {}, 44'100.0, "ARA PCM source must contain at least one channel"},
        {"10 and 11 frames", {pcm_channel(10), pcm_channel(11)}, 44'100.0,
         "ARA PCM channels must have the same frame count"},
        {"a missing buffer", {pcm_channel(10), nullptr}, 44'100.0, "ARA PCM channel buffer is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto source = AraPcmSource::create(c.channels, c.rate);
        // The ASSERT ends the test if the source was accepted, so error() is read only where there
        // is one.
        ASSERT_FALSE(source.has_value());
        EXPECT_EQ(source.error(), c.error);
    }
}

TEST(AraPcmSource, HandsOutOneReadPointerPerChannelInOrder) {
    const auto left = pcm_channel(3, 0.25f);
    const auto right = pcm_channel(3, -0.5f);
    // The left buffer is passed twice on purpose: a repeated buffer still counts as a channel of
    // its own and keeps its place, so three pointers are expected from two buffers.
    const auto source = AraPcmSource::create({left, right, left}, 96'000.0);
    ASSERT_TRUE(source.has_value()) << source.error();
    // Addresses are compared, so this holds only while the source keeps the buffers it was given
    // instead of copying their samples.
    EXPECT_EQ(source->channel_pointers(), (std::vector<const float*>{left->data(), right->data(), left->data()}));
    EXPECT_EQ(source->frame_count(), 3u);
}

// A valid spec over 0.1 s of silence at 48 kHz.
AraBridgeDocumentSpec bridge_spec() {
    // The duration sits exactly on the upper edge: 4,800 frames / 48,000 Hz = 0.1 s, the same
    // double as the literal 0.1. Change the frames or the rate and the rows about the PCM length
    // no longer test the edge.
    return AraBridgeDocumentSpec{
        .document_name = "Bridge",
        .musical_context_name = "Host Timeline",
        .region_sequence_name = "ARA Bridge",
        .audio_source_name = "ARA Bridge Silence",
        .audio_source_persistent_id = "binding-1.source",
        .audio_modification_name = "ARA Bridge Modification",
        .audio_modification_persistent_id = "binding-1.modification",
        .playback_region_name = "ARA Bridge Region",
        .pcm = *AraPcmSource::silent_stereo(48'000, 4'800),
        .playback_start = 0.0,
        .playback_duration = 0.1,
    };
}

struct SpecCase {
    const char* what;
    // Edits a fresh valid spec in place. A row that breaks two fields at once shows which of the
    // two is reported first.
    std::function<void(AraBridgeDocumentSpec&)> change;
    const char* error; // nullptr: valid
};

TEST(AraBridgeDocumentSpec, JudgesNamesThenPlacementInOrder) {
    // The white-space row uses U+3000 and U+00A0, which take several bytes each in UTF-8, so a
    // byte-wise blank test would miss them. Minus zero is accepted because -0.0 < 0 is false. An
    // infinite duration is reported as not finite, so that check comes before the comparison with
    // the PCM length.
    const SpecCase cases[] = {
        {"the host adapter's spec", [](AraBridgeDocumentSpec&) {}, nullptr},
        {"empty optional names",
         [](AraBridgeDocumentSpec& s) {
             // These five names may be empty, though none may hold a NUL. The document name and
             // the two persistent IDs are the strings that must not be blank.
             s.musical_context_name.clear();
             s.region_sequence_name.clear();
             s.audio_source_name.clear();
             s.audio_modification_name.clear();
             s.playback_region_name.clear();
         },
         nullptr},
        {"a document name of two blanks", [](AraBridgeDocumentSpec& s) { s.document_name = "  "; },
         "ARA document name must not be empty"},
        {"a document name of Unicode white space only",
         [](AraBridgeDocumentSpec& s) { s.document_name = "\u3000\u00a0\t"; }, "ARA document name must not be empty"},
        {"a blank name before a non-finite start",
         [](AraBridgeDocumentSpec& s) {
             // Two faults at once: the name's error is expected, so names are judged before the
             // placement.
             s.document_name.clear();
             s.playback_start = kNaN;
         },
         "ARA document name must not be empty"},
        {"a NUL in the document name", [](AraBridgeDocumentSpec& s) { s.document_name = "Bridge\0"s; },
         "ARA document name must not contain NUL"},
        {"a blank source persistent ID", [](AraBridgeDocumentSpec& s) { s.audio_source_persistent_id = "\n"; },
         "ARA audio source persistent ID must not be empty"},
        {"a blank modification ID before a NUL in a name",
         [](AraBridgeDocumentSpec& s) {
             s.audio_modification_persistent_id.clear();
             // The s suffix makes a std::string of length 1. Without it the literal would be read
             // as a C string ending at its first character, and no NUL would reach the check.
             // Blank IDs are reported before a NUL in an optional name, hence the ID's error here.
             s.musical_context_name = "\0"s;
         },
         "ARA audio modification persistent ID must not be empty"},
        {"a NUL in the musical context name", [](AraBridgeDocumentSpec& s) { s.musical_context_name = "a\0"s; },
         "ARA musical context name must not contain NUL"},
        {"a NUL in the region sequence name", [](AraBridgeDocumentSpec& s) { s.region_sequence_name = "\0"s; },
         "ARA region sequence name must not contain NUL"},
        {"a NUL in the audio source name", [](AraBridgeDocumentSpec& s) { s.audio_source_name = "\0"s; },
         "ARA audio source name must not contain NUL"},
        {"a NUL in the modification name", [](AraBridgeDocumentSpec& s) { s.audio_modification_name = "\0"s; },
         "ARA audio modification name must not contain NUL"},
        {"a NUL in the region name", [](AraBridgeDocumentSpec& s) { s.playback_region_name = "\0"s; },
         "ARA playback region name must not contain NUL"},
        {"a start before the song", [](AraBridgeDocumentSpec& s) { s.playback_start = -1.5; }, nullptr},
        {"an infinite start", [](AraBridgeDocumentSpec& s) { s.playback_start = -kInf; },
         "ARA playback start must be finite"},
        {"a NaN duration", [](AraBridgeDocumentSpec& s) { s.playback_duration = kNaN; },
         "ARA playback duration must be finite and non-negative"},
        {"a negative duration", [](AraBridgeDocumentSpec& s) { s.playback_duration = -0.001; },
         "ARA playback duration must be finite and non-negative"},
        {"a duration of minus zero", [](AraBridgeDocumentSpec& s) { s.playback_duration = -0.0; }, nullptr},
        {"a duration just past the PCM",
         [](AraBridgeDocumentSpec& s) { s.playback_duration = std::nextafter(0.1, 1.0); },
         "ARA playback duration exceeds the PCM source"},
        {"an infinite duration", [](AraBridgeDocumentSpec& s) { s.playback_duration = kInf; },
         "ARA playback duration must be finite and non-negative"},
        {"zero frames and duration 0",
         [](AraBridgeDocumentSpec& s) {
             // Zero frames make a valid source lasting 0 s, and a duration of 0 just fits into it.
             s.pcm = *AraPcmSource::silent_stereo(48'000, 0);
             s.playback_duration = 0.0;
         },
         nullptr},
        {"zero frames and any longer duration",
         [](AraBridgeDocumentSpec& s) {
             s.pcm = *AraPcmSource::silent_stereo(48'000, 0);
             // 1e-300 is tiny but greater than 0 / 48,000 = 0, so the length comparison has no
             // tolerance. The nextafter row shows the same at 0.1 s.
             s.playback_duration = 1e-300;
         },
         "ARA playback duration exceeds the PCM source"},
    };
    for (const SpecCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each row, so one row's change cannot leak into the next.
        AraBridgeDocumentSpec spec = bridge_spec();
        c.change(spec);
        expect_value_or_error_text(spec.validate(), c.error);
    }
}

} // namespace
