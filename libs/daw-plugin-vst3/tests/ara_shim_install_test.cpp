// Installing the bridge model into a session of the fake ARA plug-in: the
// model checks, the controllers that cannot build a graph, the one edit
// cycle of the five graph objects with their property records, and a refusal
// or throw at each step undone in reverse inside the same cycle.

#include "ara_bridge_document.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace daw::plugin_vst3::testing;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// The order carries meaning: the sequence needs the context, the modification needs the source,
// and the region needs the modification, context and sequence. The rollback test also indexes into
// this list, with object n (counted from 1) at position 1 + n, so a call added before the creates
// shifts its expectations.
const std::vector<std::string> kInstallCalls = {
    "beginEditing",      "updateDocumentProperties", "createMusicalContext", "createRegionSequence",
    "createAudioSource", "createAudioModification",  "createPlaybackRegion", "endEditing"};

TEST(AraShimInstall, BuildsTheFiveObjectsInOneEditCycle) {
    AraCompanion ara("Ara");
    PlaybackRecorder recorder;
    auto opened = open_probe(ara.component(), recorder);
    // The model is installed between probing and binding, so the session has to be ready to bind
    // but not yet bound.
    ASSERT_EQ(opened.report.status, DAW_PLUGIN_VST3_ARA_STATUS_READY_TO_BIND);
    BridgeModelRecord model;
    ara.reset();
    ASSERT_EQ(daw_plugin_vst3_ara_install_bridge_model(opened.session.get(), &model.model), 0);

    EXPECT_THAT(ara.call_names(), ElementsAreArray(kInstallCalls));
    // The full lines check the property records field by field. The region's length of 0.1 seconds
    // is the whole source, 4800 samples at 48000 per second, and "known" marks a reference that
    // the fake recognises as an object it was given earlier.
    EXPECT_THAT(
        ara.calls(),
        ElementsAre("beginEditing", "updateDocumentProperties size=16 name=Bridge Document",
                    "createMusicalContext size=28 name=Song order=0 color=none tempo=3 bars=2",
                    "createRegionSequence size=36 name=Lane order=0 context=known color=none",
                    "createAudioSource size=60 name=Clip Audio id=clip-source-1 samples=4800 rate=48000 channels=2 "
                    "wide=0 arrangement=0/none",
                    "createAudioModification size=24 source=known name=Clip Edit id=clip-modification-1",
                    "createPlaybackRegion size=76 modification=known flags=0 modification_time=0+0.1 "
                    "playback_time=1.5+0.1 context=known sequence=known name=Clip Region color=none",
                    "endEditing"));

    // The fake read the musical context back while it created it.
    const auto tempo = ara.tempo_read();
    // The sizes are asserted before the loop because it indexes the model by the fake's count; a
    // longer list would run past the model's entries.
    ASSERT_EQ(tempo.size(), model.context.tempo.size());
    for (std::size_t i = 0; i < tempo.size(); ++i) {
        EXPECT_EQ(tempo[i].time_seconds, model.context.tempo[i].time_position);
        EXPECT_EQ(tempo[i].quarters, model.context.tempo[i].quarter_position);
    }
    const auto bars = ara.bars_read();
    ASSERT_EQ(bars.size(), model.context.bars.size());
    for (std::size_t i = 0; i < bars.size(); ++i) {
        EXPECT_EQ(bars[i].numerator, model.context.bars[i].numerator);
        EXPECT_EQ(bars[i].denominator, model.context.bars[i].denominator);
        EXPECT_EQ(bars[i].quarters, model.context.bars[i].position);
    }

    ara.reset();
    // A session holds one graph. The second install is refused with -3 before any edit cycle
    // opens, so the first graph stays untouched.
    EXPECT_EQ(daw_plugin_vst3_ara_install_bridge_model(opened.session.get(), &model.model), -3);
    EXPECT_THAT(ara.calls(), ElementsAre());
}

TEST(AraShimInstall, RefusesEveryInvalidModelFieldBeforeThePlugInSeesIt) {
    AraCompanion ara("Ara");
    PlaybackRecorder recorder;
    // One session is enough for the whole table because a refused model leaves nothing installed.
    // A model wrongly accepted would give 0 and fail its own row.
    auto opened = open_probe(ara.component(), recorder);
    ASSERT_EQ(opened.report.status, DAW_PLUGIN_VST3_ARA_STATUS_READY_TO_BIND);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The model stores a pointer to its musical context, so this object lives in the test body and
    // is captured by reference, outlasting the install call that reads it.
    const DawPluginVst3AraMusicalContextContent one_tempo_entry{48, 0, 2, 1, 0, nullptr, 1, 0, nullptr};

    struct Case {
        const char* what;
        std::function<void(BridgeModelRecord&)> edit;
    };
    // Several rows sit just past an edge. 4801 samples at 48000 is one sample more than the source
    // holds, and a sample count of 0 fails because the duration is still 0.1 seconds. NaN has rows
    // of its own since it makes ordinary range comparisons false and could slip through a check
    // written as "reject if below zero".
    const Case cases[] = {
        {"struct size 127", [](auto& r) { r.model.struct_size = 127; }},
        {"no document name", [](auto& r) { r.model.document_name = nullptr; }},
        {"empty document name", [](auto& r) { r.model.document_name = ""; }},
        {"no musical context name", [](auto& r) { r.model.musical_context_name = nullptr; }},
        {"no region sequence name", [](auto& r) { r.model.region_sequence_name = nullptr; }},
        {"no audio source name", [](auto& r) { r.model.audio_source_name = nullptr; }},
        {"no audio source id", [](auto& r) { r.model.audio_source_persistent_id = nullptr; }},
        {"empty audio source id", [](auto& r) { r.model.audio_source_persistent_id = ""; }},
        {"no audio modification name", [](auto& r) { r.model.audio_modification_name = nullptr; }},
        {"no audio modification id", [](auto& r) { r.model.audio_modification_persistent_id = nullptr; }},
        {"empty audio modification id", [](auto& r) { r.model.audio_modification_persistent_id = ""; }},
        {"no playback region name", [](auto& r) { r.model.playback_region_name = nullptr; }},
        {"rate 0", [](auto& r) { r.model.sample_rate = 0.0; }},
        {"negative rate", [](auto& r) { r.model.sample_rate = -48000.0; }},
        {"rate NaN", [=](auto& r) { r.model.sample_rate = nan; }},
        {"rate infinite", [=](auto& r) { r.model.sample_rate = inf; }},
        {"start NaN", [=](auto& r) { r.model.start_in_playback_seconds = nan; }},
        {"start -infinite", [=](auto& r) { r.model.start_in_playback_seconds = -inf; }},
        {"duration NaN", [=](auto& r) { r.model.duration_seconds = nan; }},
        {"negative duration", [](auto& r) { r.model.duration_seconds = -1e-9; }},
        {"duration over the source", [](auto& r) { r.model.duration_seconds = 4801.0 / 48000.0; }},
        {"duration over an empty source", [](auto& r) { r.model.sample_count = 0; }},
        {"negative sample count", [](auto& r) { r.model.sample_count = -1; }},
        {"no channel", [](auto& r) { r.model.channel_count = 0; }},
        {"no channel list", [](auto& r) { r.model.channels = nullptr; }},
        {"a null channel", [](auto& r) { r.channels[1] = nullptr; }},
        {"no musical context", [](auto& r) { r.model.musical_context = nullptr; }},
        {"a musical context of one tempo entry", [&](auto& r) { r.model.musical_context = &one_tempo_entry; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built afresh for each row, because the edits change the record in place and an earlier
        // fault would otherwise hide whether the next one is caught.
        BridgeModelRecord record;
        c.edit(record);
        ara.reset();
        EXPECT_EQ(daw_plugin_vst3_ara_install_bridge_model(opened.session.get(), &record.model), -1);
        EXPECT_THAT(ara.calls(), ElementsAre());
    }
    BridgeModelRecord record;
    EXPECT_EQ(daw_plugin_vst3_ara_install_bridge_model(nullptr, &record.model), -1);
    EXPECT_EQ(daw_plugin_vst3_ara_install_bridge_model(opened.session.get(), nullptr), -1);
}

TEST(AraShimInstall, AcceptsTheEdgesOfAValidModel) {
    struct Case {
        const char* what;
        std::function<void(BridgeModelRecord&)> edit;
    };
    // These rows are the accepted neighbours of the refusals above. Minus zero compares equal to
    // zero, so it is not a negative duration. A region may start before time zero. Display names
    // other than the document's may be empty, though not null, while persistent IDs may not.
    const Case cases[] = {
        {"the whole source", [](auto&) {}},
        {"minus zero seconds", [](auto& r) { r.model.duration_seconds = -0.0; }},
        {"a negative start", [](auto& r) { r.model.start_in_playback_seconds = -1.5; }},
        {"empty names", [](auto& r) { r.model.musical_context_name = r.model.playback_region_name = ""; }},
        {"an empty source without channel arrays",
         [](auto& r) {
             r.model.sample_count = 0;
             // The duration has to drop to zero together with the sample count, or it would exceed
             // the source. Null channel pointers are then allowed, since there is no sample to
             // read through them; with samples present the same null is refused.
             r.model.duration_seconds = 0.0;
             r.channels[0] = r.channels[1] = nullptr;
         }},
    };
    AraCompanion ara("Ara");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PlaybackRecorder recorder;
        // Each row needs its own session, because a successful install uses the session up and the
        // next one would answer -3.
        auto opened = open_probe(ara.component(), recorder);
        BridgeModelRecord record;
        c.edit(record);
        EXPECT_EQ(daw_plugin_vst3_ara_install_bridge_model(opened.session.get(), &record.model), 0);
    }
}

TEST(AraShimInstall, NeedsAControllerThatCanBuildAGraph) {
    struct Case {
        const char* what;
        AraScriptEdit script;
    };
    std::vector<Case> cases = {
        {"a 352-byte table", [](DtpAraScript& s) { s.controller_table_size = 352; }},
        {"no controller", [](DtpAraScript& s) { s.controller_mode = DTP_ARA_CONTROLLER_NULL; }},
    };
    // The position in this list is the bit that hides the function in the fake, so the order must
    // follow the fake's numbering; sorting the names would make the trace name the wrong function.
    // The destroy functions are required although a successful install does not call them, because
    // undoing a half-built graph depends on them.
    const char* const functions[] = {"beginEditing",
                                     "endEditing",
                                     "updateDocumentProperties",
                                     "createMusicalContext",
                                     "updateMusicalContextContent",
                                     "destroyMusicalContext",
                                     "createRegionSequence",
                                     "destroyRegionSequence",
                                     "createAudioSource",
                                     "enableAudioSourceSamplesAccess",
                                     "destroyAudioSource",
                                     "createAudioModification",
                                     "destroyAudioModification",
                                     "createPlaybackRegion",
                                     "destroyPlaybackRegion"};
    for (std::uint32_t bit = 0; bit < std::size(functions); ++bit) {
        // The bit is captured by value, since the lambda runs in the second loop, when this loop's
        // variable no longer exists.
        cases.push_back({functions[bit], [bit](DtpAraScript& s) { s.missing_functions = 1u << bit; }});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AraCompanion ara("Ara");
        // The script must be set before the session is opened, because the controller and its
        // function table are fixed then. The reset() further down clears the log but does not
        // repair the controller the session already holds.
        ara.configure(ara_script(c.script));
        PlaybackRecorder recorder;
        auto opened = open_probe(ara.component(), recorder);
        ASSERT_TRUE(opened.session);
        BridgeModelRecord record;
        ara.reset();
        EXPECT_EQ(daw_plugin_vst3_ara_install_bridge_model(opened.session.get(), &record.model), -2);
        // The functions are checked before the edit cycle opens. Otherwise a controller lacking
        // endEditing could be left in a cycle that cannot be closed.
        EXPECT_THAT(ara.calls(), ElementsAre());
    }
}

TEST(AraShimInstall, ARefusedOrThrowingObjectIsUndoneInReverseInsideTheCycle) {
    // Listed in creation order and walked backwards below. There is no entry for the playback
    // region: it is created last, so when it is the one refused it does not exist, and no later
    // step can fail and require its removal.
    const std::vector<std::string> destroys = {"destroyMusicalContext", "destroyRegionSequence", "destroyAudioSource",
                                               "destroyAudioModification"};
    for (const bool throwing : {false, true}) {
        for (std::uint32_t refused = 1; refused <= 5; ++refused) {
            SCOPED_TRACE(testing::Message() << kInstallCalls[1 + refused] << (throwing ? " throws" : " refused"));
            AraCompanion ara("Ara");
            DtpAraScript script{};
            script.refuse_object = refused;
            script.throwing = throwing ? DTP_ARA_THROW_CREATE_OBJECT : 0;
            PlaybackRecorder recorder;
            auto opened = open_probe(ara.component(), recorder);
            BridgeModelRecord model;
            ara.reset();
            // Set after opening and after reset(), so that the session starts out normally and the
            // refusal strikes during the install.
            ara.configure(script);
            ASSERT_EQ(daw_plugin_vst3_ara_install_bridge_model(opened.session.get(), &model.model), -6);

            // begin, properties, the objects made before the refused one and
            // the refused one, those made destroyed last first, end.
            std::vector<std::string> expected(kInstallCalls.begin(), kInstallCalls.begin() + 2 + refused);
            for (std::uint32_t made = refused - 1; made > 0; --made) expected.push_back(destroys[made - 1]);
            expected.push_back("endEditing");
            EXPECT_THAT(ara.call_names(), ElementsAreArray(expected));
            const auto calls = ara.calls();
            EXPECT_THAT(calls[1 + refused], HasSubstr(throwing ? " throws" : " refused"));
            // The fake marks a call made outside an edit cycle or with a reference it does not
            // know. Without these checks, a rollback that ran in the right order but passed a
            // wrong reference would still match the list of names.
            for (const auto& call : calls) {
                EXPECT_THAT(call, Not(HasSubstr("outside edit")));
                EXPECT_THAT(call, Not(HasSubstr("unknown")));
            }

            // The host stopped serving what it had installed, and a later
            // install starts afresh.
            auto& inside = *daw::plugin_vst3::ara_shim::session_of(opened.session.get());
            EXPECT_EQ(installed_revision(inside), 0u);
            EXPECT_EQ(inside.audio_source.samples.load(), nullptr);
            EXPECT_FALSE(inside.has_graph_objects());
            ara.reset();
            // The same session is used again, so this 0 shows that the failed attempt left no
            // trace that would give -3. The reset() before it also removed the refusing script.
            EXPECT_EQ(daw_plugin_vst3_ara_install_bridge_model(opened.session.get(), &model.model), 0);
            EXPECT_THAT(ara.call_names(), ElementsAreArray(kInstallCalls));
        }
    }
}

} // namespace
