/*
 * Checks the tables that tie clips and track inputs to audio source ids, mostly through
 * AudioEngineState and at the end on an AudioSourceRegistry directly. Registering a clip files its
 * id under a track and gives that track an effect owner; moving or removing the clip takes the id
 * away but leaves the owner. A project runtime reset empties the id tables and replaces the owners
 * with a given list.
 */
#include "korvanel/audio_engine/audio_engine_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "daw/engine/track_input_source_id.hpp"

namespace korvanel::audio_engine {
namespace {

using Ids = std::vector<AudioSourceId>;

// Lists of two ids are sorted before they are compared, so the tests do not depend on the order
// the registry answers in.
Ids sorted(Ids ids) {
    std::ranges::sort(ids);
    return ids;
}

constexpr AudioSourceId kA{101};
constexpr AudioSourceId kB{102};
constexpr AudioSourceId kC{103};

TEST(AudioSourceRegistry, AClipRegisteredUnderASecondTrackMovesThere) {
    AudioEngineState state;
    state.register_clip_source("clip", "one", kA);
    state.register_clip_source("other", "one", kC);
    // The same clip comes back with another track and another id: kA has to leave "one", while kC,
    // which belongs to another clip, stays there.
    state.register_clip_source("clip", "two", kB);

    EXPECT_EQ(state.clip_source_id("clip"), kB);
    EXPECT_EQ(state.audio_source_ids_for_track("one"), Ids{kC});
    EXPECT_EQ(state.audio_source_ids_for_track("two"), Ids{kB});

    // The last id of a track gone: the track has no entry left.
    state.register_clip_source("other", "two", kC);
    EXPECT_TRUE(state.audio_source_ids_for_track("one").empty());
    EXPECT_EQ(sorted(state.audio_source_ids_for_track("two")), (Ids{kB, kC}));
    // Both tracks became owners and stay so.
    EXPECT_EQ(state.track_effect_owner_for_track("one"), daw::engine::track_input_source_id("one"));
    EXPECT_EQ(state.track_effect_owner_for_track("two"), daw::engine::track_input_source_id("two"));
}

TEST(AudioSourceRegistry, ASecondInputOfATrackReplacesTheFirstAndKeepsItsClips) {
    AudioEngineState state;
    state.register_clip_source("clip", "track", kC);
    state.register_track_input_source("track", kA);
    // A track holds one input at a time, so kB pushes out kA; kC was filed by a clip and is not
    // touched.
    state.register_track_input_source("track", kB);
    EXPECT_EQ(sorted(state.audio_source_ids_for_track("track")), (Ids{kB, kC}));

    // The same id again changes nothing.
    state.register_track_input_source("track", kB);
    EXPECT_EQ(sorted(state.audio_source_ids_for_track("track")), (Ids{kB, kC}));

    // The answer is the id that was removed, here the replacement kB.
    EXPECT_EQ(state.unregister_track_input_source("track"), kB);
    EXPECT_EQ(state.audio_source_ids_for_track("track"), Ids{kC});
    EXPECT_EQ(state.unregister_clip_source("clip"), (ClipSourceEntry{"track", kC}));
    EXPECT_TRUE(state.audio_source_ids_for_track("track").empty());
    // Removing the input keeps the owner.
    EXPECT_TRUE(state.track_effect_owner_for_track("track").has_value());
}

TEST(AudioSourceRegistry, RemovingWhatIsNotRegisteredAnswersNothingAndChangesNothing) {
    AudioEngineState state;
    state.register_clip_source("clip", "track", kA);
    // The track exists but has only a clip, whose id must not be taken for an input.
    EXPECT_EQ(state.unregister_track_input_source("track"), std::nullopt);
    EXPECT_EQ(state.unregister_track_input_source("unknown"), std::nullopt);
    EXPECT_EQ(state.unregister_clip_source("unknown"), std::nullopt);
    EXPECT_EQ(state.audio_source_ids_for_track("track"), Ids{kA});
    EXPECT_EQ(state.clip_source_id("clip"), kA);
    EXPECT_EQ(state.clip_source_id("unknown"), std::nullopt);
    EXPECT_EQ(state.track_effect_owner_for_track("unknown"), std::nullopt);
}

TEST(AudioSourceRegistry, AProjectRuntimeResetKeepsOnlyTheGivenOwners) {
    AudioSourceRegistry registry;
    registry.register_clip("clip", "one", kA);
    registry.register_track_input("two", kB);
    // "two" had an owner before and "three" was never registered; both own afterwards because they
    // are in the list, while "one" loses its owner. The ids of "two" go all the same.
    registry.reset_project_runtime({"two", "three"});

    EXPECT_EQ(registry.clip_source_id("clip"), std::nullopt);
    EXPECT_TRUE(registry.source_ids_for_track("one").empty());
    EXPECT_TRUE(registry.source_ids_for_track("two").empty());
    EXPECT_EQ(registry.unregister_track_input("two"), std::nullopt);
    EXPECT_EQ(registry.track_effect_owner("one"), std::nullopt);
    EXPECT_EQ(registry.track_effect_owner("three"), daw::engine::track_input_source_id("three"));

    // Removing an owner touches no other table.
    registry.register_clip("clip", "two", kA);
    registry.remove_track_effect_owner("two");
    EXPECT_EQ(registry.track_effect_owner("two"), std::nullopt);
    EXPECT_EQ(registry.source_ids_for_track("two"), Ids{kA});
}

} // namespace
} // namespace korvanel::audio_engine
