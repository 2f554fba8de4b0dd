/*
 * Checks the latency figures kept per track and the one manual offset shared by all tracks.
 * install_profiles and set_manual_offset feed the registry, profile_for joins both into one
 * answer, and the provider passes on the same answers to code that knows only the scheduler's
 * interface.
 */
#include "korvanel/audio_recording/recording_latency_registry.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace korvanel::audio_recording {
namespace {

using Profile = daw::scheduler::RecordingLatencyProfile;

TEST(RecordingLatencyRegistry, AnswersInstalledFiguresAndZerosForUnknownTracksWithTheManualOffset) {
    RecordingLatencyRegistry registry;
    EXPECT_EQ(registry.profile_for("vox"), (Profile{0, 0, 0, 0}));

    registry.install_profiles({{"vox", {128, 256, 64}}});
    registry.set_manual_offset(-128);

    EXPECT_EQ(registry.profile_for("vox"), (Profile{128, 256, 64, -128}));
    // The offset applies even to a track without installed figures.
    EXPECT_EQ(registry.profile_for("drums"), (Profile{0, 0, 0, -128}));
    EXPECT_EQ(registry.manual_offset(), -128);
}

TEST(RecordingLatencyRegistry, AnInstallReplacesTheWholeMapAndAnEmptyOneClearsIt) {
    RecordingLatencyRegistry registry;
    registry.install_profiles({{"a", {1, 2, 3}}, {"b", {4, 5, 6}}});
    registry.install_profiles({{"b", {7, 8, 9}}});
    // Track a was absent from the second install, so its old figures are gone rather than merged.
    EXPECT_EQ(registry.profile_for("a"), (Profile{0, 0, 0, 0}));
    EXPECT_EQ(registry.profile_for("b"), (Profile{7, 8, 9, 0}));

    registry.install_profiles({});
    EXPECT_EQ(registry.profile_for("b"), (Profile{0, 0, 0, 0}));
}

TEST(RegistryRecordingLatencyProvider, ReadsTheSharedRegistryAsItChanges) {
    auto registry = std::make_shared<RecordingLatencyRegistry>();
    const RegistryRecordingLatencyProvider provider(registry);
    // Calls go through the base interface, as the scheduler's type declares it.
    const daw::scheduler::RecordingLatencyProvider& seen = provider;

    registry->install_profiles({{"vox", {10, 20, 30}}});
    registry->set_manual_offset(5);
    EXPECT_EQ(seen.profile_for("vox"), (Profile{10, 20, 30, 5}));
    EXPECT_EQ(seen.profile_for("other"), (Profile{0, 0, 0, 5}));
}

} // namespace
} // namespace korvanel::audio_recording
