// The readers of the mixer commands' argument records, in object and array
// form, with the texts of what they refuse.

#include "korvanel/audio_commands/mixer_arguments.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "daw/core/json_parse.hpp"

namespace korvanel::audio_commands {
namespace {

using daw::engine::TrackSendInput;

constexpr json::ReadContext kMixerArgument{json::ReadMode::argument};
// Stands for gains whose size is beyond what a float can hold.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Parses and then reads, like a command argument, for whichever record type the test names.
template <typename T>
json::ReadResult<T> read_mixer_argument(std::string_view text) {
    // Repeated keys are refused while parsing, before the record reader sees them. That is where
    // the duplicate gainDb text in the send test comes from.
    auto value = json::parse(text, {.duplicate_keys = json::DuplicateKeys::refuse});
    if (!value) return std::unexpected(value.error());
    return json::read<T>(*value, kMixerArgument);
}

TEST(MixerArguments, ASendIsReadInEitherFormAndItsGainMayLieBeyondTheFloatRange) {
    struct Case {
        const char* text;
        // Decides which half of the loop a row takes; the error text is compared when this is
        // empty.
        std::optional<TrackSendInput> read; // none: refused with `error`
        const char* error = "";
    };
    // The struct lists the gain first, while the array form starts with the return index, so [3,
    // 1.5, false] becomes {1.5, 3, false}. The largest finite float is about 3.4e38, so 1e39 turns
    // into infinity with its sign kept instead of being refused. A return index of 256 is one
    // above the u8 range and is refused.
    const std::vector<Case> cases = {
        {R"({"returnIndex": 2, "gainDb": -6, "postFader": true, "other": 1})", TrackSendInput{-6.0f, 2, true}},
        {R"([3, 1.5, false])", TrackSendInput{1.5f, 3, false}},
        {R"({"returnIndex": 0, "gainDb": -1e39, "postFader": false})", TrackSendInput{-kInfinity, 0, false}},
        {R"({"returnIndex": 0, "gainDb": 1e39, "postFader": false})", TrackSendInput{kInfinity, 0, false}},
        {R"({"returnIndex": 0, "postFader": false})", std::nullopt, "missing field `gainDb`"},
        {R"({"returnIndex": 0, "gainDb": 0, "gainDb": 1, "postFader": false})", std::nullopt,
         "duplicate field `gainDb`"},
        {R"({"returnIndex": 256, "gainDb": 0, "postFader": false})", std::nullopt,
         "invalid value: integer `256`, expected u8"},
        {R"({"returnIndex": 0, "gainDb": "loud", "postFader": false})", std::nullopt,
         "invalid type: string \"loud\", expected f32"},
        {R"([0, 0])", std::nullopt, "invalid length 2, expected struct TrackSendInput with 3 elements"},
    };
    for (const Case& c : cases) {
        // Adds the input to failures inside this pass, since the field checks below do not print
        // it.
        SCOPED_TRACE(c.text);
        auto read = read_mixer_argument<TrackSendInput>(c.text);
        if (!c.read) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().display(), c.error);
            // A refused row ends here, because there is no value to compare.
            continue;
        }
        ASSERT_TRUE(read) << read.error().display();
        // Exact comparison is sound: -6 and 1.5 have exact float forms, and infinities of the same
        // sign compare equal.
        EXPECT_EQ(read->gain_db, c.read->gain_db);
        EXPECT_EQ(read->return_index, c.read->return_index);
        EXPECT_EQ(read->post_fader, c.read->post_fader);
    }
    EXPECT_EQ(read_mixer_argument<F32Argument>("-1e39")->value, -kInfinity) << "a gain argument reads the same way";
    EXPECT_EQ(read_mixer_argument<F32Argument>("-3")->value, -3.0f);
    EXPECT_FALSE(read_mixer_argument<std::uint8_t>("-1")) << "a bus index is a u8";
}

TEST(MixerArguments, SetTrackInputArgsTakeAnyMixerInput) {
    // The track kind is read as plain text in this record, unlike the runtime kind in the last
    // test, which is limited to two names. The unknown key "extra" is ignored.
    auto full = read_mixer_argument<SetTrackInputArgs>(
        R"({"trackId": "t", "input": {"kind": "mixerOutput", "sourceKind": "track", "sourceId": "u"},
            "trackKind": "instrument", "folderIndex": 3, "extra": true})");
    ASSERT_TRUE(full) << full.error().display();
    EXPECT_EQ(*full, (SetTrackInputArgs{"t", project::MixerOutputInput{project::MixerOutputKind::Track, "u"},
                                        "instrument", 3}));

    // A null trackKind and an absent folderIndex both end as nullopt.
    auto bare = read_mixer_argument<SetTrackInputArgs>(R"({"trackId": "t", "input": {"kind": "trackSource"}, "trackKind": null})");
    ASSERT_TRUE(bare) << bare.error().display();
    EXPECT_EQ(*bare, (SetTrackInputArgs{"t", project::TrackSourceInput{}, std::nullopt, std::nullopt}));

    // An array has no names to show what was left out, so the optional places must be filled with
    // null.
    auto array = read_mixer_argument<SetTrackInputArgs>(R"(["t", {"kind": "inputPort", "inputPortId": "in12"}, null, null])");
    ASSERT_TRUE(array) << array.error().display();
    EXPECT_EQ(array->input, project::MixerInput(project::InputPortInput{"in12"}));

    struct Refused {
        const char* text;
        const char* error;
    };
    // The first row holds the same data that the object form accepts without its optional keys,
    // yet as an array of two it is refused, because the length has to be 4. The unknown variant
    // text comes from the nested input and is passed up unchanged.
    const std::vector<Refused> refused = {
        {R"(["t", {"kind": "trackSource"}])", "invalid length 2, expected struct SetTrackInputArgs with 4 elements"},
        {R"({"input": {"kind": "trackSource"}})", "missing field `trackId`"},
        {R"({"trackId": "t"})", "missing field `input`"},
        {R"({"trackId": "t", "input": {"kind": "bus"}})",
         "unknown variant `bus`, expected one of `trackSource`, `inputPort`, `mixerOutput`"},
        {R"({"trackId": "t", "input": {"kind": "trackSource"}, "folderIndex": 256})",
         "invalid value: integer `256`, expected u8"},
    };
    for (const Refused& r : refused) {
        auto read = read_mixer_argument<SetTrackInputArgs>(r.text);
        ASSERT_FALSE(read) << r.text;
        EXPECT_EQ(read.error().display(), r.error) << r.text;
    }
}

TEST(MixerArguments, TheRuntimeKindIsAudioOrInstrument) {
    EXPECT_EQ(read_mixer_argument<RemoveTrackInputRuntimeArgs>(R"({"trackId": "t", "trackKind": "audio"})"),
              (RemoveTrackInputRuntimeArgs{"t", TrackInputRuntimeKind::Audio}));
    // A variant without fields may be written as its bare name or as an object with that name as
    // the key and null as the value. Both forms lead to the same kind of value.
    EXPECT_EQ(read_mixer_argument<RemoveTrackInputRuntimeArgs>(R"(["t", {"instrument": null}])"),
              (RemoveTrackInputRuntimeArgs{"t", TrackInputRuntimeKind::Instrument}));
    EXPECT_EQ(read_mixer_argument<RemoveTrackInputRuntimeArgs>(R"({"trackId": "t", "trackKind": "midi"})").error().display(),
              "unknown variant `midi`, expected `audio` or `instrument`");
    // The kind is valid here, so the missing track id is what gets reported.
    EXPECT_EQ(read_mixer_argument<RemoveTrackInputRuntimeArgs>(R"({"trackKind": "audio"})").error().display(),
              "missing field `trackId`");
}

} // namespace
} // namespace korvanel::audio_commands
