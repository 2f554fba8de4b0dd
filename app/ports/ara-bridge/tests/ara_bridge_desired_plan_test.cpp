/*
 * Pins down which plan fields make up the session identity and how archives are copied and
 * compared. Two tests edit copies of one sample plan, a field at a time: the first expects the
 * identity to survive, the second expects it to break. The last test covers the shared byte buffer
 * behind an archive.
 */
#include "korvanel/ara_bridge/ara_bridge_desired_plan.hpp"

#include "daw/core/stable_hash.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace korvanel::ara_bridge;

// The archive must be set, because some edits reach through it to its metadata; the initial status
// is empty so that setting one counts as a change.
AraBridgeDesiredPlan sample_plan() {
    return {.binding_id = "b1",
            .instance_id = "fx-1",
            .plugin_identifier = daw::plugin_api::PluginIdentifier::vst3("/v/Ara.vst3", "ABCD"),
            .instrument_track_id = "inst",
            .bridge_audio_track_id = "bridge",
            .audio_clip_id = "clip",
            .document_name = "Song — b1",
            .archive = AraBridgeRawArchive::from_bytes({"f", "d", "n", "m", "u", "1"}, "bytes"),
            .initial_status = std::nullopt,
            .source_id = {daw::core::stable_hash_u64("fx-1")}};
}

TEST(AraBridgeDesiredPlan, NameArchiveAndStatusChangesKeepTheSessionIdentityButNotEquality) {
    const AraBridgeDesiredPlan plan = sample_plan();
    const std::vector<std::function<void(AraBridgeDesiredPlan&)>> edits = {
        [](AraBridgeDesiredPlan& p) { p.document_name = "Other — b1"; },
        [](AraBridgeDesiredPlan& p) { p.archive.reset(); },
        [](AraBridgeDesiredPlan& p) { p.archive = AraBridgeRawArchive::from_bytes(p.archive->metadata, "other"); },
        [](AraBridgeDesiredPlan& p) { p.archive->metadata.plug_in_version = "2"; },
        [](AraBridgeDesiredPlan& p) {
            p.initial_status = AraBridgeRuntimeStatus::degraded("b1", AraBridgeReasonCode::ArchiveCorrupt, "x");
        },
    };
    for (std::size_t i = 0; i < edits.size(); ++i) {
        // Each edit gets a fresh copy. Applied in sequence, the edit that resets the archive would
        // leave the next one dereferencing an empty optional.
        AraBridgeDesiredPlan changed = plan;
        edits[i](changed);
        EXPECT_TRUE(same_active_session_identity(plan, changed)) << i;
        EXPECT_NE(plan, changed) << i;
    }
}

TEST(AraBridgeDesiredPlan, EveryIdentityFieldBreaksTheSessionIdentity) {
    const AraBridgeDesiredPlan plan = sample_plan();
    // Eight edits cover seven compared fields, as the plug-in identifier is changed once by class
    // id and once by path. The class id edit changes only letter case, so the comparison must be
    // case-sensitive. The source id is edited apart from the instance id it was hashed from, which
    // shows that both are compared.
    const std::vector<std::function<void(AraBridgeDesiredPlan&)>> edits = {
        [](AraBridgeDesiredPlan& p) { p.binding_id = "b2"; },
        [](AraBridgeDesiredPlan& p) { p.instance_id = "fx-2"; },
        [](AraBridgeDesiredPlan& p) { p.source_id = {p.source_id.value + 1}; },
        [](AraBridgeDesiredPlan& p) { p.plugin_identifier.class_id = "abcd"; },
        [](AraBridgeDesiredPlan& p) { p.plugin_identifier.path = "/v/Other.vst3"; },
        [](AraBridgeDesiredPlan& p) { p.instrument_track_id = "inst-2"; },
        [](AraBridgeDesiredPlan& p) { p.bridge_audio_track_id = "bridge-2"; },
        [](AraBridgeDesiredPlan& p) { p.audio_clip_id = "clip-2"; },
    };
    for (std::size_t i = 0; i < edits.size(); ++i) {
        AraBridgeDesiredPlan changed = plan;
        edits[i](changed);
        EXPECT_FALSE(same_active_session_identity(plan, changed)) << i;
        // Swapping the arguments checks that the relation is symmetric.
        EXPECT_FALSE(same_active_session_identity(changed, plan)) << i;
    }
    EXPECT_TRUE(same_active_session_identity(plan, plan));
    // The two plans hold separately built archives, so this equality also depends on comparing
    // contents.
    EXPECT_EQ(plan, sample_plan());
}

TEST(AraBridgeRawArchive, CopiesShareTheBytesAndEqualityComparesContents) {
    std::string bytes(1024, 'x');
    // The address is taken before the move. At 1024 characters the string lives on the heap, so
    // moving it keeps the address; a short string stored inside the object would not.
    const char* const data = bytes.data();
    const AraBridgeRawArchive archive = AraBridgeRawArchive::from_bytes({"f", "d", "", "", "", ""}, std::move(bytes));
    EXPECT_EQ(archive.bytes->data(), data); // moved in, not copied
    EXPECT_EQ(archive.size(), 1024U);

    const AraBridgeRawArchive copy = archive;
    // This compares the pointers, so it passes only if both archives hold the same buffer.
    EXPECT_EQ(copy.bytes, archive.bytes);
    EXPECT_EQ(archive.bytes.use_count(), 2);

    const AraBridgeRawArchive same_contents =
        AraBridgeRawArchive::from_bytes({"f", "d", "", "", "", ""}, std::string(1024, 'x'));
    EXPECT_EQ(same_contents, archive);
    EXPECT_NE(AraBridgeRawArchive::from_bytes({"f", "d", "", "", "", "v2"}, std::string(1024, 'x')), archive);
    EXPECT_NE(AraBridgeRawArchive::from_bytes({"f", "d", "", "", "", ""}, std::string(1024, 'y')), archive);

    // A default archive must report size 0 and equal one built from an empty string.
    const AraBridgeRawArchive no_buffer{};
    EXPECT_EQ(no_buffer.size(), 0U);
    EXPECT_EQ(no_buffer, AraBridgeRawArchive::from_bytes({}, ""));
}

} // namespace
