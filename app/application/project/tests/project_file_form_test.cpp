// The project-file form of the records: the pretty layout, the document's size
// limit, and the refusal of numbers that no reader would take back.

#include "korvanel/project/audio_clip.hpp"
#include "korvanel/project/bus_track.hpp"
#include "korvanel/project/track.hpp"

#include "record_json.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace korvanel::project {
namespace {

namespace json = daw::core::json;

// Accepts a Track variant as well as a plain BusTrack. A failed write is only recorded as a test
// failure: the function still returns whatever the sink holds, so the caller's own comparison runs
// too.
std::string project_file(const auto& record) {
    json::InMemoryProjectDocumentWriter sink;
    EXPECT_TRUE(json::write_project_file(sink, record).has_value());
    return sink.bytes();
}

TEST(ProjectFileForm, PrettyLayoutOfATrack) {
    AudioTrack track{.id = "a", .name = "Audio", .color = "#4f8cff", .gain_db = -3.5F};
    track.sends.push_back({.target_bus_id = "r", .gain_db = 0.0F});
    track.effects.push_back({.id = "e", .identifier = daw::plugin_api::PluginIdentifier::vst3("/x.vst3", "AB")});
    track.mixer_input = MixerOutputInput{.source_kind = MixerOutputKind::Master, .source_id = "__master__"};
    // The comparison is byte for byte, so the literal fixes two spaces per level, one space after
    // a colon and no line break after the last brace. The clip list was left empty and leaves no
    // key at all, while defaults such as `pan` and `postFader` are written.
    EXPECT_EQ(project_file(Track(track)), R"({
  "trackKind": "audio",
  "id": "a",
  "name": "Audio",
  "color": "#4f8cff",
  "soloSafe": false,
  "gainDb": -3.5,
  "pan": 0.0,
  "mute": false,
  "solo": false,
  "armed": false,
  "effects": [
    {
      "id": "e",
      "identifier": {
        "format": "vst3",
        "path": "/x.vst3",
        "classId": "AB"
      },
      "bypassed": false
    }
  ],
  "sends": [
    {
      "targetBusId": "r",
      "gainDb": 0.0,
      "postFader": true
    }
  ],
  "mixerInput": {
    "kind": "mixerOutput",
    "sourceKind": "master",
    "sourceId": "__master__"
  }
})");
}

TEST(ProjectFileForm, EmptyContainersAndNulls) {
    MidiTrack track{.id = "m", .name = "MIDI", .color = "#fff"};
    track.clips.push_back({.id = "c", .length_beats = 4.0});
    const std::string text = project_file(Track(track));
    // The leading spaces belong to the search text: the clip object opens four spaces deep inside
    // `clips`, so its members stand at six, while members of the track stand at two.
    EXPECT_NE(text.find(R"(      "notes": [],)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(  "keyLabels": {},)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(  "thumbnail": null,)"), std::string::npos) << text;
}

TEST(ProjectFileForm, TheDocumentSizeLimitEndsTheWrite) {
    BusTrack bus = BusTrack::default_master();
    for (int i = 0; i < 200; ++i) {
        bus.effects.push_back({.id = "effect-" + std::to_string(i), .state_base64 = std::string(1000, 'A')});
    }
    // Measuring the unlimited output keeps the limits below tied to the real size. With 200 states
    // of 1000 characters it is above 200,000 bytes, so half of it falls well inside the effects
    // list.
    const std::size_t full_size = project_file(bus).size();

    // Zero and one stop the write at its very start, the half stops it midway, and `full_size - 1`
    // lacks room for just the last byte.
    for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, full_size / 2, full_size - 1}) {
        SCOPED_TRACE(limit);
        json::InMemoryProjectDocumentWriter sink(limit);
        auto written = json::write_project_file(sink, bus);
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().display(),
                  "Project document exceeds maximum of " + std::to_string(limit) + " bytes");
        // A refused write may leave a partial document in the sink, but what is kept must stay
        // within the limit.
        EXPECT_LE(sink.bytes().size(), limit);
    }
    // A document that ends exactly at the limit is written whole.
    json::InMemoryProjectDocumentWriter exact(full_size);
    EXPECT_TRUE(json::write_project_file(exact, bus).has_value());
    EXPECT_EQ(exact.bytes().size(), full_size);
}

TEST(ProjectFileForm, ANonFiniteNumberIsRefusedInTheFileAndNullInTheCompactCopy) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        Track track;
        const char* error;
    };
    MidiTrack midi{.id = "m", .gain_db = inf};
    AudioTrack audio{.id = "a", .pan = std::numeric_limits<float>::quiet_NaN()};
    InstrumentTrack instrument{.id = "i"};
    // A number inside a list is reported by its path, built from the written keys and zero-based
    // indexes: `sends[0].gainDb`, not the member name `gain_db`.
    instrument.sends.push_back({.target_bus_id = "r", .gain_db = -inf});
    AudioTrack clip_gain{.id = "c"};
    clip_gain.clips.push_back({.id = "x", .gain_envelope = std::vector{AudioClipGainPoint{.gain_db = inf}}});

    const Case cases[] = {
        {midi, "Project document field `gainDb` is not a finite number (inf)"},
        {audio, "Project document field `pan` is not a finite number (NaN)"},
        {instrument, "Project document field `sends[0].gainDb` is not a finite number (-inf)"},
        {clip_gain, "Project document field `clips[0].gainEnvelope[0].gainDb` is not a finite number (inf)"},
    };
    for (const Case& c : cases) {
        json::InMemoryProjectDocumentWriter sink;
        auto written = json::write_project_file(sink, c.track);
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().display(), c.error);
        // The same record that the file form refuses still gives compact text, with null in place
        // of the number.
        EXPECT_NE(json::to_compact_json(c.track).find(":null"), std::string::npos);
    }
}

} // namespace
} // namespace korvanel::project
