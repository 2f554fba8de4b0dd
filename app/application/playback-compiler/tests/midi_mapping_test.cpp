/*
 * Checks how MIDI mapping entries are read from JSON and converted for the core, and how a mapping
 * target's present value is looked up in a project. The reading tests feed JSON text through the
 * parser and the entry reader and compare either the entries or the exact error text. The lookup
 * tests build a project in code and ask for raw mixer values or for a value scaled to the range 0
 * to 1.
 */
#include "korvanel/playback_compiler/mapping_adapter.hpp"
#include "korvanel/playback_compiler/midi_mapping_entry.hpp"

#include "project_builder.hpp"

#include "daw/core/json_parse.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace korvanel::playback;
using namespace korvanel::playback::testing;
namespace json = daw::core::json;

// The JSON form of what definition() builds. The two must change together, since the reading cases
// splice this text into an entry and expect that value back.
constexpr const char* kDefinition =
    R"({"id":"m1","source":{"deviceKey":"pad","channel":2,"message":{"type":"cc","number":7}},)"
    R"("target":{"kind":"macro","macroId":"mac"},"takeover":"jump","rangeMin":0.25,"invert":true})";

MidiMappingDefinition definition() {
    return MidiMappingDefinition{.id = "m1",
                                 .source =
                                     MidiMappingSource{.device_key = "pad", .channel = 2, .message = MidiMappingCc{7}},
                                 .target = MidiMappingMacroTarget{"mac"},
                                 .takeover = "jump",
                                 .range_min = 0.25,
                                 .invert = true};
}

// Parse errors and reader errors are both turned into their display text, so one table can compare
// either kind. The parser is told to refuse repeated keys; the table has an entry with `scope`
// twice that must fail.
std::expected<std::vector<MidiMappingEntry>, std::string> read_entries(const std::string& text) {
    auto parsed = json::parse(text, {.duplicate_keys = json::DuplicateKeys::refuse});
    if (!parsed) return std::unexpected(parsed.error().display());
    auto entries = read_midi_mapping_entries(*parsed);
    if (!entries) return std::unexpected(entries.error().display());
    return *entries;
}

// An entry may be an object or an array of two elements. The object form accepts its keys in
// either order and ignores unknown ones, whereas the array form must have exactly two elements.
// Missing, repeated or wrongly typed parts are errors, and their wording is part of the
// expectation.
TEST(MidiMappingEntry, Reading) {
    const std::string d = kDefinition;
    struct Case {
        std::string text;
        std::expected<std::vector<MidiMappingEntry>, std::string> expected;
    };
    const std::vector<MidiMappingEntry> one{{definition(), "project"}};
    // An array that is too short names the struct it expected, and one that is too long speaks of
    // a sequence, so the two length messages are not interchangeable.
    const Case cases[] = {
        {R"([{"definition":)" + d + R"(,"scope":"project"}])", one},
        {R"([[)" + d + R"(,"project"]])", one},
        {R"([{"scope":"project","definition":)" + d + R"(,"extra":1}])", one},
        {R"([{"scope":"project"}])", std::unexpected("missing field `definition`")},
        {R"([{"definition":)" + d + R"(}])", std::unexpected("missing field `scope`")},
        {R"([{"definition":)" + d + R"(,"scope":"a","scope":"b"}])", std::unexpected("duplicate field `scope`")},
        {R"([[)" + d + R"(]])", std::unexpected("invalid length 1, expected struct MidiMappingEntry with 2 elements")},
        {R"([[]])", std::unexpected("invalid length 0, expected struct MidiMappingEntry with 2 elements")},
        {R"([[)" + d + R"(,"project",1]])", std::unexpected("invalid length 3, expected 2 elements in sequence")},
        {R"(["global"])", std::unexpected(R"(invalid type: string "global", expected struct MidiMappingEntry)")},
        {R"([{"definition":)" + d + R"(,"scope":5}])", std::unexpected("invalid type: integer `5`, expected a string")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_entries(c.text), c.expected);
    }
}

TEST(MidiMappingEntry, OnlyTheGlobalScopeIsNotProjectScoped) {
    const std::pair<const char*, bool> cases[] = {{"global", false}, {"project", true}, {"Global", true}, {"", true}};
    for (const auto& [scope, project_scoped] : cases) {
        // The comparison is exact and case-sensitive: "Global", an empty scope or any other text
        // in the table counts as project-scoped.
        EXPECT_EQ(to_core_entry({definition(), scope}), (CoreMidiMappingEntry{definition(), project_scoped})) << scope;
    }
}

TEST(MappingAdapter, TrackMixerValuesOfTheFirstTrackWithTheId) {
    auto voice = audio_track("voice");
    voice.gain_db = -3.5F;
    voice.pan = 0.25F;
    // A later track with the same id but of another kind. Its 2 dB must not be returned, which
    // shows that the search goes by id in document order.
    auto shadow = midi_track("voice", {});
    shadow.gain_db = 2.0F;
    const Project project = ProjectBuilder{}.track(midi_track("out", {})).track(voice).track(shadow).build();
    EXPECT_EQ(track_mixer_values(project.model.tracks, "voice"), (TrackMixerValues{-3.5F, 0.25F}));
    // This track was built without mixer settings, so it yields the defaults of 0 dB and centre
    // pan; an unknown id yields no value at all.
    EXPECT_EQ(track_mixer_values(project.model.tracks, "out"), (TrackMixerValues{0.0F, 0.0F}));
    EXPECT_EQ(track_mixer_values(project.model.tracks, "nobody"), std::nullopt);
}

TEST(MappingAdapter, CurrentNormalizedValueOfATarget) {
    auto keys = instrument_track("keys", {});
    // The second parameter is deliberately above 1 so that the lookup has something to clamp.
    keys.instrument->param_snapshot = {{.param_id = 1, .normalized_value = 0.3F},
                                       {.param_id = 2, .normalized_value = 1.5F}};
    keys.midi_processors = {plugin("arp", {{.param_id = 1, .normalized_value = 0.6F}})};
    keys.effects = {plugin("eq", {{.param_id = 9, .normalized_value = 0.125F}})};
    auto voice = audio_track("voice");
    voice.effects = {plugin("fx", {{.param_id = 1, .normalized_value = 0.5F}})};
    const auto mixer_track = [](std::string id, float gain_db, float pan) {
        auto track = audio_track(std::move(id));
        track.gain_db = gain_db;
        track.pan = pan;
        return track;
    };
    const Project project = ProjectBuilder{}
                                .track(keys)
                                .track(voice)
                                .track(mixer_track("quiet", -60.0F, -1.0F))
                                .track(mixer_track("silent", -80.0F, 0.0F))
                                .track(mixer_track("loud", 6.0F, 1.0F))
                                .track(mixer_track("unity", 0.0F, 0.5F))
                                .build();
    struct Case {
        const char* name;
        AutomationTarget target;
        std::optional<double> expected;
    };
    // Gain runs linearly in decibels from -60 to +6, so 0 dB is 60 / 66, about 0.909, and anything
    // lower than -60 dB stays at 0. Pan maps -1 to 1 onto 0 to 1, so 0.5 becomes (0.5 + 1) / 2 =
    // 0.75. Plugin parameters are found by instance id: the track id "ignored" belongs to no
    // track, yet "synth" is found. Effects on an audio track are not searched.
    const Case cases[] = {
        {"-60 dB", target("quiet", "gain"), 0.0},
        {"below -60 dB", target("silent", "gain"), 0.0},
        {"+6 dB", target("loud", "gain"), 1.0},
        {"0 dB", target("unity", "gain"), 60.0 / 66.0},
        {"pan -1", target("quiet", "pan"), 0.0},
        {"pan 0", target("silent", "pan"), 0.5},
        {"pan 0.5", target("unity", "pan"), 0.75},
        {"gain of no track", target("nobody", "gain"), std::nullopt},
        {"the instrument", plugin_target("ignored", "synth", 1), 0.3},
        {"clamped", plugin_target("keys", "synth", 2), 1.0},
        {"a MIDI processor", plugin_target("keys", "arp", 1), 0.6},
        {"an effect", plugin_target("keys", "eq", 9), 0.125},
        {"a parameter the snapshot lacks", plugin_target("keys", "arp", 2), std::nullopt},
        {"an effect of an audio track", plugin_target("voice", "fx", 1), std::nullopt},
        {"no parameter id", AutomationTarget{.track_id = "keys", .kind = "pluginParam", .plugin_instance_id = "synth"},
         std::nullopt},
        {"another kind", midi_cc_target("keys", 7), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto value = current_normalized_for_target(project, c.target);
        // Asserted before the values are compared, because the comparison dereferences both
        // optionals.
        ASSERT_EQ(value.has_value(), c.expected.has_value());
        if (value) {
            // Snapshot values are floats, so 0.3F widened to double differs from 0.3 by about
            // 1.2e-8; the tolerance absorbs that.
            EXPECT_NEAR(*value, *c.expected, 1e-7);
        }
    }
}

} // namespace
