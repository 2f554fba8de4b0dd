// The argument records of the clip runtime commands: every key of the object
// form, the same values as an array, null as absent, the defaults, and the
// texts of values the reader refuses.

#include "korvanel/audio_commands/clip_command_inputs.hpp"

#include <gtest/gtest.h>

#include "daw/core/json_parse.hpp"

namespace korvanel::audio_commands {
namespace {

using project::FadeCurve;

constexpr json::ReadContext kClipArgument{.mode = json::ReadMode::argument};

// Reads a record from JSON text the way the commands take their arguments. A text that is not JSON
// is a mistake in the test itself, so it is reported with the text, apart from the reader's own
// errors that the caller checks.
template <typename T>
json::ReadResult<T> read_clip_input(const std::string& text) {
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed) << text;
    return json::read<T>(*parsed, kClipArgument);
}

// The values differ from the defaults checked further down, so a key the reader skips shows up.
// The fractions, such as 2.5 and 0.25, are exact in binary, which lets the checks compare with
// EXPECT_EQ.
constexpr const char* kFullRegistration = R"({
    "clipId": "c1", "trackId": "t1", "audioFile": {"source": "project", "path": "a.wav", "hash": "ab"},
    "startBeat": 4, "lengthBeats": 2.5, "sourceOffsetSamples": -480, "gainDb": -3.5,
    "fadeInSamples": 100, "fadeOutSamples": 200, "fadeInCurve": "exponential", "fadeOutCurve": "equalPower",
    "gainEnvelope": [{"beat": 0.5, "gainDb": -6}], "trackGainDb": -1, "trackPan": 0.25, "trackMute": true,
    "trackSolo": true, "trackSends": [{"returnIndex": 3, "gainDb": -12, "postFader": true}], "folderIndex": 2,
    "bpm": 90, "tempoMap": [{"beat": 0, "bpm": 90}, {"beat": 8, "bpm": 120, "curve": "linear"}],
    "projectPath": "/songs/a.korvanel", "warp": {"mode": "follow", "sourceBpm": 100},
    "crossfadeInBeats": 0.5, "crossfadeOutBeats": 0.25, "crossfadeInCurve": "linear", "crossfadeOutCurve": "exponential"})";

// Shared by the object and array forms, so both are held to the same record. The keys are flat in
// JSON, but the record groups them: beats, bpm and tempo map under `timeline`, fades and
// crossfades under `fades`.
void expect_full_registration(const RegisterAudioClipInput& input) {
    EXPECT_EQ(input.clip_id, "c1");
    EXPECT_EQ(input.track_id, "t1");
    EXPECT_EQ(input.audio_file, (project::AudioFileRef{"project", "a.wav", "ab"}));
    EXPECT_EQ(input.timeline.start_beat, 4.0);
    EXPECT_EQ(input.timeline.length_beats, 2.5);
    EXPECT_EQ(input.source_offset_samples, -480);
    EXPECT_EQ(input.gain_db, -3.5f);
    EXPECT_EQ(input.fades.fade_in_samples, 100u);
    EXPECT_EQ(input.fades.fade_out_samples, 200u);
    EXPECT_EQ(input.fades.fade_in_curve, FadeCurve::Exponential);
    EXPECT_EQ(input.fades.fade_out_curve, FadeCurve::EqualPower);
    EXPECT_EQ(input.gain_envelope, (std::vector<project::AudioClipGainPoint>{{0.5, -6.0f}}));
    EXPECT_EQ(input.track_gain_db, -1.0f);
    EXPECT_EQ(input.track_pan, 0.25f);
    EXPECT_TRUE(input.track_mute);
    EXPECT_TRUE(input.track_solo);
    // Has to be an ASSERT, since the next lines index element 0. It leaves only this helper, not
    // the test that called it.
    ASSERT_EQ(input.track_sends.size(), 1u);
    EXPECT_EQ(input.track_sends[0].return_index, 3);
    EXPECT_EQ(input.track_sends[0].gain_db, -12.0f);
    EXPECT_TRUE(input.track_sends[0].post_fader);
    EXPECT_EQ(input.folder_index, 2);
    EXPECT_EQ(input.timeline.bpm, 90.0f);
    // The first point names no curve and reads as Step; the second asks for linear.
    EXPECT_EQ(input.timeline.tempo_map,
              (std::vector<daw::transport::TempoPoint>{{0.0, 90.0, daw::transport::TempoCurve::Step},
                                                      {8.0, 120.0, daw::transport::TempoCurve::Linear}}));
    EXPECT_EQ(input.project_path, "/songs/a.korvanel");
    // Guards the dereferences below: `warp` is optional and empty when the key is missing or null.
    ASSERT_TRUE(input.warp);
    EXPECT_EQ(input.warp->mode, project::WarpMode::Follow);
    EXPECT_EQ(input.warp->source_bpm, 100.0);
    EXPECT_EQ(input.fades.crossfade_in_beats, 0.5);
    EXPECT_EQ(input.fades.crossfade_out_beats, 0.25);
    EXPECT_EQ(input.fades.crossfade_in_curve, FadeCurve::Linear);
    EXPECT_EQ(input.fades.crossfade_out_curve, FadeCurve::Exponential);
}

TEST(ClipCommandInputs, ARegistrationReadsEveryKeyInObjectAndArrayForm) {
    auto object = read_clip_input<RegisterAudioClipInput>(kFullRegistration);
    ASSERT_TRUE(object) << object.error().display();
    expect_full_registration(*object);

    // The same values in declaration order.
    auto parsed = json::parse(kFullRegistration);
    ASSERT_TRUE(parsed);
    // The array is filled from the parsed object rather than typed out again, so the two forms
    // cannot drift apart in their values.
    json::Value array = json::Value::array();
    // An array carries no names, so this order must match the record's field order exactly. A
    // field added to the record needs its key at the same place here, a value in kFullRegistration
    // and a higher count below.
    for (const char* key : {"clipId", "trackId", "audioFile", "startBeat", "lengthBeats", "sourceOffsetSamples",
                            "gainDb", "fadeInSamples", "fadeOutSamples", "fadeInCurve", "fadeOutCurve", "gainEnvelope",
                            "trackGainDb", "trackPan", "trackMute", "trackSolo", "trackSends", "folderIndex", "bpm",
                            "tempoMap", "projectPath", "warp", "crossfadeInBeats", "crossfadeOutBeats",
                            "crossfadeInCurve", "crossfadeOutCurve"}) {
        array.push_back((*parsed)[key]);
    }
    ASSERT_EQ(array.size(), 26u);
    auto from_array = json::read<RegisterAudioClipInput>(array, kClipArgument);
    ASSERT_TRUE(from_array) << from_array.error().display();
    expect_full_registration(*from_array);
}

TEST(ClipCommandInputs, MissingAndNullKeysTakeTheirDefaults) {
    // The six keys without a default: both ids, the audio file, start, length and tempo. The
    // closing brace is added in the loop, so that the nulls can follow.
    const std::string required = R"("clipId": "c", "trackId": "t", "audioFile": {"source": "absolute", "path": "/a.wav"},
        "startBeat": 0, "lengthBeats": 1, "bpm": 120)";
    const std::string nulls = R"(, "sourceOffsetSamples": null, "gainDb": null, "fadeInSamples": null,
        "fadeInCurve": null, "gainEnvelope": null, "trackGainDb": null, "trackPan": null, "trackMute": null,
        "trackSolo": null, "trackSends": null, "folderIndex": null, "tempoMap": null, "projectPath": null,
        "warp": null, "crossfadeInBeats": null, "crossfadeOutCurve": null)";
    // The first text leaves the optional keys out, the second sets most of them to null; both must
    // give the same record.
    for (const std::string& text : {"{" + required + "}", "{" + required + nulls + "}"}) {
        auto input = read_clip_input<RegisterAudioClipInput>(text);
        ASSERT_TRUE(input) << input.error().display();
        EXPECT_EQ(input->source_offset_samples, 0);
        EXPECT_EQ(input->gain_db, 0.0f);
        // An absent fade stays empty rather than becoming 0, so the record still tells "not given"
        // from "no fade". The gains and the pan above and below have plain defaults of 0 instead.
        EXPECT_FALSE(input->fades.fade_in_samples);
        EXPECT_FALSE(input->fades.fade_in_curve);
        EXPECT_FALSE(input->gain_envelope);
        EXPECT_EQ(input->track_gain_db, 0.0f);
        EXPECT_EQ(input->track_pan, 0.0f);
        EXPECT_FALSE(input->track_mute);
        EXPECT_FALSE(input->track_solo);
        EXPECT_TRUE(input->track_sends.empty());
        EXPECT_FALSE(input->folder_index);
        EXPECT_TRUE(input->timeline.tempo_map.empty());
        EXPECT_FALSE(input->project_path);
        EXPECT_FALSE(input->warp);
        EXPECT_FALSE(input->fades.crossfade_in_beats);
        EXPECT_FALSE(input->fades.crossfade_out_curve);
    }
}

TEST(ClipCommandInputs, UpdatesReadTheirOwnKeysInBothForms) {
    // A shape update has its own order: gain and fades come first, while start, length and bpm sit
    // at places 12 to 14. The nulls hold the places of values not given, and the tempo map is left
    // off the end, which reads as empty.
    const auto shape = read_clip_input<UpdateAudioClipShapeInput>(
        R"(["c", -6, 10, null, "equalPower", null, [], 0.5, null, null, "linear", 1, 2, 100])");
    ASSERT_TRUE(shape) << shape.error().display();
    EXPECT_EQ(shape->clip_id, "c");
    EXPECT_EQ(shape->gain_db, -6.0f);
    EXPECT_EQ(shape->fades.fade_in_samples, 10u);
    EXPECT_EQ(shape->fades.fade_in_curve, FadeCurve::EqualPower);
    // An empty list is a value of its own: the optional holds an empty vector, whereas null or a
    // missing key leaves the optional itself empty.
    EXPECT_EQ(shape->gain_envelope, std::vector<project::AudioClipGainPoint>{});
    EXPECT_EQ(shape->fades.crossfade_in_beats, 0.5);
    EXPECT_EQ(shape->fades.crossfade_out_curve, FadeCurve::Linear);
    EXPECT_EQ(shape->timeline.start_beat, 1.0);
    EXPECT_EQ(shape->timeline.length_beats, 2.0);
    EXPECT_EQ(shape->timeline.bpm, 100.0f);
    EXPECT_TRUE(shape->timeline.tempo_map.empty());

    // The object form of the placement update, here with a negative offset, meaning the clip
    // starts before its file, and a tempo map of one point.
    const auto placement = read_clip_input<UpdateAudioClipPlacementInput>(
        R"({"clipId": "c", "startBeat": 3, "lengthBeats": 1.5, "sourceOffsetSamples": -7, "bpm": 60,
            "tempoMap": [{"beat": 0, "bpm": 60}]})");
    ASSERT_TRUE(placement) << placement.error().display();
    EXPECT_EQ(placement->timeline.start_beat, 3.0);
    EXPECT_EQ(placement->timeline.length_beats, 1.5);
    EXPECT_EQ(placement->source_offset_samples, -7);
    EXPECT_EQ(placement->timeline.bpm, 60.0f);
    EXPECT_EQ(placement->timeline.tempo_map.size(), 1u);
}

TEST(ClipCommandInputs, BadValuesFailWithTheReadersText) {
    // Without braces, so that a case can append a further key before closing the object.
    const std::string base = R"("clipId": "c", "startBeat": 0, "lengthBeats": 1, "bpm": 120)";
    struct Case {
        std::string text;
        std::string error;
    };
    // The texts are compared whole, so any change of wording fails here. A repeated key does not
    // fail as a duplicate: the later `clipId`, 7, is the one checked. The array has seven elements
    // for six fields. A bad length is quoted as it was written, `0`, but a bad tempo as a float,
    // `0.0`; 961 lies just above the upper bound of 960.
    const Case cases[] = {
        {R"({"clipId": "c", "startBeat": 0, "lengthBeats": 1})", "missing field `bpm`"},
        {"{" + base + R"(, "sourceOffsetSamples": 1.5})", "invalid type: floating point `1.5`, expected i64"},
        {"{" + base + R"(, "clipId": 7})", "invalid type: integer `7`, expected a string"},
        {R"(["c", 0, 1, 0, 120, null, 9])", "invalid length 7, expected fewer elements in array"},
        {R"("c")", "invalid type: string \"c\", expected struct UpdateAudioClipPlacementInput"},
        {R"({"clipId": "c", "startBeat": 0, "lengthBeats": 0, "bpm": 120})",
         "invalid value: integer `0`, expected a length in beats greater than 0"},
        {R"({"clipId": "c", "startBeat": 0, "lengthBeats": -2.5, "bpm": 120})",
         "invalid value: floating point `-2.5`, expected a length in beats greater than 0"},
        {R"({"clipId": "c", "startBeat": 0, "lengthBeats": 1, "bpm": 0})",
         "invalid value: floating point `0.0`, expected a tempo from 1 to 960 BPM"},
        {R"({"clipId": "c", "startBeat": 0, "lengthBeats": 1, "bpm": 961})",
         "invalid value: floating point `961.0`, expected a tempo from 1 to 960 BPM"},
    };
    for (const Case& c : cases) {
        const auto read = read_clip_input<UpdateAudioClipPlacementInput>(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().display(), c.error) << c.text;
    }
    const std::string registration = R"("clipId": "c", "trackId": "t", "audioFile": {"source": "app", "path": "a"},
        "startBeat": 0, "lengthBeats": 1, "bpm": 120)";
    // Values just outside the integer ranges are refused, not wrapped: -1 for a u32 and 256 for a
    // u8, whose largest value is 255. Inside a send `postFader` has no default, although the list
    // of sends itself may be missing. The last case uses bpm 1, the lowest tempo allowed, so the
    // missing `source` is its only error; the message names the inner key without its parent
    // `audioFile`.
    const Case register_cases[] = {
        {"{" + registration + R"(, "fadeInSamples": -1})", "invalid value: integer `-1`, expected u32"},
        {"{" + registration + R"(, "folderIndex": 256})", "invalid value: integer `256`, expected u8"},
        {"{" + registration + R"(, "fadeInCurve": "sine"})",
         "unknown variant `sine`, expected one of `linear`, `equalPower`, `exponential`"},
        {"{" + registration + R"(, "trackSends": [{"returnIndex": 1, "gainDb": 0}]})", "missing field `postFader`"},
        {"{" + registration + R"(, "trackSends": {}})", "invalid type: map, expected a sequence"},
        {R"({"clipId": "c", "trackId": "t", "audioFile": {"path": "a"}, "startBeat": 0, "lengthBeats": 1, "bpm": 1})",
         "missing field `source`"},
    };
    for (const Case& c : register_cases) {
        const auto read = read_clip_input<RegisterAudioClipInput>(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().display(), c.error) << c.text;
    }
}

} // namespace
} // namespace korvanel::audio_commands
