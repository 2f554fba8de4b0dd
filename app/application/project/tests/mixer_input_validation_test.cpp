// Mixer-input warnings, cycle detection and the repair that breaks cycles when
// a document is loaded.

#include "korvanel/project/mixer_input_validation.hpp"
#include "korvanel/project/project_document_checks.hpp"
#include "korvanel/project/project_document_codec.hpp"

#include <gtest/gtest.h>

namespace korvanel::project {
namespace {

namespace json = daw::core::json;

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

MixerInput from(MixerOutputKind kind, std::string source) {
    return MixerOutputInput{.source_kind = kind, .source_id = std::move(source)};
}

Track audio(std::string id, std::optional<MixerInput> input = std::nullopt) {
    return AudioTrack{.id = std::move(id), .mixer_input = std::move(input)};
}

Track instrument(std::string id, std::optional<MixerInput> input = std::nullopt) {
    return InstrumentTrack{.id = std::move(id), .mixer_input = std::move(input)};
}

Track fed_by(std::string id, std::string source) { return audio(std::move(id), from(MixerOutputKind::Track, std::move(source))); }

ProjectModel model_of(std::vector<Track> tracks) {
    ProjectModel model;
    model.tracks = std::move(tracks);
    model.return_buses = {{.id = "ret", .role = ReturnRole{}}};
    return model;
}

std::vector<std::string> texts(const std::vector<MixerInputWarning>& warnings) {
    std::vector<std::string> out;
    for (const MixerInputWarning& warning : warnings) out.push_back(display(warning));
    return out;
}

TEST(MixerInputValidation, WarningsAndCyclesInOrder) {
    const struct {
        const char* name;
        std::vector<Track> tracks;
        std::vector<std::string> expected;
    } cases[] = {
        {"a closed chain", {fed_by("A", "B"), fed_by("B", "C"), instrument("C", from(MixerOutputKind::Track, "A"))},
         {R"(Cycle { tracks: ["A", "B", "C", "A"] })"}},
        {"a track feeding itself", {fed_by("A", "A")}, {R"(SelfLoop { track_id: "A" })", R"(Cycle { tracks: ["A", "A"] })"}},
        {"a MIDI track as the source", {MidiTrack{.id = "m"}, fed_by("A", "m")}, {}},
        {"the master as a track", {fed_by("A", "__master__")},
         {R"(TrackMissing { track_id: "A", source_id: "__master__" })"}},
        {"the master", {audio("A", from(MixerOutputKind::Master, "__master__"))}, {R"(MasterAsInput { track_id: "A" })"}},
        {"a missing return bus", {audio("A", from(MixerOutputKind::Return, "gone")), audio("B", from(MixerOutputKind::Return, "ret"))},
         {R"(ReturnMissing { track_id: "A", source_id: "gone" })"}},
        {"other inputs give nothing",
         {audio("A", TrackSourceInput{}), instrument("B", InputPortInput{.input_port_id = "in"}), audio("C")}, {}},
        {"a chain into a cycle contributes only the cycle", {fed_by("X", "Y"), fed_by("Y", "Z"), fed_by("Z", "Y")},
         {R"(Cycle { tracks: ["Y", "Z", "Y"] })"}},
        {"two cycles, ordered by the first track leading into each",
         {fed_by("p", "q"), fed_by("q", "p"), fed_by("x", "b"), fed_by("a", "b"), fed_by("b", "a")},
         {R"(Cycle { tracks: ["p", "q", "p"] })", R"(Cycle { tracks: ["b", "a", "b"] })"}},
        {"texts are quoted with escapes", {fed_by("say \"hi\"", "missing\\")},
         {R"(TrackMissing { track_id: "say \"hi\"", source_id: "missing\\" })"}},
        {"no audio or instrument tracks", {MidiTrack{.id = "m"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(texts(model_of(c.tracks).validate_mixer_inputs_with_cycle_check()), c.expected);
    }
}

TEST(MixerInputValidation, ACycleStartsWhereTheWalkEnteredIt) {
    EXPECT_EQ(detect_cycles(model_of({fed_by("c", "a"), fed_by("b", "c"), fed_by("a", "b")})),
              (std::vector<std::vector<std::string>>{{"c", "a", "b", "c"}}));
}

TEST(MixerInputCycleRepair, RemovesTheLastTrackOfEachCycle) {
    ProjectModel model = model_of({fed_by("a", "b"), fed_by("b", "a"), fed_by("s", "s"), fed_by("t", "gone")});
    CaptureStderr();
    sanitize_mixer_input_cycles(model);
    const std::string printed = GetCapturedStderr();
    EXPECT_TRUE(std::get<AudioTrack>(model.tracks[0]).mixer_input.has_value());
    EXPECT_FALSE(std::get<AudioTrack>(model.tracks[1]).mixer_input.has_value());
    EXPECT_FALSE(std::get<AudioTrack>(model.tracks[2]).mixer_input.has_value());
    EXPECT_TRUE(std::get<AudioTrack>(model.tracks[3]).mixer_input.has_value());
    EXPECT_EQ(printed, "[project] mixer_input warning: TrackMissing { track_id: \"t\", source_id: \"gone\" }\n");
}

TEST(MixerInputCycleRepair, SixtyFiveIndependentLoopsAreAllBrokenInOneLoad) {
    Project project = Project::new_default();
    project.model.tracks.clear();
    for (int i = 0; i < 65; ++i) {
        const std::string left = std::string("l") + std::to_string(i);
        const std::string right = std::string("r") + std::to_string(i);
        project.model.tracks.push_back(fed_by(left, right));
        project.model.tracks.push_back(instrument(right, from(MixerOutputKind::Track, left)));
    }
    ASSERT_EQ(detect_cycles(project.model).size(), 65U);
    CaptureStderr();
    auto loaded = decode(json::to_compact_json(project), {});
    EXPECT_EQ(GetCapturedStderr(), "");
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    const ProjectModel& model = loaded->project.model;
    EXPECT_TRUE(model.validate_mixer_inputs_with_cycle_check().empty());
    // Exactly one input of each loop was removed: the second track's.
    for (std::size_t i = 0; i < model.tracks.size(); i += 2) {
        EXPECT_TRUE(std::get<AudioTrack>(model.tracks[i]).mixer_input.has_value());
        EXPECT_FALSE(std::get<InstrumentTrack>(model.tracks[i + 1]).mixer_input.has_value());
    }
}

} // namespace
} // namespace korvanel::project
