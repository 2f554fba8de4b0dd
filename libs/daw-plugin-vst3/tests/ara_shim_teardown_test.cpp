// The three teardown phases and close of probe sessions that never got a
// graph: their order, their idempotence, what each asks of the plug-in, and
// the sessions that must stay allocated because a phase cannot complete.

#include "ara_fake.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace daw::plugin_vst3::testing;
using ::testing::ElementsAre;

// These helpers lend the session to the C functions and leave ownership with the OpenedProbe, so
// one test can call a phase repeatedly or out of order and look at each code.
std::int32_t phase1(const OpenedProbe& opened) {
    return daw_plugin_vst3_ara_prepare_companion_destroy(opened.session.get());
}
std::int32_t phase2(const OpenedProbe& opened) {
    return daw_plugin_vst3_ara_destroy_document_controller_before_companion(opened.session.get());
}
std::int32_t phase3(const OpenedProbe& opened) {
    return daw_plugin_vst3_ara_release_companion_entry_points(opened.session.get());
}
// Fit only for closes that are expected to be refused with 1. After a successful close the
// OpenedProbe would still hold the freed session, which is why the final close in the first test
// goes through release().
std::int32_t close_session(const OpenedProbe& opened) {
    return daw_plugin_vst3_ara_close_probe_session(opened.session.get());
}

TEST(AraShimTeardown, RunsItsPhasesInOrderAndEachOnce) {
    AraCompanion ara("Ara");
    PlaybackRecorder recorder;
    auto opened = open_probe(ara.component(), recorder);
    ASSERT_EQ(opened.report.status, DAW_PLUGIN_VST3_ARA_STATUS_READY_TO_BIND);
    DawPluginVst3AraProbeReport report;
    ASSERT_EQ(daw_plugin_vst3_ara_bind_probe_session(opened.session.get(), 7, 7, &report), 0);
    ASSERT_EQ(report.status, DAW_PLUGIN_VST3_ARA_STATUS_BOUND);
    // Clears the calls made by open and bind, so that the lists below contain teardown calls
    // alone.
    ara.reset();

    EXPECT_EQ(close_session(opened), 1);
    // -2 means that phase 1 has not run yet. The refused calls change nothing, as the empty log
    // after phase 1 shows.
    EXPECT_EQ(phase2(opened), -2);
    EXPECT_EQ(phase3(opened), -2);
    EXPECT_EQ(phase1(opened), 0);
    EXPECT_EQ(phase1(opened), 0);
    EXPECT_THAT(ara.calls(), ElementsAre());
    EXPECT_EQ(close_session(opened), 1);
    // Phase 3 now answers -3 in place of -2: phase 1 is done, but the controller still exists and
    // must go before the entry points are released.
    EXPECT_EQ(phase3(opened), -3);
    EXPECT_EQ(phase2(opened), 0);
    EXPECT_EQ(phase2(opened), 0);
    EXPECT_THAT(ara.calls(), ElementsAre("destroyDocumentController"));
    // Phase 1 can be repeated until phase 2 has completed; from then on it is refused with -7 and
    // the session does not go back a step.
    EXPECT_EQ(phase1(opened), -7);
    EXPECT_EQ(close_session(opened), 1);
    EXPECT_EQ(phase3(opened), 0);
    EXPECT_EQ(phase3(opened), 0);
    EXPECT_THAT(ara.calls(), ElementsAre("destroyDocumentController", "release IPlugInEntryPoint2",
                                         "release IPlugInEntryPoint"));
    // release() gives up ownership first, so the OpenedProbe does not close the same session
    // again. Uninitialize is logged only by this close, after both entry points have been
    // released.
    EXPECT_EQ(daw_plugin_vst3_ara_close_probe_session(opened.session.release()), 0);
    EXPECT_THAT(ara.calls(), ElementsAre("destroyDocumentController", "release IPlugInEntryPoint2",
                                         "release IPlugInEntryPoint", "uninitializeARA"));
}

TEST(AraShimTeardown, RefusesANullSession) {
    EXPECT_EQ(daw_plugin_vst3_ara_prepare_companion_destroy(nullptr), -1);
    EXPECT_EQ(daw_plugin_vst3_ara_destroy_document_controller_before_companion(nullptr), -1);
    EXPECT_EQ(daw_plugin_vst3_ara_release_companion_entry_points(nullptr), -1);
    // Closing null counts as success, as with free, while the phases treat a null session as an
    // argument error.
    EXPECT_EQ(daw_plugin_vst3_ara_close_probe_session(nullptr), 0);
}

TEST(AraShimTeardown, SessionsWithoutAControllerOnlyReleaseTheirEntryPoints) {
    struct Case {
        const char* what;
        AraScriptEdit script;
        std::int32_t status;
    };
    const Case cases[] = {
        {"generation 5 and up", [](DtpAraScript& s) { s.lowest_generation = 5; },
         DAW_PLUGIN_VST3_ARA_STATUS_UNSUPPORTED_API_GENERATION},
        {"no factory", [](DtpAraScript& s) { s.factory_flags = DTP_ARA_FACTORY_NULL; },
         DAW_PLUGIN_VST3_ARA_STATUS_INVALID_FACTORY},
        {"no controller", [](DtpAraScript& s) { s.controller_mode = DTP_ARA_CONTROLLER_NULL; },
         DAW_PLUGIN_VST3_ARA_STATUS_DOCUMENT_CONTROLLER_FAILED},
    };
    // Each row stops the open at a different point, but the caller's sequence stays the same:
    // phase 2 returns 0 without calling the plug-in, and phase 3 still has both entry points to
    // release.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AraCompanion ara("Ara");
        ara.configure(ara_script(c.script));
        PlaybackRecorder recorder;
        auto opened = open_probe(ara.component(), recorder);
        ASSERT_EQ(opened.report.status, c.status);
        ara.reset();
        EXPECT_EQ(phase1(opened), 0);
        EXPECT_EQ(phase2(opened), 0);
        EXPECT_THAT(ara.calls(), ElementsAre());
        EXPECT_EQ(phase3(opened), 0);
        EXPECT_THAT(ara.calls(), ElementsAre("release IPlugInEntryPoint2", "release IPlugInEntryPoint"));
        EXPECT_EQ(opened.session.close(), 0);
    }
}

TEST(AraShimTeardown, AControllerWhoseDestroyThrowsKeepsTheSessionFromClosing) {
    TempDir copies;
    // The session in this test never closes and so keeps its factory's runtime. A bundle copy of
    // its own stops that from changing the initialize counts of tests that use the shared one.
    AraCompanion ara(copy_bundle("Ara", copies.path(), "AraQuarantine"));
    DtpAraScript script{};
    script.throwing = DTP_ARA_THROW_DESTROY_CONTROLLER;
    ara.configure(script);
    PlaybackRecorder recorder;
    auto opened = open_probe(ara.component(), recorder);
    ASSERT_EQ(opened.report.status, DAW_PLUGIN_VST3_ARA_STATUS_READY_TO_BIND);
    EXPECT_EQ(phase1(opened), 0);
    // The first attempt reports the exception as -5. The controller's state is unknown after that,
    // so the second call returns -6 without trying again, and the log holds a single throwing
    // destroy.
    EXPECT_EQ(phase2(opened), -5);
    EXPECT_EQ(phase2(opened), -6);
    EXPECT_EQ(ara.count("destroyDocumentController throws"), 1u);
    EXPECT_EQ(phase3(opened), -3);
    // Phase 2 can no longer complete, so close keeps returning 1 and the session stays allocated.
    EXPECT_EQ(opened.session.close(), 1);
}

} // namespace
