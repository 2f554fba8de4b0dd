// The document operations of a bound session of the fake ARA plug-in after
// install: assigning the model to the roles, musical context updates, archive
// restores and stores with every outcome code, and phase 1 taking all of it
// back before the companion is destroyed.

#include "ara_bridge_document.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace daw::plugin_vst3::testing;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The read=4800 part means the fake pulled the 4800 samples of the bridge model's source while
// access was being switched on, so the host's samples must already be served when this call goes
// out.
const std::string kEnableSamples = "enableAudioSourceSamplesAccess source=known enable=1 read=4800";
const std::string kSelection = "editor view notifySelection size=48 regions=1 sequences=1 range=none";

// ------------------------------------------------------------------ assign

TEST(AraShimAssign, HandsTheModelToEachBoundRoleOnce) {
    // The roles value is a bit mask: bit 0 brings in the playback renderer, bit 1 the editor
    // renderer, bit 2 the editor view. So 6 skips the playback renderer call, and 0b100 leaves
    // just the sample access and the selection. Sample access does not depend on a role and comes
    // first in all four rows.
    struct Case {
        std::uint32_t roles;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {7, {kEnableSamples, "playback renderer addPlaybackRegion", "editor renderer addRegionSequence", kSelection}},
        {1, {kEnableSamples, "playback renderer addPlaybackRegion"}},
        {6, {kEnableSamples, "editor renderer addRegionSequence", kSelection}},
        {0b100, {kEnableSamples, kSelection}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.roles);
        AraCompanion ara("Ara");
        BridgeDocument document(ara, c.roles);
        // Constructing the document opens, installs and binds, which the fake logs too; the log is
        // cleared so that the exact comparison below sees the calls of assign() alone.
        ara.reset();
        ASSERT_EQ(document.assign(), 0);
        EXPECT_THAT(ara.calls(), ElementsAreArray(c.calls));
        ara.reset();
        // A repeated assign is refused before the plug-in hears of it. Were it let through, the
        // renderers would be handed the same region and sequence twice, while phase 1 takes them
        // back once.
        EXPECT_EQ(document.assign(), -4);
        EXPECT_THAT(ara.calls(), ElementsAre());
    }
}

TEST(AraShimAssign, TheFakeReadsTheInstalledSamples) {
    AraCompanion ara("Ara");
    BridgeDocument document(ara);
    ASSERT_EQ(document.assign(), 0);
    // Both channels are compared, so a host that swapped them or served one channel twice would
    // fail here.
    EXPECT_EQ(ara.samples_read(0), document.model.left);
    EXPECT_EQ(ara.samples_read(1), document.model.right);
}

TEST(AraShimAssign, NeedsAGraphAndABoundExtension) {
    AraCompanion ara("Ara");
    EXPECT_EQ(daw_plugin_vst3_ara_assign_bridge_model(nullptr), -1);

    PlaybackRecorder recorder;
    auto opened = open_probe(ara.component(), recorder);
    DawPluginVst3AraProbeReport report{};
    // This session is bound without a model having been installed, which separates -2 (no graph)
    // from -3 (a graph, but no bound extension) further down.
    ASSERT_EQ(daw_plugin_vst3_ara_bind_probe_session(opened.session.get(), 7, 7, &report), 0);
    EXPECT_EQ(daw_plugin_vst3_ara_assign_bridge_model(opened.session.get()), -2);

    DtpAraScript refuse{};
    refuse.bind_mode = DTP_ARA_BIND_NULL;
    ara.configure(refuse);
    // With roles 0 the constructor installs the graph but leaves the binding out, so the test can
    // make the bind itself and watch it fail. The refusing script is set after the first session's
    // bind, which has to succeed.
    BridgeDocument unbound(ara, 0);
    ASSERT_EQ(unbound.bind(7, 7), DAW_PLUGIN_VST3_ARA_STATUS_BIND_FAILED);
    ara.reset();
    EXPECT_EQ(unbound.assign(), -3);
    EXPECT_THAT(ara.calls(), ElementsAre());
}

TEST(AraShimAssign, AThrowingRoleGivesMinusFiveAndPhaseOneTakesBackWhatWasHandedOver) {
    AraCompanion ara("Ara");
    BridgeDocument document(ara);
    DtpAraScript script{};
    script.throwing = DTP_ARA_THROW_ADD_PLAYBACK_REGION;
    ara.configure(script);
    // Sample access precedes the playback region in the assign order, so at the moment of the
    // throw it is the one thing the plug-in has received.
    EXPECT_EQ(document.assign(), -5);
    EXPECT_EQ(ara.calls().back(), "playback renderer addPlaybackRegion throws");
    ara.reset();
    EXPECT_EQ(document.phase1(), 0);
    // In a full take-back the cleared selection and the two renderer removals come before this
    // call. Finding it first shows that phase 1 tracks what was really handed over and does not
    // remove a region whose add threw.
    EXPECT_EQ(ara.calls().front(), "enableAudioSourceSamplesAccess source=known enable=0 read=0");
}

// ------------------------------------------------------------------ update

TEST(AraShimUpdate, AnnouncesANewerRevisionInAnEditCycleAndTheFakeReadsItBack) {
    AraCompanion ara("Ara");
    BridgeDocument document(ara);
    ASSERT_EQ(document.assign(), 0);
    ara.reset();
    // Revisions may skip numbers: 9 is accepted straight after the installed one because the test
    // is "newer", not "next".
    const MusicalContextRevision next(9);
    ASSERT_EQ(document.update(next), 0);
    EXPECT_THAT(ara.calls(), ElementsAre("beginEditing",
                                         "updateMusicalContextContent context=known range=none flags=27 tempo=4 bars=5",
                                         "endEditing"));
    EXPECT_EQ(installed_revision(document.inside()), 9u);
    // The comparison goes through what the fake read during the announcement, so it proves that
    // the new content was in place before updateMusicalContextContent was called. Announcing first
    // and swapping afterwards would let the plug-in read the old tempo map.
    const auto tempo = ara.tempo_read();
    ASSERT_EQ(tempo.size(), next.tempo.size());
    for (std::size_t i = 0; i < tempo.size(); ++i) EXPECT_EQ(tempo[i].quarters, next.tempo[i].quarter_position);

    // Not newer: refused, and what the plug-in reads stays revision 9.
    ara.reset();
    const MusicalContextRevision same(9);
    const MusicalContextRevision older(4);
    EXPECT_EQ(document.update(same), -3);
    EXPECT_EQ(document.update(older), -3);
    EXPECT_EQ(daw_plugin_vst3_ara_update_musical_context(document.get(), nullptr), -3);
    // Revision 10 is newer than 9, so it passes the revision check and can be refused for its
    // content alone. That gives -4 instead of -3, and the installed revision stays 9 because the
    // content is checked before it replaces anything.
    MusicalContextRevision invalid(10);
    invalid.tempo[1].time_position = 0.0;
    EXPECT_EQ(document.update(invalid), -4);
    EXPECT_THAT(ara.calls(), ElementsAre());
    EXPECT_EQ(installed_revision(document.inside()), 9u);
    EXPECT_EQ(daw_plugin_vst3_ara_update_musical_context(nullptr, &next.content), -1);
}

TEST(AraShimUpdate, AThrowingAnnouncementKeepsTheNewContentAndEndsTheCycle) {
    AraCompanion ara("Ara");
    BridgeDocument document(ara);
    DtpAraScript script{};
    script.throwing = DTP_ARA_THROW_UPDATE_CONTENT;
    ara.reset();
    // The script is set after reset(), since reset() puts the fake back to its default behaviour
    // along with clearing the log.
    ara.configure(script);
    const MusicalContextRevision next(5);
    EXPECT_EQ(document.update(next), -5);
    // The fake logs this call twice, once on entry with its arguments and once as it throws, so
    // the doubled name is a single announcement. endEditing must still follow, or the plug-in
    // would be left inside an open edit cycle.
    EXPECT_THAT(ara.call_names(), ElementsAre("beginEditing", "updateMusicalContextContent",
                                              "updateMusicalContextContent", "endEditing"));
    EXPECT_EQ(ara.calls()[2], "updateMusicalContextContent throws");
    EXPECT_EQ(installed_revision(document.inside()), 5u);
    // The content is swapped in before the announcement and is not rolled back on a throw, so
    // revision 5 is already installed and sending it again counts as not newer. A caller that gets
    // -5 cannot retry with the same revision.
    EXPECT_EQ(document.update(next), -3);
}

TEST(AraShimUpdate, NeedsAnInstalledGraph) {
    AraCompanion ara("Ara");
    PlaybackRecorder recorder;
    auto opened = open_probe(ara.component(), recorder);
    const MusicalContextRevision next(2);
    // A session without a graph gives the same -1 as a null session, so the code alone does not
    // tell the two apart.
    EXPECT_EQ(daw_plugin_vst3_ara_update_musical_context(opened.session.get(), &next.content), -1);
}

// ----------------------------------------------------------------- restore

TEST(AraShimRestore, AnswersEveryRefusalWithItsCode) {
    // An edit gets both the request, which owns the strings, and the record, which points into
    // them. A changed string has to be spanned again in the record: a NUL written in place keeps
    // the length, so the data pointer is enough, while a replaced ID needs the whole span.
    struct Case {
        const char* what;
        std::function<void(RestoreRequest&, DawPluginVst3AraArchiveRestoreRequestV1&)> edit;
        std::int32_t code;
    };
    // The codes follow the kind of refusal: 1 for a malformed record, 3 for the wrong factory, 4
    // for an unknown archive ID, 5 for too many bytes. Shortening the factory ID by one byte must
    // give 3, so a matching prefix is not a match. In the last row the archive "some bytes" has 10
    // bytes against a maximum of 9.
    const Case cases[] = {
        {"struct size 63", [](auto&, auto& r) { r.struct_size = 63; }, 1},
        {"version 2", [](auto&, auto& r) { r.version = 2; }, 1},
        {"empty factory ID", [](auto&, auto& r) { r.factory_id.len = 0; }, 1},
        {"factory ID without data", [](auto&, auto& r) { r.factory_id.data = nullptr; }, 1},
        {"empty archive ID", [](auto&, auto& r) { r.archive_id.len = 0; }, 1},
        {"archive bytes without data", [](auto&, auto& r) { r.archive.data = nullptr; }, 1},
        {"NUL in the factory ID",
         [](auto& q, auto& r) {
             q.factory_id[3] = '\0';
             r.factory_id.data = RestoreRequest::span(q.factory_id).data;
         },
         1},
        {"NUL in the archive ID",
         [](auto& q, auto& r) {
             q.archive_id[0] = '\0';
             r.archive_id.data = RestoreRequest::span(q.archive_id).data;
         },
         1},
        {"a foreign factory",
         [](auto& q, auto& r) {
             q.factory_id = "other.factory";
             r.factory_id = RestoreRequest::span(q.factory_id);
         },
         3},
        {"a factory ID one byte short", [](auto&, auto& r) { --r.factory_id.len; }, 3},
        {"an unknown archive ID",
         [](auto& q, auto& r) {
             q.archive_id = "dtp.ara.archive.v9";
             r.archive_id = RestoreRequest::span(q.archive_id);
         },
         4},
        {"one byte over the maximum", [](auto& q, auto& r) { r.max_archive_bytes = q.archive.size() - 1; }, 5},
    };
    AraCompanion ara("Ara");
    // One document serves the whole table. A refused request must therefore leave the session able
    // to judge the next one; if it closed the restore window, the following rows would answer 6.
    BridgeDocument document(ara);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RestoreRequest request{.archive = "some bytes"};
        auto record = request.record();
        c.edit(request, record);
        ara.reset();
        EXPECT_EQ(daw_plugin_vst3_ara_restore_archive_v1(document.get(), &record), c.code);
        // The edit cycle is opened before the request is judged, so a refused record still costs
        // an empty begin and end pair. No restoreObjectsFromArchive between them shows that the
        // plug-in never got the bytes.
        EXPECT_THAT(ara.calls(), ElementsAre("beginEditing", "endEditing"));
    }
    EXPECT_EQ(daw_plugin_vst3_ara_restore_archive_v1(document.get(), nullptr), 1);
    const auto record = RestoreRequest{}.record();
    EXPECT_EQ(daw_plugin_vst3_ara_restore_archive_v1(nullptr, &record), 6);
}

TEST(AraShimRestore, RestoresInChunksUnderTheDocumentOrACompatibleId) {
    AraCompanion ara("Ara");
    DtpAraScript script{};
    // Chunks of 4 split the 10 bytes into 4 + 4 + 2, the three chunks expected in the log, so the
    // host's reader is asked at offsets other than zero and for a short last piece.
    script.archive_chunk_bytes = 4;
    ara.configure(script);
    BridgeDocument document(ara);
    for (const char* id : {DTP_ARA_DOCUMENT_ARCHIVE_ID, DTP_ARA_COMPATIBLE_ID_1}) {
        SCOPED_TRACE(id);
        ara.reset();
        // Repeated in the loop because reset() drops the chunk size along with the log.
        ara.configure(script);
        EXPECT_EQ(document.restore({.archive_id = id, .archive = "ten bytes!"}), 0);
        EXPECT_THAT(ara.calls(), ElementsAre("beginEditing",
                                             "restoreObjectsFromArchive id=" + std::string(id) +
                                                 " filter=none bytes=10 chunks=3 form=foreign",
                                             "endEditing"));
    }
    // What it restored is in what it stores: head, revision 1 (one content read), bytes.
    EXPECT_EQ(document.store().bytes, fake_document(1, "ten bytes!"));
    // An empty archive restores to an empty document.
    EXPECT_EQ(document.restore({.archive = ""}), 0);
    EXPECT_EQ(document.store().bytes, fake_document(1, ""));
}

TEST(AraShimRestore, RefusesOutsideTheWindowBetweenBindAndAssign) {
    AraCompanion ara("Ara");
    BridgeDocument unbound(ara, 0);
    // Roles 0 leave this document unbound, so the restore comes too early; the one below comes too
    // late, after assign. Both give 6. Unlike a bad request inside the window, the late one does
    // not even open an edit cycle.
    EXPECT_EQ(unbound.restore({.archive = "x"}), 6);
    BridgeDocument document(ara);
    ASSERT_EQ(document.assign(), 0);
    ara.reset();
    EXPECT_EQ(document.restore({.archive = "x"}), 6);
    EXPECT_THAT(ara.calls(), ElementsAre());
}

TEST(AraShimRestore, APlugInThatFailsOrCannotRestoreIsReported) {
    struct Case {
        const char* what;
        AraScriptEdit script;
        std::int32_t code;
    };
    // Code 2 means the controller offers no restore function, either because its table ends too
    // early or because the entry is null. Code 6 means the function ran and failed. A read past
    // the end counts as failure whatever the plug-in answers, because the host's reader noticed
    // it.
    const Case cases[] = {
        {"a 368-byte table", [](DtpAraScript& s) { s.controller_table_size = 368; }, 2},
        {"no restore function", [](DtpAraScript& s) { s.missing_functions = 1u << DTP_ARA_FN_RESTORE_OBJECTS; }, 2},
        {"the plug-in says no", [](DtpAraScript& s) { s.document_flags = DTP_ARA_RESTORE_FAILS; }, 6},
        {"a read past the end, though the plug-in says yes",
         [](DtpAraScript& s) { s.document_flags = DTP_ARA_RESTORE_READS_PAST_END; }, 6},
        {"the plug-in throws", [](DtpAraScript& s) { s.throwing = DTP_ARA_THROW_RESTORE; }, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AraCompanion ara("Ara");
        ara.configure(ara_script(c.script));
        BridgeDocument document(ara);
        EXPECT_EQ(document.restore({.archive = "bytes"}), c.code);
        EXPECT_EQ(ara.calls().back(), "endEditing");
        // The reader exists for the duration of one restore. It must be withdrawn on the throwing
        // path as well, or a later read would reach an archive whose restore has ended.
        EXPECT_EQ(document.inside().active_reader.load(), nullptr);
    }
}

// ------------------------------------------------------------------- store

TEST(AraShimStore, CollectsTheChunksThePlugInWritesOutOfOrder) {
    AraCompanion ara("Ara");
    DtpAraScript script{};
    script.archive_chunk_bytes = 3;
    ara.configure(script);
    BridgeDocument document(ara);
    // The order is fixed by the session: restore belongs before assign, and the update follows on
    // the assigned graph. The restored state carries 41 content reads, and the update makes the
    // fake read once more, hence the 42 expected below.
    ASSERT_EQ(document.restore({.archive = fake_document(41, "restored payload bytes")}), 0);
    ASSERT_EQ(document.assign(), 0);
    const MusicalContextRevision next(2);
    ASSERT_EQ(document.update(next), 0);
    ara.reset();
    ara.configure(script);
    const auto stored = document.store();
    ASSERT_EQ(stored.code, 7);
    EXPECT_EQ(stored.bytes, fake_document(42, "restored payload bytes"));
    // The stored document is 15 bytes of head and count plus the 22 byte payload, 37 in all; in
    // chunks of 3 that is twelve full ones and a last one of a single byte, 13 chunks.
    EXPECT_THAT(ara.calls(), ElementsAre("storeObjectsToArchive filter=none bytes=37 chunks=13"));
    EXPECT_EQ(document.inside().active_writer.load(), nullptr);
}

TEST(AraShimStore, TheLimitWinsOverWhatThePlugInAnswers) {
    struct Case {
        const char* what;
        AraScriptEdit script;
        std::uint64_t max;
        std::int32_t code;
        std::size_t bytes;
    };
    const auto claims = [](DtpAraScript& s) { s.document_flags = DTP_ARA_STORE_CLAIMS_SUCCESS; };
    // Without a restore the fake stores 15 bytes, so a limit of 15 passes and 14 gives 5. With 100
    // bytes of padding the total is 115, which fails at 114 and fits at 115. Going over the limit
    // outranks both a claimed success and a throw, while a throw within the limit gives 8. Writing
    // nothing is a success with an empty archive.
    const Case cases[] = {
        {"exactly the limit", {}, 15, 7, 15},
        {"one byte over", {}, 14, 5, 0},
        {"one byte over, claiming success", claims, 14, 5, 0},
        {"padding past the limit, claiming success",
         [](DtpAraScript& s) {
             s.document_flags = DTP_ARA_STORE_CLAIMS_SUCCESS;
             s.store_padding_bytes = 100;
         },
         114, 5, 0},
        {"padding within the limit", [](DtpAraScript& s) { s.store_padding_bytes = 100; }, 115, 7, 115},
        {"the plug-in says no", [](DtpAraScript& s) { s.document_flags = DTP_ARA_STORE_FAILS; }, 1000, 8, 0},
        {"the plug-in throws", [](DtpAraScript& s) { s.throwing = DTP_ARA_THROW_STORE; }, 1000, 8, 0},
        {"the plug-in throws past the limit", [](DtpAraScript& s) { s.throwing = DTP_ARA_THROW_STORE; }, 10, 5, 0},
        {"nothing written", [](DtpAraScript& s) { s.document_flags = DTP_ARA_STORE_WRITES_NOTHING; }, 1000, 7, 0},
        {"a 376-byte table", [](DtpAraScript& s) { s.controller_table_size = 376; }, 1000, 2, 0},
        {"no store function", [](DtpAraScript& s) { s.missing_functions = 1u << DTP_ARA_FN_STORE_OBJECTS; }, 1000, 2,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AraCompanion ara("Ara");
        ara.configure(ara_script(c.script));
        BridgeDocument document(ara);
        const auto stored = document.store(c.max);
        EXPECT_EQ(stored.code, c.code);
        // A failed store hands out no bytes, even when the plug-in had written part of its archive
        // before it failed or hit the limit.
        EXPECT_EQ(stored.bytes.size(), c.bytes);
        EXPECT_EQ(document.inside().active_writer.load(), nullptr);
    }
}

TEST(AraShimStore, NeedsASessionAGraphAndAnOutPointer) {
    AraCompanion ara("Ara");
    PlaybackRecorder recorder;
    auto opened = open_probe(ara.component(), recorder);
    DawPluginVst3AraArchiveResultV1* result = nullptr;
    EXPECT_EQ(daw_plugin_vst3_ara_store_archive_v1(nullptr, 100, &result), 8);
    EXPECT_EQ(daw_plugin_vst3_ara_store_archive_v1(opened.session.get(), 100, nullptr), 8);
    EXPECT_EQ(store_bytes(opened.session.get(), 100).code, 8);
    DawPluginVst3AraByteSpanV1 span{};
    EXPECT_EQ(daw_plugin_vst3_ara_archive_result_view_v1(nullptr, &span), -1);
    // Destroying a null result succeeds and does nothing, as with free(), so cleanup code need not
    // test whether a store produced one; viewing a null result is an error.
    EXPECT_EQ(daw_plugin_vst3_ara_destroy_archive_result_v1(nullptr), 0);
}

// ---------------------------------------------------------------- booleans

// An ARA boolean is a 32-bit integer and any non-zero value is true: a true
// whose low byte is zero, answered by restore and store or passed with a
// playback request, must not read as false.
TEST(AraShimBooleans, EveryNonZeroWordIsTrueWhicheverItsLowByte) {
    // 2 catches a comparison with 1, the three powers from 0x100 up catch a cast to a single byte,
    // and the minimum, with just its sign bit set, catches a test for greater than zero.
    const std::int32_t truths[] = {1, 2, 0x100, 0x10000, 0x1000000, std::numeric_limits<std::int32_t>::min()};
    for (const std::int32_t truth : truths) {
        SCOPED_TRACE(truth);
        AraCompanion ara("Ara");
        DtpAraScript script{};
        script.true_value = truth;
        // The request carries its boolean as a double, which holds any 32-bit integer exactly. The
        // recorder must see 1.0 whatever word was sent, so the host turns it into a plain true
        // before passing it on.
        script.playback_requests[script.playback_request_count++] = {4, static_cast<double>(truth), 0.0};
        ara.configure(script);
        BridgeDocument document(ara);
        EXPECT_EQ(document.restore({.archive = fake_document(3, "song")}), 0);
        ASSERT_EQ(document.assign(), 0);
        const auto stored = document.store();
        EXPECT_EQ(stored.code, 7);
        EXPECT_EQ(stored.bytes, fake_document(3, "song"));
        EXPECT_THAT(document.recorder.wait_for(1),
                    ElementsAre(PlaybackRecorder::Request{DAW_PLUGIN_VST3_ARA_REQUEST_ENABLE_CYCLE, 1.0, 0.0}));
    }
}

// ----------------------------------------------------------------- phase 1

TEST(AraShimPhaseOne, TakesBackTheRolesThenDestroysTheGraphInReverse) {
    AraCompanion ara("Ara");
    BridgeDocument document(ara);
    ASSERT_EQ(document.assign(), 0);
    ara.reset();
    ASSERT_EQ(document.phase1(), 0);
    // The take-back mirrors assign: an empty selection first, then the editor renderer, the
    // playback renderer and the sample access. The objects then go in reverse order of creation,
    // so the region disappears before the modification, sequence and context it refers to.
    EXPECT_THAT(ara.calls(),
                ElementsAre("editor view notifySelection size=48 regions=0 sequences=0 range=none",
                            "editor renderer removeRegionSequence", "playback renderer removePlaybackRegion",
                            "enableAudioSourceSamplesAccess source=known enable=0 read=0", "beginEditing",
                            "destroyPlaybackRegion", "destroyAudioModification", "destroyAudioSource",
                            "destroyRegionSequence", "destroyMusicalContext", "endEditing"));
    auto& inside = document.inside();
    EXPECT_EQ(installed_revision(inside), 0u);
    // The host's own side is withdrawn too: revision 0 and a null sample pointer mean there is
    // nothing left for a late read to find.
    EXPECT_EQ(inside.audio_source.samples.load(), nullptr);

    // Done: a second phase 1 asks nothing; nothing else is accepted.
    ara.reset();
    // Repeating phase 1 is a success without calls, so a teardown path may run it again. The other
    // operations answer as they do for a session without a graph: -1 for update, 8 for store, -2
    // for assign.
    EXPECT_EQ(document.phase1(), 0);
    const MusicalContextRevision next(2);
    EXPECT_EQ(document.update(next), -1);
    EXPECT_EQ(document.store().code, 8);
    EXPECT_EQ(document.assign(), -2);
    EXPECT_THAT(ara.calls(), ElementsAre());
    EXPECT_EQ(document.opened.session.close(), 0);
}

TEST(AraShimPhaseOne, AnUnassignedGraphIsOnlyDestroyed) {
    AraCompanion ara("Ara");
    BridgeDocument document(ara, 0);
    ara.reset();
    ASSERT_EQ(document.phase1(), 0);
    // No enable=0 call appears because sample access is switched on by assign, which did not run;
    // phase 1 undoes what happened, not a fixed list.
    EXPECT_THAT(ara.calls(),
                ElementsAre("beginEditing", "destroyPlaybackRegion", "destroyAudioModification", "destroyAudioSource",
                            "destroyRegionSequence", "destroyMusicalContext", "endEditing"));
}

TEST(AraShimPhaseOne, AThrowingDestroyGivesMinusFiveAndLeavesThePhaseUndone) {
    AraCompanion ara("Ara");
    BridgeDocument document(ara);
    ASSERT_EQ(document.assign(), 0);
    DtpAraScript script{};
    script.throwing = DTP_ARA_THROW_DESTROY_OBJECT;
    // There is no reset() before this, so the log still begins with the install and assign calls.
    // That is why the checks below look for one entry and for the last one rather than comparing
    // the whole log.
    ara.configure(script);
    EXPECT_EQ(document.phase1(), -5);
    EXPECT_THAT(ara.calls(), testing::Contains("destroyPlaybackRegion throws"));
    EXPECT_EQ(ara.calls().back(), "endEditing");
    // The controller may not be destroyed while phase 1 is incomplete. The failed destroy keeps
    // the phase open, so this next teardown step is refused with -2.
    EXPECT_EQ(daw_plugin_vst3_ara_destroy_document_controller_before_companion(document.get()), -2);
}

} // namespace
