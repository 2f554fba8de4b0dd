// Mixer-input warnings and cycle detection.

#include "korvanel/project/mixer_input_validation.hpp"

#include <gtest/gtest.h>

namespace korvanel::project {
namespace {

// Builds an input fed by the output of another track, a bus or the master, depending on the kind.
MixerInput from(MixerOutputKind kind, std::string source) {
    return MixerOutputInput{.source_kind = kind, .source_id = std::move(source)};
}

// Without a second argument the track has no mixer input and so can neither cause a warning nor
// continue a chain.
Track audio(std::string id, std::optional<MixerInput> input = std::nullopt) {
    return AudioTrack{.id = std::move(id), .mixer_input = std::move(input)};
}

Track instrument(std::string id, std::optional<MixerInput> input = std::nullopt) {
    return InstrumentTrack{.id = std::move(id), .mixer_input = std::move(input)};
}

// The first id is the listener and the second its source, so fed_by("A", "B") means that A takes
// its input from B.
Track fed_by(std::string id, std::string source) { return audio(std::move(id), from(MixerOutputKind::Track, std::move(source))); }

// Every model has exactly one return bus, "ret". That is why a track fed by "ret" passes in the
// cases below while one fed by "gone" is reported.
ProjectModel model_of(std::vector<Track> tracks) {
    ProjectModel model;
    model.tracks = std::move(tracks);
    model.return_buses = {{.id = "ret", .role = ReturnRole{}}};
    return model;
}

// Turns warnings into text in the order received, so that comparing the lists checks order and
// wording together.
std::vector<std::string> texts(const std::vector<MixerInputWarning>& warnings) {
    std::vector<std::string> out;
    for (const MixerInputWarning& warning : warnings) out.push_back(display(warning));
    return out;
}

// Warnings about single tracks come before the cycles: a track feeding itself gives a SelfLoop and
// then the cycle A, A. The kind decides how an id is looked up, so "__master__" is a missing track
// under Track but a MasterAsInput under Master. For X, Y, Z, Y the lead-in X is dropped from the
// cycle. In the two-cycle case x comes before a in the list and leads to b, so the second cycle
// reads b, a, b.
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

// The walk begins at c, the first track in the list, and follows the sources: c is fed by a, a by
// b, and b by c again. The result is c, a, b, c, so reordering the tracks can change the starting
// point of a reported cycle.
TEST(MixerInputValidation, ACycleStartsWhereTheWalkEnteredIt) {
    EXPECT_EQ(detect_cycles(model_of({fed_by("c", "a"), fed_by("b", "c"), fed_by("a", "b")})),
              (std::vector<std::vector<std::string>>{{"c", "a", "b", "c"}}));
}

} // namespace
} // namespace korvanel::project
