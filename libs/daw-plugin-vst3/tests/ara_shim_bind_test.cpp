// Binding a probe session to the companion's plug-in extension: role checks,
// the entry point each bundle binds through, the extension's role tables and
// a single attempt whatever its outcome.

#include "ara_fake.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace daw::plugin_vst3::testing;
using ::testing::ElementsAre;

// Wraps the bind call for the tests. A return of 0 only means that the arguments were usable; a
// refusal or a failed bind shows up in report.status. The report is filled with 0xAB first, so a
// field that the call leaves unwritten holds junk and cannot pass for a zero.
DawPluginVst3AraProbeReport bind(const OpenedProbe& opened, std::uint32_t known, std::uint32_t assigned) {
    DawPluginVst3AraProbeReport report;
    std::memset(&report, 0xAB, sizeof report);
    EXPECT_EQ(daw_plugin_vst3_ara_bind_probe_session(opened.session.get(), known, assigned, &report), 0);
    return report;
}

// Picks the entries that start with "bind" out of the companion's call log, in order. Both entry
// points share that prefix, so one filter catches either, and calls made while opening the probe
// don't disturb the comparison.
std::vector<std::string> bind_calls(const AraCompanion& ara) {
    std::vector<std::string> calls;
    for (auto& call : ara.calls()) {
        if (call.starts_with("bind")) calls.push_back(call);
    }
    return calls;
}

// One session serves all four refused cases and then the valid bind, so the last step also shows
// that the refusals left the session usable.
TEST(AraShimBind, RefusesInvalidRoleSetsWithoutCallingThePlugIn) {
    struct Case {
        std::uint32_t known, assigned;
    };
    AraCompanion ara("Ara");
    PlaybackRecorder recorder;
    auto opened = open_probe(ara.component(), recorder);
    // Roles are bits: 1 playback renderer, 2 editor renderer, 4 editor view. A set is refused if
    // known has a bit beyond 7 (8 and 0xFFFFFFFF) or if assigned has a bit that known lacks: 5 is
    // 1 | 4, so assigning 2 falls outside it.
    for (const auto& c : {Case{8, 0}, Case{1, 2}, Case{5, 2}, Case{0xFFFFFFFFu, 1}}) {
        SCOPED_TRACE(testing::Message() << "known " << c.known << " assigned " << c.assigned);
        const auto report = bind(opened, c.known, c.assigned);
        EXPECT_EQ(report.status, DAW_PLUGIN_VST3_ARA_STATUS_INVALID_ROLES);
        EXPECT_EQ(report.known_roles, c.known);
        EXPECT_EQ(report.assigned_roles, c.assigned);
        EXPECT_EQ(report.bind_attempts, 0u);
        // The open's findings stay in the report.
        EXPECT_STREQ(report.factory_id, DTP_ARA_FACTORY_ID);
        EXPECT_EQ(report.api_generation, 4);
    }
    EXPECT_THAT(bind_calls(ara), ElementsAre());

    // Invalid roles do not use up the one attempt.
    const auto bound = bind(opened, 7, 7);
    EXPECT_EQ(bound.status, DAW_PLUGIN_VST3_ARA_STATUS_BOUND);
    EXPECT_EQ(bound.flags, 1u | 2u | 4u | 8u | 16u);
    EXPECT_EQ(bound.bind_attempts, 1u);
}

TEST(AraShimBind, BindsThroughTheEntryPointTheBundleOffers) {
    struct Case {
        const char* bundle;
        std::uint32_t known, assigned;
        // Expected low two bits of the open report's flags. "Ara" sets both and is bound with
        // roles; "AraEntry1" sets only bit 1 and is bound through the call that takes no roles.
        std::uint32_t entry_flags;
        const char* call;
    };
    const Case cases[] = {
        {"Ara", 7, 7, 1u | 2u, "bindToDocumentControllerWithRoles known=7 assigned=7"},
        {"Ara", 7, 1, 1u | 2u, "bindToDocumentControllerWithRoles known=7 assigned=1"},
        {"AraEntry1", 7, 7, 1u, "bindToDocumentController"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // Each case needs a fresh companion and session, because a session gets one attempt and
        // the log is compared as a whole.
        AraCompanion ara(c.bundle);
        PlaybackRecorder recorder;
        auto opened = open_probe(ara.component(), recorder);
        EXPECT_EQ(opened.report.flags & 3u, c.entry_flags);
        const auto report = bind(opened, c.known, c.assigned);
        EXPECT_EQ(report.status, DAW_PLUGIN_VST3_ARA_STATUS_BOUND);
        EXPECT_EQ(report.bind_attempts, 1u);
        EXPECT_THAT(bind_calls(ara), ElementsAre(c.call));

        // A second bind answers at once and asks the plug-in nothing.
        const auto again = bind(opened, c.known, c.assigned);
        EXPECT_EQ(again.status, DAW_PLUGIN_VST3_ARA_STATUS_ALREADY_BOUND);
        EXPECT_EQ(again.bind_attempts, 1u);
        EXPECT_THAT(bind_calls(ara), ElementsAre(c.call));
    }
}

// Each script edit breaks one thing in the extension. What counts is whether an assigned role is
// affected: with the editor view missing, assigning 3 (1 | 2) still binds. The 16-byte extension
// fails even with no role assigned, so the size has a minimum of its own. A size of 56 covers both
// renderers but not the editor view, so 3 binds and 7 fails.
TEST(AraShimBind, FailsWhenTheExtensionLacksWhatAnAssignedRoleNeeds) {
    struct Case {
        const char* what;
        const char* bundle;
        AraScriptEdit script;
        std::uint32_t assigned;
        std::int32_t status;
    };
    const Case cases[] = {
        {"no extension", "Ara", [](DtpAraScript& s) { s.bind_mode = DTP_ARA_BIND_NULL; }, 7,
         DAW_PLUGIN_VST3_ARA_STATUS_BIND_FAILED},
        {"extension of 16 bytes", "Ara", [](DtpAraScript& s) { s.bind_mode = DTP_ARA_BIND_SHORT_INSTANCE; }, 0,
         DAW_PLUGIN_VST3_ARA_STATUS_BIND_FAILED},
        {"no playback renderer", "Ara", [](DtpAraScript& s) { s.missing_roles = 1; }, 1,
         DAW_PLUGIN_VST3_ARA_STATUS_BIND_FAILED},
        {"no editor renderer", "Ara", [](DtpAraScript& s) { s.missing_roles = 2; }, 3,
         DAW_PLUGIN_VST3_ARA_STATUS_BIND_FAILED},
        {"no editor view, not assigned", "Ara", [](DtpAraScript& s) { s.missing_roles = 4; }, 3,
         DAW_PLUGIN_VST3_ARA_STATUS_BOUND},
        {"extension ends before the editor view", "Ara", [](DtpAraScript& s) { s.extension_struct_size = 56; }, 7,
         DAW_PLUGIN_VST3_ARA_STATUS_BIND_FAILED},
        {"extension ends after the editor renderer", "Ara", [](DtpAraScript& s) { s.extension_struct_size = 56; },
         3, DAW_PLUGIN_VST3_ARA_STATUS_BOUND},
        {"extension ends before the playback renderer", "Ara",
         [](DtpAraScript& s) { s.extension_struct_size = 39; }, 1, DAW_PLUGIN_VST3_ARA_STATUS_BIND_FAILED},
        {"bind with roles throws", "Ara", [](DtpAraScript& s) { s.throwing = DTP_ARA_THROW_BIND; }, 7,
         DAW_PLUGIN_VST3_ARA_STATUS_BIND_FAILED},
        {"bind throws", "AraEntry1", [](DtpAraScript& s) { s.throwing = DTP_ARA_THROW_BIND; }, 7,
         DAW_PLUGIN_VST3_ARA_STATUS_BIND_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AraCompanion ara(c.bundle);
        ara.configure(ara_script(c.script));
        PlaybackRecorder recorder;
        auto opened = open_probe(ara.component(), recorder);
        // Known stays at 7 so that every assigned set is valid and the outcome depends on the
        // extension alone.
        const auto report = bind(opened, 7, c.assigned);
        EXPECT_EQ(report.status, c.status);
        EXPECT_EQ(report.bind_attempts, 1u);
        // The bound flag has to agree with the status in both directions.
        EXPECT_EQ((report.flags & DAW_PLUGIN_VST3_ARA_FLAG_BOUND) != 0, c.status == DAW_PLUGIN_VST3_ARA_STATUS_BOUND);
        // One attempt, whatever came of it.
        EXPECT_EQ(bind(opened, 7, c.assigned).status, DAW_PLUGIN_VST3_ARA_STATUS_ALREADY_BOUND);
        // Holds for the throwing cases too: the call is logged once, and the second bind adds
        // nothing.
        EXPECT_EQ(bind_calls(ara).size(), 1u);
    }
}

TEST(AraShimBind, ASessionWithoutADocumentControllerIsNeverBound) {
    AraCompanion ara("Ara");
    DtpAraScript script{};
    script.controller_mode = DTP_ARA_CONTROLLER_NULL;
    // The script has to be set before open_probe, since the document controller is requested
    // during the open.
    ara.configure(script);
    PlaybackRecorder recorder;
    auto opened = open_probe(ara.component(), recorder);
    ASSERT_EQ(opened.report.status, DAW_PLUGIN_VST3_ARA_STATUS_DOCUMENT_CONTROLLER_FAILED);
    // The second round must give BIND_FAILED again and not ALREADY_BOUND, because without a
    // controller no attempt is counted.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto report = bind(opened, 7, 7);
        EXPECT_EQ(report.status, DAW_PLUGIN_VST3_ARA_STATUS_BIND_FAILED);
        EXPECT_EQ(report.bind_attempts, 0u);
        EXPECT_EQ(report.flags & DAW_PLUGIN_VST3_ARA_FLAG_BOUND, 0u);
    }
    EXPECT_THAT(bind_calls(ara), ElementsAre());
}

TEST(AraShimBind, RefusesNullArguments) {
    AraCompanion ara("Ara");
    PlaybackRecorder recorder;
    auto opened = open_probe(ara.component(), recorder);
    EXPECT_EQ(daw_plugin_vst3_ara_bind_probe_session(opened.session.get(), 7, 7, nullptr), -1);
    DawPluginVst3AraProbeReport report;
    std::memset(&report, 0xAB, sizeof report);
    EXPECT_EQ(daw_plugin_vst3_ara_bind_probe_session(nullptr, 7, 7, &report), -1);
    // With a null session the report is still reset: everything zero except struct_size. The
    // memcmp covers the whole struct, so any leftover 0xAB byte fails the test, and a change to
    // the report's size means updating 484 here.
    DawPluginVst3AraProbeReport reset{};
    reset.struct_size = 484;
    EXPECT_EQ(std::memcmp(&report, &reset, sizeof report), 0);
    // Neither used up the attempt.
    EXPECT_EQ(bind(opened, 7, 7).status, DAW_PLUGIN_VST3_ARA_STATUS_BOUND);
}

} // namespace
