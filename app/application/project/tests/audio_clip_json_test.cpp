/*
 * Pins down how audio clips, their warp data and their crossfades are read from JSON and written
 * back, and the exact error text when input is refused. Most tests are tables of rows given to
 * check_cases for one record type; the others call the list and single-value readers directly.
 * Rows compare whole texts, so member order, the form of numbers and the omission of absent
 * optionals are all part of what is tested. The readers check names, types and number widths, and
 * leave well-formed but odd values, such as a negative crossfade length, unchanged. No test
 * depends on another having run.
 */
#include "korvanel/project/audio_clip.hpp"
#include "korvanel/project/audio_clip_crossfade.hpp"

#include "record_json.hpp"

#include <gtest/gtest.h>

namespace korvanel::project {
namespace {

using testing::Case;
using testing::check_cases;

// Spliced between the raw string pieces of both long texts below, inside quotes, so it must not
// contain characters that JSON would have to escape.
constexpr const char* hash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(AudioClipJson, ReadAndWrittenBack) {
    // Sets all thirteen members of a clip, in the exact reverse of the order in which they are
    // written. The unknown member x inside audioFile is there to be dropped.
    const std::string full_input =
        std::string(R"({"name":"Kick","warp":{"mode":"markers","sourceBpm":120,"sourceBpmConfidence":0.75,)"
                    R"("sourceDownbeatFrame":128,"markers":[{"id":"m1","sourceFrame":0,"beat":0},)"
                    R"({"id":"m2","sourceFrame":44100,"beat":2}],"markerBeatOffset":-4},)"
                    R"("gainEnvelope":[{"beat":2,"gainDb":0.1},{"beat":-1,"gainDb":-3.5}],)"
                    R"("fadeOutCurve":"exponential","fadeInCurve":"equalPower","fadeOutSamples":4294967295,)"
                    R"("fadeInSamples":0,"gainDb":-6,"sourceOffsetSamples":-480,)"
                    R"("audioFile":{"hash":")") +
        hash + R"(","path":"kick.wav","source":"project","x":1},"lengthBeats":4,"startBeat":1e-7,"id":"a1"})";
    // Floating-point members gain a decimal point, as 4 becomes 4.0, while sample counts and
    // frames stay integers. The 0.1 in the envelope must come back without extra digits from
    // rounding, and 1e-7 keeps its exponent. Envelope points are not sorted: beat 2 still precedes
    // beat -1.
    const std::string full_written =
        std::string(R"({"id":"a1","startBeat":1e-7,"lengthBeats":4.0,"audioFile":{"source":"project",)"
                    R"("path":"kick.wav","hash":")") +
        hash +
        R"("},"sourceOffsetSamples":-480,"gainDb":-6.0,"fadeInSamples":0,"fadeOutSamples":4294967295,)"
        R"("fadeInCurve":"equalPower","fadeOutCurve":"exponential","gainEnvelope":[{"beat":2.0,"gainDb":0.1},)"
        R"({"beat":-1.0,"gainDb":-3.5}],"warp":{"mode":"markers","sourceBpm":120.0,"sourceBpmConfidence":0.75,)"
        R"("sourceDownbeatFrame":128,"markers":[{"id":"m1","sourceFrame":0,"beat":0.0},{"id":"m2",)"
        R"("sourceFrame":44100,"beat":2.0}],"markerBeatOffset":-4.0},"name":"Kick"})";

    // An absent sourceOffsetSamples or gainDb is written as 0 or 0.0, whereas absent fades,
    // curves, envelope, warp and name are left out. The two long texts are named variables so that
    // the pointers from c_str() stay valid while the table is in use.
    const Case cases[] = {
        {R"({"id":"a","startBeat":0,"lengthBeats":4,"audioFile":{"source":"project","path":"a.wav"}})",
         R"({"id":"a","startBeat":0.0,"lengthBeats":4.0,"audioFile":{"source":"project","path":"a.wav"},)"
         R"("sourceOffsetSamples":0,"gainDb":0.0})"},
        {full_input.c_str(), full_written.c_str()},
        // Null is absent everywhere; an empty envelope stays present; any source text is kept.
        {R"({"id":"a","startBeat":0,"lengthBeats":4,"audioFile":{"source":"elsewhere","path":"a","hash":null},)"
         R"("fadeInSamples":null,"fadeInCurve":null,"gainEnvelope":[],"warp":null,"name":null})",
         R"({"id":"a","startBeat":0.0,"lengthBeats":4.0,"audioFile":{"source":"elsewhere","path":"a"},)"
         R"("sourceOffsetSamples":0,"gainDb":0.0,"gainEnvelope":[]})"},
        {R"({"id":"a","startBeat":0,"lengthBeats":4,"audioFile":{"source":"s","path":"p"},"gainEnvelope":null})",
         R"({"id":"a","startBeat":0.0,"lengthBeats":4.0,"audioFile":{"source":"s","path":"p"},)"
         R"("sourceOffsetSamples":0,"gainDb":0.0})"},
        // The largest and smallest offsets.
        {R"({"id":"a","startBeat":0,"lengthBeats":4,"audioFile":{"source":"s","path":"p"},)"
         R"("sourceOffsetSamples":-9223372036854775808})",
         R"({"id":"a","startBeat":0.0,"lengthBeats":4.0,"audioFile":{"source":"s","path":"p"},)"
         R"("sourceOffsetSamples":-9223372036854775808,"gainDb":0.0})"},
    };
    check_cases<AudioClip>(cases);
}

// Member names are matched by exact case: "Startbeat" counts as unknown, so startBeat is reported
// missing. An integer beyond the field's range is an invalid value, such as 4294967296, one more
// than 32 bits hold, or 9223372036854775808, one more than the largest signed 64-bit number. A
// number with a decimal point is an invalid type for an integer member, even when whole, like
// 480.0. A null gainDb is refused although leaving the member out is fine.
TEST(AudioClipJson, Refused) {
    const Case cases[] = {
        {R"({"id":"a","startBeat":0,"lengthBeats":4})", "missing field `audioFile`"},
        {R"({"startBeat":0,"lengthBeats":4})", "missing field `id`"},
        {R"({"id":"a","Startbeat":0,"lengthBeats":4,"audioFile":{"source":"s","path":"p"}})",
         "missing field `startBeat`"},
        {R"({"id":"a","startBeat":0,"lengthBeats":4,"audioFile":{"path":"p"}})", "missing field `source`"},
        {R"({"id":"a","startBeat":0,"lengthBeats":4,"audioFile":"a.wav"})",
         R"(invalid type: string "a.wav", expected struct AudioFileRef)"},
        {R"({"id":"a","startBeat":0,"lengthBeats":4,"audioFile":{"source":"s","path":"p"},"fadeInSamples":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"id":"a","startBeat":0,"lengthBeats":4,"audioFile":{"source":"s","path":"p"},"fadeInSamples":-1})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"id":"a","startBeat":0,"lengthBeats":4,"audioFile":{"source":"s","path":"p"},"fadeInSamples":480.0})",
         "invalid type: floating point `480.0`, expected u32"},
        {R"({"id":"a","startBeat":0,"lengthBeats":4,"audioFile":{"source":"s","path":"p"},)"
         R"("sourceOffsetSamples":1.5})",
         "invalid type: floating point `1.5`, expected i64"},
        {R"({"id":"a","startBeat":0,"lengthBeats":4,"audioFile":{"source":"s","path":"p"},)"
         R"("sourceOffsetSamples":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"id":"a","startBeat":0,"lengthBeats":4,"audioFile":{"source":"s","path":"p"},"gainDb":null})",
         "invalid type: null, expected f32"},
        // A number that does not fit the field's width is refused, not read as infinity.
        {R"({"id":"a","startBeat":0,"lengthBeats":4,"audioFile":{"source":"s","path":"p"},"gainDb":1e39})",
         "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32"},
        {R"({"id":"a","startBeat":0,"lengthBeats":4,"audioFile":{"source":"s","path":"p"},"fadeOutCurve":"Linear"})",
         "unknown variant `Linear`, expected one of `linear`, `equalPower`, `exponential`"},
        {R"({"id":"a","startBeat":0,"lengthBeats":4,"audioFile":{"source":"s","path":"p"},"fadeOutCurve":1})",
         "invalid type: integer `1`, expected string or map"},
        {R"({"id":"a","startBeat":0,"lengthBeats":4,"audioFile":{"source":"s","path":"p"},"gainEnvelope":[{"beat":0}]})",
         "missing field `gainDb`"},
        {R"({"id":"a","startBeat":0,"lengthBeats":4,"audioFile":{"source":"s","path":"p"},"gainEnvelope":[{}]})",
         "missing field `beat`"},
        {"[]", "invalid length 0, expected struct AudioClip with 13 elements"},
        {"null", "invalid type: null, expected struct AudioClip"},
    };
    // An empty array is refused for its length, not its type, because a clip may also be given as
    // an array of its members; null is a type error.
    check_cases<AudioClip>(cases);
}

// Neither null nor an empty object stands for an empty list.
TEST(AudioClipJson, ListReaderNeedsAnArray) {
    for (const char* text : {"null", "{}", "3"}) {
        auto list = testing::read_text<std::vector<AudioClip>>(text);
        ASSERT_FALSE(list.has_value());
        // Only the end of the message is compared, since its start names the type that was found
        // and differs for each of the three texts.
        EXPECT_TRUE(list.error().display().ends_with(", expected a sequence")) << list.error().display();
    }
}

TEST(AudioClipJson, CommandArgumentReaders) {
    // Dereferences the parse result unchecked, so it may only be given valid JSON. The plain auto
    // return type hands back a value of its own, not a reference into the temporary result.
    auto parse = [](std::string_view text) { return *daw::core::json::parse(text); };

    // The result has three outcomes: an error, success without a curve, and success with one. Null
    // is the second, so value() must succeed and yield nullopt.
    EXPECT_EQ(read_optional_fade_curve(parse("null")).value(), std::nullopt);
    EXPECT_EQ(read_optional_fade_curve(parse(R"("equalPower")")).value(), FadeCurve::EqualPower);
    EXPECT_EQ(read_optional_fade_curve(parse("2")).error().display(),
              "invalid type: integer `2`, expected string or map");
    // Only a whole project document takes the empty-object form of a name.
    EXPECT_FALSE(read_optional_fade_curve(parse(R"({"linear":{}})")).has_value());
    // A null payload is accepted here as well, so only the empty-object payload separates this
    // reader from the one for whole projects.
    EXPECT_EQ(read_optional_fade_curve(parse(R"({"linear":null})")).value(), FadeCurve::Linear);

    // Both source and path are missing, and the first one is reported.
    EXPECT_EQ(read_audio_file_ref_value(parse("{}")).error().display(), "missing field `source`");
    EXPECT_EQ(read_audio_file_ref_value(parse(R"({"source":"app","path":"p","hash":"h"})")).value(),
              (AudioFileRef{.source = "app", .path = "p", .hash = "h"}));

    EXPECT_EQ(read_audio_clip_gain_point_value(parse(R"({"beat":1,"gainDb":-6})")).value(),
              (AudioClipGainPoint{.beat = 1.0, .gain_db = -6.0F}));
    EXPECT_EQ(read_audio_clip_gain_point_value_list(parse(R"([{"beat":1,"gainDb":-6},{"beat":0,"gainDb":0}])"))
                  .value()
                  .size(),
              2u);
    // A list argument has no notion of absent, so null is an error here, in contrast to the
    // optional fade curve above.
    EXPECT_EQ(read_audio_clip_gain_point_value_list(parse("null")).error().display(),
              "invalid type: null, expected a sequence");
}

// Every member may be left out, and a missing mode reads as off, but a null mode is refused. A
// tempo of 999.5 survives although normalize() would clear it, because reading does not clean
// anything. The downbeat frame 18446744073709551615 must come back digit for digit; passing it
// through a double would round it up by one.
TEST(AudioClipWarpJson, ReadAndWrittenBackWithoutNormalising) {
    const Case cases[] = {
        {"{}", R"({"mode":"off"})"},
        {R"({"sourceBpm":null,"markers":null,"x":true})", R"({"mode":"off"})"},
        // Markers mode without markers is kept by the reader.
        {R"({"mode":"markers"})", R"({"mode":"markers"})"},
        {R"({"mode":"off","markers":[],"sourceDownbeatFrame":18446744073709551615,"sourceBpm":999.5})",
         R"({"mode":"off","sourceBpm":999.5,"sourceDownbeatFrame":18446744073709551615,"markers":[]})"},
        {R"({"mode":"Off"})", "unknown variant `Off`, expected one of `off`, `follow`, `markers`"},
        {R"({"mode":null})", "invalid type: null, expected string or map"},
        {R"({"sourceDownbeatFrame":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"sourceDownbeatFrame":10.5})", "invalid type: floating point `10.5`, expected u64"},
        {R"({"markers":[{"id":"a","beat":1}]})", "missing field `sourceFrame`"},
        {R"({"markers":[{"sourceFrame":1,"beat":1}]})", "missing field `id`"},
        {R"({"markers":[{"id":"a","sourceFrame":-5,"beat":1}]})", "invalid value: integer `-5`, expected u64"},
    };
    check_cases<AudioClipWarp>(cases);

    // Calls the reader directly to look at the fields themselves: Markers mode without any markers
    // and a tempo of 0 both survive until normalize() is called.
    auto warp = read_audio_clip_warp(*daw::core::json::parse(R"({"mode":"markers","sourceBpm":0})"));
    ASSERT_TRUE(warp.has_value());
    EXPECT_EQ(warp->mode, WarpMode::Markers);
    EXPECT_EQ(warp->source_bpm, 0.0);
}

// An absent curve reads as linear and is written out, unlike a clip's own fade curves, which stay
// absent. The unknown member y is dropped.
TEST(AudioClipCrossfadeJson, ReadAndWrittenBack) {
    const Case cases[] = {
        {R"({"id":"x","leftClipId":"a","rightClipId":"b","lengthBeats":2})",
         R"({"id":"x","leftClipId":"a","rightClipId":"b","lengthBeats":2.0,"curve":"linear"})"},
        // Equal or missing clips and odd lengths are the load step's business.
        {R"({"curve":"equalPower","lengthBeats":-1,"rightClipId":"a","leftClipId":"a","id":"x","y":[]})",
         R"({"id":"x","leftClipId":"a","rightClipId":"a","lengthBeats":-1.0,"curve":"equalPower"})"},
        {R"({"id":"x","leftClipId":"a","rightClipId":"b","lengthBeats":"2"})",
         R"(invalid type: string "2", expected f64)"},
        {R"({"id":"x","leftClipId":"a","lengthBeats":2})", "missing field `rightClipId`"},
        {R"({"id":"x","leftClipId":"a","rightClipId":"b","lengthBeats":2,"curve":"sCurve"})",
         "unknown variant `sCurve`, expected one of `linear`, `equalPower`, `exponential`"},
        {"true", "invalid type: boolean `true`, expected struct AudioClipCrossfade"},
    };
    // Curve names are the same three that clips use, again matched exactly.
    check_cases<AudioClipCrossfade>(cases);
}

} // namespace
} // namespace korvanel::project
