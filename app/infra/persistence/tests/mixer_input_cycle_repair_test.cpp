// The repair that breaks cycles of track mixer inputs when a document is
// loaded, and the diagnostics that tell the user which inputs it removed.

#include "korvanel/persistence/project_document_checks.hpp"
#include "korvanel/persistence/project_document_codec.hpp"

#include <gtest/gtest.h>

namespace korvanel::persistence {
namespace {

using namespace korvanel::project;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// The input names its source by id only, so a test can point at a track that comes later in the
// list or does not exist.
MixerInput from_track(std::string source) {
    return MixerOutputInput{.source_kind = MixerOutputKind::Track, .source_id = std::move(source)};
}

Track fed_by(std::string id, std::string source) {
    return AudioTrack{.id = std::move(id), .mixer_input = from_track(std::move(source))};
}

Track instrument_fed_by(std::string id, std::string source) {
    return InstrumentTrack{.id = std::move(id), .mixer_input = from_track(std::move(source))};
}

// Handles audio and instrument tracks only; std::get throws for any other alternative of the
// variant.
bool has_input(const Track& track) {
    if (const auto* audio = std::get_if<AudioTrack>(&track)) return audio->mixer_input.has_value();
    return std::get<InstrumentTrack>(track).mixer_input.has_value();
}

// The expected diagnostic has to match in every compared field, including the message and the
// absent fourth argument.
ProjectMigrationDiagnostic removed(std::string track) {
    return diagnostic(ProjectMigrationDiagnosticCode::MixerInputCycleRemoved, ProjectMigrationDiagnosticScope::Input,
                      std::move(track), std::nullopt, "mixer input removed to break a cycle of track inputs");
}

TEST(MixerInputCycleRepair, RemovesTheLastTrackOfEachCycleAndReportsIt) {
    ProjectModel model;
    // Holds a pair, a self-loop, a dangling source and a three-track ring that mixes audio and
    // instrument tracks, so the walk has to follow inputs across both types.
    model.tracks = {fed_by("a", "b"), fed_by("b", "a"), fed_by("s", "s"), fed_by("t", "gone"),
                    fed_by("x", "y"), instrument_fed_by("y", "z"), fed_by("z", "x")};
    // Capturing has to start before the repair runs, since the warning is printed during that
    // call.
    CaptureStderr();
    const auto diagnostics = sanitize_mixer_input_cycles(model);
    const std::string printed = GetCapturedStderr();
    // a→b→a is reported [a, b, a]: the second-to-last, b, loses its input.
    // A self-loop is the cycle [s, s]. x→y→z→x is reported from x: z loses its input.
    const std::vector<bool> inputs_kept{true, false, false, true, true, true, false};
    // Exactly one input per cycle goes. Track t keeps its input although its source does not
    // exist.
    for (std::size_t i = 0; i < inputs_kept.size(); ++i) EXPECT_EQ(has_input(model.tracks[i]), inputs_kept[i]) << i;
    EXPECT_EQ(diagnostics, (std::vector<ProjectMigrationDiagnostic>{removed("b"), removed("s"), removed("z")}));
    // The missing source is only printed, not returned as a diagnostic, and the repaired cycles
    // print nothing.
    EXPECT_EQ(printed, "[project] mixer_input warning: TrackMissing { track_id: \"t\", source_id: \"gone\" }\n");
}

// Each repair breaks one cycle, so 65 separate pairs are one more than the limit of 64. Reaching
// the limit does not fail the load.
TEST(MixerInputCycleRepair, GivesUpAfterSixtyFourRepairsAndTheLoadGoesOn) {
    Project project = Project::new_default();
    // Removes the default tracks so that pair i sits at indexes 2i and 2i + 1, which the checks
    // below rely on.
    project.model.tracks.clear();
    for (int i = 0; i < 65; ++i) {
        const std::string left = std::string("l") + std::to_string(i);
        const std::string right = std::string("r") + std::to_string(i);
        project.model.tracks.push_back(fed_by(left, right));
        project.model.tracks.push_back(instrument_fed_by(right, left));
    }
    CaptureStderr();
    auto loaded = decode(json::to_compact_json(project), {});
    const std::string printed = GetCapturedStderr();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->diagnostics.size(), 64U);
    EXPECT_EQ(loaded->diagnostics.front(), removed("r0"));
    EXPECT_EQ(loaded->diagnostics.back(), removed("r63"));
    const auto& tracks = loaded->project.model.tracks;
    // Index 127 is r63, the last track repaired. Indexes 128 and 129 are l64 and r64, whose inputs
    // both remain.
    EXPECT_FALSE(has_input(tracks[127]));
    EXPECT_TRUE(has_input(tracks[128]) && has_input(tracks[129])) << "the 65th cycle stays";
    // The cycle left over is told on stderr only, after the notice of giving up; the diagnostics
    // list just the 64 removals.
    EXPECT_EQ(printed, "[project] cycle sanitize did not converge after 64 passes; giving up\n"
                       "[project] mixer_input warning: Cycle { tracks: [\"l64\", \"r64\", \"l64\"] }\n");
}

} // namespace
} // namespace korvanel::persistence
