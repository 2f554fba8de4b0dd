// Ids that would make two parts of a document one: audio clips of duplicated
// ids renamed (so that neither replaces the other's mixer source) and
// reported, and the bus and track ids the mixer cannot tell apart reported.

#include "korvanel/project/document_identity_check.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace korvanel::project {
namespace {

// Sets the id alone. The repair is judged by ids here, so the other fields keep their defaults.
AudioClip clip(std::string id) { return AudioClip{.id = std::move(id)}; }

AudioTrack audio(std::string id, std::vector<AudioClip> clips) {
    AudioTrack track;
    track.id = std::move(id);
    track.clips = std::move(clips);
    return track;
}

std::vector<std::string> clip_ids(const std::vector<AudioClip>& clips) {
    std::vector<std::string> ids;
    for (const AudioClip& c : clips) ids.push_back(c.id);
    return ids;
}

// Turns each diagnostic into its compact JSON, so that one string comparison covers code, scope,
// owner and message, and also shows when the owner is left out.
std::vector<std::string> messages(const std::vector<ProjectMigrationDiagnostic>& found) {
    std::vector<std::string> texts;
    for (const ProjectMigrationDiagnostic& d : found) texts.push_back(json::to_compact_json(d));
    return texts;
}

// The first clip with an id keeps it and later ones get a number from 2 upwards, skipping ids in
// use. The clip "same" of track b becomes "same-3" because track a already has a "same-2", while
// the second "own" becomes "own-2". The owner reported is the track of the renamed clip, not the
// one that keeps the id.
TEST(DuplicateAudioClipIds, TheLaterClipOfAnotherTrackOrOfTheSameListGetsAFreshIdAndIsReported) {
    ProjectModel model;
    model.tracks = {audio("a", {clip("same"), clip("same-2")}), audio("b", {clip("same"), clip("own"), clip("own")})};
    const auto found = repair_duplicate_audio_clip_ids(model);
    EXPECT_EQ(clip_ids(std::get<AudioTrack>(model.tracks[0]).clips), (std::vector<std::string>{"same", "same-2"}));
    EXPECT_EQ(clip_ids(std::get<AudioTrack>(model.tracks[1]).clips), (std::vector<std::string>{"same-3", "own", "own-2"}));
    EXPECT_EQ(messages(found),
              (std::vector<std::string>{
                  R"({"code":"duplicateClipId","scope":"project","ownerId":"b","message":"audio clip 'same' of track 'b' has the id of a clip of track 'a'; it is now 'same-3'"})",
                  R"({"code":"duplicateClipId","scope":"project","ownerId":"b","message":"audio clip 'own' of track 'b' has the id of an earlier clip of the track; it is now 'own-2'"})"}));
}

// The same id in a track's own list and in that track's arrangement entries stands for one clip.
// The repair therefore has to choose one new id per track and clip and use it in all those places.
TEST(DuplicateAudioClipIds, ATrackKeepsItsClipInItsListAndArrangementsAsOneWithItsCrossfades) {
    ProjectModel model;
    model.tracks = {audio("a", {clip("x")}), audio("b", {clip("x")})};
    Arrangement first{.id = "one"};
    first.clips_by_track.push_back({.track_id = "a", .audio_clips = {clip("x")}});
    // The crossfade names its clips by id, so it must follow the rename of "x". The clip "y" is
    // unique and keeps its id.
    first.clips_by_track.push_back({.track_id = "b",
                                    .audio_clips = {clip("x"), clip("y")},
                                    .audio_crossfades = {{.left_clip_id = "x", .right_clip_id = "y"}}});
    Arrangement second{.id = "two"};
    second.clips_by_track.push_back({.track_id = "b", .audio_clips = {clip("x")}});
    model.arrangements = {first, second};

    const auto found = repair_duplicate_audio_clip_ids(model);
    // Track b lists "x" three times: in its own list and in both arrangements. A count of 3 would
    // mean that each listing had been handled as a separate clip.
    ASSERT_EQ(found.size(), 1u) << "one rename for track b's clip, wherever it is listed";
    EXPECT_EQ(clip_ids(std::get<AudioTrack>(model.tracks[0]).clips), std::vector<std::string>{"x"});
    EXPECT_EQ(clip_ids(std::get<AudioTrack>(model.tracks[1]).clips), std::vector<std::string>{"x-2"});
    EXPECT_EQ(clip_ids(model.arrangements[0].clips_by_track[0].audio_clips), std::vector<std::string>{"x"});
    EXPECT_EQ(clip_ids(model.arrangements[0].clips_by_track[1].audio_clips), (std::vector<std::string>{"x-2", "y"}));
    // If this still said "x", the crossfade would refer to a clip no longer in the entry.
    EXPECT_EQ(model.arrangements[0].clips_by_track[1].audio_crossfades[0].left_clip_id, "x-2");
    EXPECT_EQ(clip_ids(model.arrangements[1].clips_by_track[0].audio_clips), std::vector<std::string>{"x-2"});

    // The counterpart without duplicates: "x" appears in track a and in the arrangement entry of
    // the same track, which is not a clash. The copy taken before the call shows that nothing was
    // changed.
    ProjectModel sound;
    sound.tracks = {audio("a", {clip("x"), clip("y")}), audio("b", {clip("z")})};
    sound.arrangements = {Arrangement{.id = "one", .clips_by_track = {{.track_id = "a", .audio_clips = {clip("x")}}}}};
    const ProjectModel written = sound;
    EXPECT_TRUE(repair_duplicate_audio_clip_ids(sound).empty());
    EXPECT_EQ(sound, written);
}

// These clashes are reported and, unlike clip ids, not renamed by the function under test. The
// later return bus is the owner of a shared index, and a clashing track is the owner of a shared
// id. A track with an empty id has no owner to name, so that key is missing from the text.
TEST(TrackIdentityDiagnostics, SharedReturnIndicesTrackIdsOfBusesAndEmptyTrackIdsAreReported) {
    const auto bus = [](std::string id, std::uint8_t index) {
        BusTrack b;
        b.id = std::move(id);
        b.role = ReturnRole{index};
        return b;
    };
    // Each case is a change to one common model. The "sound" case changes nothing and proves that
    // the model itself gives no diagnostics, so what the others report comes from their change.
    struct Case {
        const char* name;
        std::function<void(ProjectModel&)> change;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"sound", [](ProjectModel&) {}, {}},
        {"two returns on index 1",
         [&](ProjectModel& m) { m.return_buses.push_back(bus("plate", 1)); },
         {R"({"code":"duplicateReturnIndex","scope":"project","ownerId":"plate","message":"return buses 'hall' and 'plate' share return index 1; they play as one return bus"})"}},
        {"a track named as the master",
         [](ProjectModel& m) { m.tracks.push_back(audio(m.master_bus.id, {})); },
         {R"({"code":"duplicateRoutingId","scope":"project","ownerId":"master","message":"track 'master' has the id of a bus; the mixer cannot tell them apart"})"}},
        {"a track named as a folder and one as a return",
         [](ProjectModel& m) {
             // One track clashes with a folder bus and the other with a return bus, which shows
             // that both lists are searched. The reports come in track order.
             m.tracks.push_back(audio("drums", {}));
             m.tracks.push_back(audio("hall", {}));
         },
         {R"({"code":"duplicateRoutingId","scope":"project","ownerId":"drums","message":"track 'drums' has the id of a bus; the mixer cannot tell them apart"})",
          R"({"code":"duplicateRoutingId","scope":"project","ownerId":"hall","message":"track 'hall' has the id of a bus; the mixer cannot tell them apart"})"}},
        {"a track without an id",
         [](ProjectModel& m) { m.tracks.push_back(audio("", {})); },
         {R"({"code":"emptyTrackId","scope":"project","message":"a track has an empty id; nothing can address its mixer strip"})"}},
    };
    for (const Case& c : cases) {
        // Built anew for each case so that tracks or buses added by one do not reach the next.
        ProjectModel model;
        // Differs from the usual "__master__", so the clash is found only if ids are compared with
        // the model's own master bus and not with a fixed name.
        model.master_bus.id = "master";
        model.tracks = {audio("a", {})};
        model.folder_buses = {FolderBusTrack{.id = "drums"}};
        model.return_buses = {bus("hall", 1), bus("room", 2)};
        c.change(model);
        EXPECT_EQ(messages(track_identity_diagnostics(model)), c.expected) << c.name;
    }
}

} // namespace
} // namespace korvanel::project
