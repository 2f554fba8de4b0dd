// ARA sessions of the fake ARA plug-in through the real shim: opening with
// the factory's metadata (and with metadata the session cannot use, some of
// it answered by a shim double the shim itself never gives), installing,
// binding, the musical context and samples the plug-in reads back, archive
// restores and stores with their outcomes, the round trip of an archive, the
// teardown texts and the quarantine of a session dropped too early.

#include "daw/plugin_vst3/instance_quarantine.hpp"

#include "ara_bridge_document.hpp"
#include "ara_session_parts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace daw::plugin_vst3::testing;
using daw::plugin_vst3::ara_vst3_shim_functions;
using daw::plugin_vst3::AraArchive;
using daw::plugin_vst3::AraArchiveMetadata;
using daw::plugin_vst3::AraArchiveRestoreOutcome;
using daw::plugin_vst3::AraArchiveStoreOutcome;
using daw::plugin_vst3::AraBoundSession;
using daw::plugin_vst3::AraBridgeDocumentSpec;
using daw::plugin_vst3::AraShimFunctions;
using daw::plugin_vst3::AraUnboundSession;
using daw::plugin_vst3::AraVst3ProbeStatus;
using daw::plugin_vst3::CompiledMusicalContext;
using daw::plugin_vst3::PlaybackMailbox;
using daw::plugin_vst3::quarantined_count;
using daw::transport::ProcessTimeline;
using daw::transport::TempoCurve;
using daw::transport::TempoMap;
using daw::transport::TempoPoint;
using daw::transport::TimeSignatureMap;
using daw::transport::TimeSignaturePoint;
namespace ara_open = daw::plugin_vst3::ara_open;
namespace ara_restore = daw::plugin_vst3::ara_restore;
namespace ara_store = daw::plugin_vst3::ara_store;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// 64 MiB is the most a session passes to the shim for an archive, whatever its caller allows. The
// 100 MiB below is a caller's maximum above that, used to see the cut.
constexpr std::uint64_t k64MiB = 67'108'864;
constexpr std::uint64_t k100MiB = 104'857'600;

// The edit works on a copy of the real function table, so a test replaces single functions while
// the others still reach the real shim, and no other test is affected.
AraShimFunctions shim_with(const std::function<void(AraShimFunctions&)>& edit) {
    AraShimFunctions shim = ara_vst3_shim_functions();
    edit(shim);
    return shim;
}

// The values are given by position, so their order has to match the fields of AraArchiveMetadata:
// factory, document archive, plug-in name, manufacturer, URL, version.
AraArchiveMetadata fake_metadata() {
    return {DTP_ARA_FACTORY_ID,        DTP_ARA_DOCUMENT_ARCHIVE_ID, DTP_ARA_PLUG_IN_NAME,
            DTP_ARA_MANUFACTURER_NAME, DTP_ARA_INFORMATION_URL,     DTP_ARA_VERSION};
}

AraArchive archive_of(AraArchiveMetadata metadata, std::string bytes) {
    auto archive = AraArchive::create(std::move(metadata), std::make_shared<const std::string>(std::move(bytes)));
    EXPECT_TRUE(archive.has_value());
    return std::move(*archive);
}

// ------------------------------------------- answers the shim itself never gives

DawPluginVst3AraByteSpanV1 static_span(const std::string& text) {
    // The span only points at the text and does not keep it alive. The doubles below pass static
    // strings, because the session reads the bytes after the double has returned.
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::int32_t metadata_with_long_name(DawPluginVst3AraProbeSession* session,
                                     DawPluginVst3AraFactoryArchiveMetadataV1* metadata) noexcept {
    static const std::string name(65'536, 'n');
    // The real call comes first so that the rest of the metadata is genuine. In the other order it
    // would write the real name over the long one.
    const std::int32_t code = daw_plugin_vst3_ara_get_factory_archive_metadata_v1(session, metadata);
    metadata->plug_in_name = static_span(name);
    return code;
}

std::int32_t metadata_with_4097_ids(DawPluginVst3AraProbeSession* session,
                                    DawPluginVst3AraFactoryArchiveMetadataV1* metadata) noexcept {
    const std::int32_t code = daw_plugin_vst3_ara_get_factory_archive_metadata_v1(session, metadata);
    // Only the count is a lie; no such list exists. The session has to refuse the number itself,
    // one above 4096, before it asks for the IDs.
    metadata->compatible_archive_id_count = 4'097;
    return code;
}

std::int32_t metadata_with_five_ids(DawPluginVst3AraProbeSession* session,
                                    DawPluginVst3AraFactoryArchiveMetadataV1* metadata) noexcept {
    const std::int32_t code = daw_plugin_vst3_ara_get_factory_archive_metadata_v1(session, metadata);
    // The fake plug-in has two compatible IDs. Claiming five makes the session go on asking past
    // them, which ids_failing_at_three then answers.
    metadata->compatible_archive_id_count = 5;
    return code;
}

// Indexes 0 and 1 go to the real shim, 2 gets a made-up ID and 3 fails. A session that has already
// collected three good IDs must still drop them all and report index 3.
std::int32_t ids_failing_at_three(DawPluginVst3AraProbeSession* session, std::uint64_t index,
                                  DawPluginVst3AraByteSpanV1* id) noexcept {
    static const std::string extra = "dtp.ara.archive.extra";
    if (index == 3) return -2;
    if (index < 2) return daw_plugin_vst3_ara_get_compatible_archive_id_v1(session, index, id);
    *id = static_span(extra);
    return 0;
}

std::int32_t metadata_refused(DawPluginVst3AraProbeSession*, DawPluginVst3AraFactoryArchiveMetadataV1*) noexcept {
    return -1;
}

std::int32_t bind_refused(DawPluginVst3AraProbeSession*, std::uint32_t known, std::uint32_t assigned,
                          DawPluginVst3AraProbeReport* report) noexcept {
    // Handing the real function a null session gives a non-zero code together with whatever the
    // shim itself writes into a report in that case, so neither has to be imitated here.
    return daw_plugin_vst3_ara_bind_probe_session(nullptr, known, assigned, report);
}

// Plain functions cannot carry captured state, so the doubles report through globals. They outlive
// a single test, and a test that counts calls has to reset them first.
std::atomic<std::uint64_t> g_restore_limit_seen{0};
std::atomic<int> g_restore_calls{0};
std::atomic<std::int32_t> g_restore_answer{0};

std::int32_t restore_answering(DawPluginVst3AraProbeSession*,
                               const DawPluginVst3AraArchiveRestoreRequestV1* request) noexcept {
    // The request is recorded and answered without reaching the plug-in, so every code can be
    // produced, including ones the real shim would not give for the same archive.
    g_restore_limit_seen = request->max_archive_bytes;
    ++g_restore_calls;
    return g_restore_answer;
}

std::atomic<std::uint64_t> g_store_limit_seen{0};

std::int32_t store_recording_limit(DawPluginVst3AraProbeSession* session, std::uint64_t max_archive_bytes,
                                   DawPluginVst3AraArchiveResultV1** out) noexcept {
    // This double only listens: the limit is noted and the real store still runs, so the outcome
    // stays genuine.
    g_store_limit_seen = max_archive_bytes;
    return daw_plugin_vst3_ara_store_archive_v1(session, max_archive_bytes, out);
}

std::int32_t open_without_context(void* component, DawPluginVst3AraProbeReport* report,
                                  DawPluginVst3AraProbeSession** out, void* context,
                                  DawPluginVst3AraPlaybackRequestFn callback) noexcept {
    static char somewhere;
    // The real shim refuses to open without a context, as a null mailbox shows below. The address
    // of a static stands in for it, which gives a session that is open but owns no mailbox.
    return daw_plugin_vst3_ara_open_probe_session(component, report, out, context ? context : &somewhere, callback);
}

// ------------------------------------------------------------------ opening

TEST(AraSessionOpen, OpensWithTheFactorysArchiveMetadata) {
    AraCompanion ara("Ara");
    auto mailbox = std::make_shared<PlaybackMailbox>();
    auto outcome = AraUnboundSession::open_with_playback(ara.component(), mailbox);
    // The pointer leads into outcome, so the session lives there and outcome must not be
    // reassigned or dropped while opened is in use.
    auto* opened = std::get_if<ara_open::Opened>(&outcome.value);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->report.status.kind, AraVst3ProbeStatus::ReadyToBind);
    EXPECT_EQ(opened->report.factory_id, DTP_ARA_FACTORY_ID);
    EXPECT_EQ(opened->report.information_url, DTP_ARA_INFORMATION_URL);
    EXPECT_EQ(opened->report.version, DTP_ARA_VERSION);
    EXPECT_TRUE(opened->report.document_controller_ready);
    EXPECT_EQ(opened->session.compatibility().metadata, fake_metadata());
    EXPECT_THAT(opened->session.compatibility().compatible_document_archive_ids,
                ElementsAre(DTP_ARA_COMPATIBLE_ID_0, DTP_ARA_COMPATIBLE_ID_1));
    EXPECT_EQ(mailbox.use_count(), 2) << "the session holds the mailbox";
    // Each test that opens a session has to take it through the teardown phases. One that is
    // merely dropped goes into quarantine and keeps its mailbox for good.
    tear_down(opened->session);
}

TEST(AraSessionOpen, WithoutASessionTheMailboxIsReleased) {
    auto plain = make_instance(plain_class());
    ASSERT_TRUE(plain);
    auto mailbox = std::make_shared<PlaybackMailbox>();
    // A plug-in without ARA is an ordinary result with a report, not a failure of the shim. The
    // two are separate alternatives, so a host can carry on with the plain plug-in.
    auto none = AraUnboundSession::open_with_playback(&plain->component(), mailbox);
    ASSERT_TRUE(std::holds_alternative<ara_open::NoSession>(none.value));
    EXPECT_EQ(std::get<ara_open::NoSession>(none.value).report.status.kind, AraVst3ProbeStatus::NotSupported);

    auto failed = AraUnboundSession::open_with_playback(nullptr, mailbox);
    ASSERT_TRUE(std::holds_alternative<ara_open::ShimFailed>(failed.value));
    EXPECT_EQ(std::get<ara_open::ShimFailed>(failed.value).message, "ARA VST3 probe shim failed (code=-1)");
    // Both outcomes are still in scope here, so neither of them may hold a share of the mailbox;
    // the one owner left is the test.
    EXPECT_EQ(mailbox.use_count(), 1);

    AraCompanion ara("Ara");
    // Without a mailbox the context handed to the shim is null, and the open is refused even
    // though the plug-in is a good one.
    auto no_mailbox = AraUnboundSession::open_with_playback(ara.component(), nullptr);
    ASSERT_TRUE(std::holds_alternative<ara_open::ShimFailed>(no_mailbox.value));
}

TEST(AraSessionOpen, MetadataItCannotUseGivesASessionWithPlaceholders) {
    struct Case {
        const char* what;
        AraScriptEdit script;
        std::function<void(AraShimFunctions&)> shim;
        std::string message;
    };
    // This edit changes nothing. It is for the case where the plug-in's own script, and not the
    // shim table, causes the trouble.
    const auto real = [](AraShimFunctions&) {};
    const Case cases[] = {
        {"a 65,536-byte plug-in name",
         {},
         [](auto& s) { s.get_factory_archive_metadata = metadata_with_long_name; },
         "ARA plug-in name exceeds 65535 bytes"},
        {"4,097 compatible IDs",
         {},
         [](auto& s) { s.get_factory_archive_metadata = metadata_with_4097_ids; },
         "ARA compatible archive ID count exceeds 4096"},
        {"the fourth ID refused",
         {},
         [](auto& s) {
             s.get_factory_archive_metadata = metadata_with_five_ids;
             s.get_compatible_archive_id = ids_failing_at_three;
         },
         "ARA compatible archive ID query failed (index=3, code=-2)"},
        {"the metadata refused",
         {},
         [](auto& s) { s.get_factory_archive_metadata = metadata_refused; },
         "ARA factory archive metadata query failed (code=-1)"},
        {"no factory ID", [](DtpAraScript& s) { s.null_texts = 1u << DTP_ARA_TEXT_FACTORY_ID; }, real,
         "ARA factory ID must not be empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AraCompanion ara("Ara");
        // The plug-in has to be configured before the session is opened, since the metadata is
        // read during the opening.
        ara.configure(ara_script(c.script));
        const AraShimFunctions shim = shim_with(c.shim);
        auto mailbox = std::make_shared<PlaybackMailbox>();
        auto outcome = AraUnboundSession::open_with_playback(ara.component(), mailbox, shim);
        auto* unavailable = std::get_if<ara_open::MetadataUnavailable>(&outcome.value);
        // Unusable metadata does not cost the host its session. It gets a separate alternative
        // that carries both the session and the reason, so it must be closed like an opened one.
        ASSERT_NE(unavailable, nullptr) << outcome.value.index();
        EXPECT_EQ(unavailable->message, c.message);
        const auto& metadata = unavailable->session.compatibility().metadata;
        // The two IDs that decide whether an archive fits are replaced by fixed texts no case here
        // uses as a real ID. The readable fields are taken from the probe report instead, and the
        // URL is left empty.
        EXPECT_EQ(metadata.factory_id, "__ara_unavailable_factory__");
        EXPECT_EQ(metadata.document_archive_id, "__ara_unavailable_document_archive__");
        EXPECT_EQ(metadata.plug_in_name, unavailable->report.plug_in_name);
        EXPECT_EQ(metadata.manufacturer_name, unavailable->report.manufacturer_name);
        EXPECT_EQ(metadata.information_url, "");
        EXPECT_EQ(metadata.plug_in_version, unavailable->report.version);
        EXPECT_TRUE(unavailable->session.compatibility().compatible_document_archive_ids.empty());
        EXPECT_EQ(mailbox.use_count(), 2);
        // It keeps its shim session, so it tears down and closes as any other.
        const auto quarantined = quarantined_count();
        tear_down(unavailable->session);
        // Assigning another alternative destroys the session held in outcome. After a complete
        // teardown that must neither add to the quarantine nor keep the mailbox, whose count falls
        // back to 1.
        outcome = {ara_open::NoSession{}};
        EXPECT_EQ(quarantined_count(), quarantined);
        EXPECT_EQ(mailbox.use_count(), 1);
    }
}

// --------------------------------------------------------- install and bind

TEST(AraSessionInstall, RefusesBeforeTheShimWhatItCanCheckAndOnlyOnceAfterIt) {
    AraCompanion ara("Ara");
    auto mailbox = std::make_shared<PlaybackMailbox>();
    auto session = open_session(ara, mailbox);
    ASSERT_TRUE(session);

    struct Case {
        const char* what;
        std::function<void(AraBridgeDocumentSpec&)> edit;
        std::string error;
    };
    // These specs fail on their own content. The last asks for 0.2 seconds of playback, which is
    // longer than the ramp's samples last.
    const Case refused[] = {
        {"a blank document name", [](auto& s) { s.document_name = "  "; }, "ARA document name must not be empty"},
        {"a NUL in a name", [](auto& s) { s.playback_region_name.push_back('\0'); },
         "ARA playback region name must not contain NUL"},
        {"a duration past the PCM", [](auto& s) { s.playback_duration = 0.2; },
         "ARA playback duration exceeds the PCM source"},
    };
    // Opening the session has already called the plug-in. Clearing the record here means that the
    // empty list expected further down speaks for the refused installs alone.
    ara.reset();
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        auto spec = ramp_spec();
        c.edit(spec);
        const auto installed = session->install_bridge_model(std::move(spec), session_timeline(1));
        ASSERT_FALSE(installed.has_value());
        EXPECT_EQ(installed.error(), c.error);
    }
    // Going from 1 to 1000 bpm over 100,000 beats needs more than the 4096 sync points allowed.
    // The timeline itself is valid; it is the compiled context that cannot hold it.
    const TempoPoint steep[] = {{0.0, 1.0, TempoCurve::Linear}, {100'000.0, 1000.0}};
    const auto unreachable =
        ProcessTimeline::create(TempoMap::from_points(steep, 120.0), TimeSignatureMap::constant(4, 4), std::nullopt);
    const auto not_compiled = session->install_bridge_model(ramp_spec(), *unreachable);
    ASSERT_FALSE(not_compiled.has_value());
    EXPECT_THAT(not_compiled.error(), StartsWith("ARA linear tempo approximation exceeds "));
    EXPECT_THAT(ara.calls(), ElementsAre());

    // The earlier refusals must not use up the single install a session has, so the same session
    // now takes a good spec. Only after that is a further one turned away.
    ASSERT_TRUE(session->install_bridge_model(ramp_spec(), session_timeline(1)).has_value());
    const auto again = session->install_bridge_model(ramp_spec(), session_timeline(1));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "ARA bridge model is already installed");
    tear_down(*session);
}

TEST(AraSessionInstall, AShimFailureKeepsThePcmSoASecondInstallIsRefused) {
    AraCompanion ara("Ara");
    DtpAraScript script{};
    // The failure comes from the plug-in in the middle of the install, after the session's own
    // checks have passed.
    script.refuse_object = DTP_ARA_REFUSE_AUDIO_SOURCE;
    ara.configure(script);
    auto mailbox = std::make_shared<PlaybackMailbox>();
    auto session = open_session(ara, mailbox);
    ASSERT_TRUE(session);
    auto spec = ramp_spec();
    // The weak pointer has to be taken before the spec is moved away. It watches the samples
    // without owning them, so whether they live on is up to the session.
    const std::weak_ptr<const std::vector<float>> samples = spec.pcm.channels()->front();
    const auto failed = session->install_bridge_model(std::move(spec), session_timeline(1));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "ARA bridge model installation failed (code=-6)");
    // The samples outlive the failed install, so the session has kept them: the plug-in was
    // already involved and may have been told about them.
    EXPECT_FALSE(samples.expired());
    // With the refusal gone the plug-in would accept a second install. The text below therefore
    // comes from the session, which counts a failed attempt as its one install.
    ara.reset();
    EXPECT_EQ(session->install_bridge_model(ramp_spec(), session_timeline(1)).error(),
              "ARA bridge model is already installed");
    tear_down(*session);
}

TEST(AraSessionBind, GivesABoundSessionOrTheUnboundOneBack) {
    AraCompanion ara("Ara");
    auto mailbox = std::make_shared<PlaybackMailbox>();
    {
        auto session = open_session(ara, mailbox);
        ASSERT_TRUE(session);
        ASSERT_TRUE(session->install_bridge_model(ramp_spec(), session_timeline(1)).has_value());
        // bind takes the session by move and hands back one of two kinds, so a caller cannot go on
        // using the unbound one by accident. The moved-from object is left without a native
        // session.
        auto bound = AraUnboundSession::bind(std::move(*session), 7, 3);
        EXPECT_EQ(bound.report.status.kind, AraVst3ProbeStatus::Bound);
        EXPECT_EQ(bound.report.assigned_roles, 3u);
        EXPECT_EQ(bound.report.information_url, DTP_ARA_INFORMATION_URL);
        ASSERT_TRUE(std::holds_alternative<AraBoundSession>(bound.session));
        EXPECT_FALSE(session->has_native_session());
        tear_down(std::get<AraBoundSession>(bound.session));
    }
    struct Case {
        const char* what;
        AraScriptEdit script;
        std::function<void(AraShimFunctions&)> shim;
        AraVst3ProbeStatus::Kind status;
    };
    // The three refusals come from different places: the plug-in returns nothing, the shim answers
    // with an error code, or the roles do not fit together. In each the caller gets its session
    // back.
    const Case refused[] = {
        {"the plug-in binds nothing", [](DtpAraScript& s) { s.bind_mode = DTP_ARA_BIND_NULL; },
         [](AraShimFunctions&) {}, AraVst3ProbeStatus::BindFailed},
        {"a non-zero shim code",
         {},
         [](AraShimFunctions& s) { s.bind_probe_session = bind_refused; },
         AraVst3ProbeStatus::BindFailed},
        {"roles beyond the known ones", {}, [](AraShimFunctions&) {}, AraVst3ProbeStatus::InvalidRoles},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        ara.reset();
        ara.configure(ara_script(c.script));
        const AraShimFunctions shim = shim_with(c.shim);
        auto session = open_session(ara, mailbox, shim);
        ASSERT_TRUE(session);
        // Role bit 8 lies outside the known set 7, so only this case fails on its roles; the
        // others ask for all three known ones.
        const std::uint32_t assigned = c.status == AraVst3ProbeStatus::InvalidRoles ? 8 : 7;
        auto outcome = AraUnboundSession::bind(std::move(*session), 7, assigned);
        EXPECT_EQ(outcome.report.status.kind, c.status);
        // The report still names the factory after a refused bind, so what was learned while
        // opening is not lost.
        EXPECT_EQ(outcome.report.factory_id, DTP_ARA_FACTORY_ID);
        auto* back = std::get_if<AraUnboundSession>(&outcome.session);
        ASSERT_NE(back, nullptr);
        // The session that comes back must still own its native one. Otherwise it could not go
        // through the teardown phases that follow.
        EXPECT_TRUE(back->has_native_session());
        tear_down(*back);
    }
}

// The threadsafe style runs the test binary again for the child process instead of only forking,
// which matters when threads may already be running. All of the set-up stands inside the
// statement, so the parent opens nothing.
TEST(AraSessionBindDeathTest, ABoundTransferWithoutAMailboxIsABrokenInvariant) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            AraCompanion ara("Ara");
            const AraShimFunctions shim = shim_with([](auto& s) { s.open_probe_session = open_without_context; });
            auto session = opened_session(AraUnboundSession::open_with_playback(ara.component(), nullptr, shim));
            if (session) (void)AraUnboundSession::bind(std::move(*session), 7, 7);
        },
        "ARA playback mailbox owner exists until bound transfer");
}

// ------------------------------------------------ what the plug-in reads back

TEST(AraSessionMusicalContext, ThePlugInReadsTheCompiledContextAndTheRamp) {
    AraCompanion ara("Ara");
    auto mailbox = std::make_shared<PlaybackMailbox>();
    auto session = bound_session(ara, mailbox, 1);
    ASSERT_TRUE(session);
    // The timeline is compiled again here and compared with what the plug-in read. Equality is
    // exact because the values are only handed on, never recalculated. An ASSERT inside leaves
    // just this lambda, not the test.
    const auto expect_read = [&](const ProcessTimeline& timeline) {
        const auto compiled = CompiledMusicalContext::compile(timeline);
        ASSERT_TRUE(compiled.has_value());
        const auto tempo = ara.tempo_read();
        ASSERT_EQ(tempo.size(), compiled->tempo_entries.size());
        for (std::size_t i = 0; i < tempo.size(); ++i) {
            EXPECT_EQ(tempo[i].time_seconds, compiled->tempo_entries[i].time_position) << i;
            EXPECT_EQ(tempo[i].quarters, compiled->tempo_entries[i].quarter_position) << i;
        }
        const auto bars = ara.bars_read();
        ASSERT_EQ(bars.size(), compiled->bar_signatures.size());
        for (std::size_t i = 0; i < bars.size(); ++i) {
            EXPECT_EQ(bars[i].numerator, compiled->bar_signatures[i].numerator);
            EXPECT_EQ(bars[i].denominator, compiled->bar_signatures[i].denominator);
            EXPECT_EQ(bars[i].quarters, compiled->bar_signatures[i].position);
        }
    };
    expect_read(session_timeline(1));
    // A constant tempo compiles to just two entries, so this makes sure that the comparison above
    // covered a ramp with cuts in it.
    ASSERT_GT(ara.tempo_read().size(), 2u) << "the ramp is cut into pieces";

    // The samples are looked at only after the bridge model has been assigned, so the step has to
    // come before samples_read.
    ASSERT_TRUE(session->assign_bridge_model().has_value());
    const auto left = ara.samples_read(0);
    const auto right = ara.samples_read(1);
    ASSERT_EQ(left.size(), kRampFrames);
    ASSERT_EQ(right.size(), kRampFrames);
    for (std::uint32_t i = 0; i < kRampFrames; ++i) {
        ASSERT_EQ(left[i], session_ramp(i)) << i;
        // The right channel is the left one negated, so swapped or doubled channels would show,
        // not just wrong values.
        ASSERT_EQ(right[i], -session_ramp(i)) << i;
    }

    const TimeSignaturePoint seven_eight[] = {{0, 7, 8}};
    const auto next = ProcessTimeline::new_with_revision(
        5, TempoMap::constant(100.0), TimeSignatureMap::from_points(seven_eight, 4, 4), std::nullopt);
    // A successful update returns the revision now in force. The new timeline differs in both
    // tempo and signature, so the second expect_read cannot pass on values left from the first.
    EXPECT_EQ(session->update_musical_context(*next), 5u);
    expect_read(*next);
    // An update has to bring a newer revision. Sending 5 again is refused by the shim with -3, and
    // the text names both the code and the revision.
    const auto same = session->update_musical_context(*next);
    ASSERT_FALSE(same.has_value());
    EXPECT_EQ(same.error(), "ARA musical context update failed (code=-3, revision=5)");
    tear_down(*session);
}

// ---------------------------------------------------------------- archives

TEST(AraSessionRestore, ChecksTheArchiveBeforeTheShimAndMapsItsCodes) {
    AraCompanion ara("Ara");
    auto mailbox = std::make_shared<PlaybackMailbox>();
    // This archive carries an older ID that the factory lists as compatible, but not the ID it
    // writes itself. Either one is enough to restore.
    auto compatible = fake_metadata();
    compatible.document_archive_id = DTP_ARA_COMPATIBLE_ID_1;
    auto foreign = fake_metadata();
    foreign.factory_id = "other.factory";
    auto unknown = fake_metadata();
    unknown.document_archive_id = "dtp.ara.archive.v9";
    struct Case {
        const char* what;
        std::optional<AraArchive> archive;
        std::uint64_t max;
        AraArchiveRestoreOutcome outcome;
    };
    // The mismatches give the archive's value first and the session's second; TooLarge gives the
    // size and then the maximum, here the 5 bytes of the text against 4. A missing archive is an
    // outcome of its own and not an error.
    const Case cases[] = {
        {"no archive", std::nullopt, k64MiB, ara_restore::NoArchive{}},
        {"the document archive ID", archive_of(fake_metadata(), "bytes"), k64MiB, ara_restore::Restored{}},
        {"a compatible ID only", archive_of(compatible, "bytes"), k64MiB, ara_restore::Restored{}},
        {"another factory", archive_of(foreign, "bytes"), k64MiB,
         ara_restore::FactoryMismatch{"other.factory", DTP_ARA_FACTORY_ID}},
        {"an unknown archive ID", archive_of(unknown, "bytes"), k64MiB,
         ara_restore::ArchiveIdIncompatible{"dtp.ara.archive.v9", DTP_ARA_DOCUMENT_ARCHIVE_ID}},
        {"over the maximum", archive_of(fake_metadata(), "bytes"), 4, ara_restore::TooLarge{5, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a freshly bound session, so that an earlier restore cannot influence the
        // next one.
        auto session = bound_session(ara, mailbox);
        ASSERT_TRUE(session);
        EXPECT_EQ(session->restore_archive(c.archive, c.max), c.outcome);
        tear_down(*session);
    }

    struct Refusal {
        const char* what;
        AraScriptEdit script;
        AraArchiveRestoreOutcome outcome;
    };
    // Here the archive is a good one and the plug-in is at fault. With a shortened controller
    // table it lacks the means to restore, which is reported apart from a restore that was tried
    // and failed.
    const Refusal refusals[] = {
        {"a plug-in that cannot restore", [](DtpAraScript& s) { s.controller_table_size = 368; },
         ara_restore::Unsupported{}},
        {"a plug-in that fails", [](DtpAraScript& s) { s.document_flags = DTP_ARA_RESTORE_FAILS; },
         ara_restore::Failed{}},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.what);
        ara.reset();
        ara.configure(ara_script(c.script));
        auto session = bound_session(ara, mailbox);
        ASSERT_TRUE(session);
        EXPECT_EQ(session->restore_archive(archive_of(fake_metadata(), "bytes"), k64MiB), c.outcome);
        tear_down(*session);
    }

    ara.reset();
    auto assigned = bound_session(ara, mailbox);
    ASSERT_TRUE(assigned);
    // Restoring has to come before the bridge model is assigned. The same archive that was
    // accepted above now fails only because of the order.
    ASSERT_TRUE(assigned->assign_bridge_model().has_value());
    EXPECT_EQ(assigned->restore_archive(archive_of(fake_metadata(), "bytes"), k64MiB),
              AraArchiveRestoreOutcome{ara_restore::Failed{}});
    tear_down(*assigned);
}

TEST(AraSessionRestore, CutsTheMaximumTo64MiBBeforeComparing) {
    AraCompanion ara("Ara");
    auto mailbox = std::make_shared<PlaybackMailbox>();
    const AraShimFunctions shim = shim_with([](auto& s) { s.restore_archive = restore_answering; });
    auto bound = bound_session(ara, mailbox, 1, shim);
    ASSERT_TRUE(bound);
    auto& session = *bound;

    g_restore_calls = 0;
    // The archive is one byte over 64 MiB and well under the 100 MiB the caller allows. It is
    // refused all the same, and the maximum reported is the cut one, not the caller's.
    const auto huge = archive_of(fake_metadata(), std::string(k64MiB + 1, 'x'));
    EXPECT_EQ(session.restore_archive(huge, k100MiB),
              (AraArchiveRestoreOutcome{ara_restore::TooLarge{k64MiB + 1, k64MiB}}));
    // The size is settled before the shim is called at all, so a large archive is never handed
    // over just to be refused.
    EXPECT_EQ(g_restore_calls, 0);

    const auto small = archive_of(fake_metadata(), "bytes");
    struct Answer {
        std::int32_t code;
        AraArchiveRestoreOutcome outcome;
    };
    // The archive has already passed the session's own checks, so when the shim answers 3 or 4
    // nevertheless, the IDs on both sides are equal. Code 5 reports the 5 bytes of the archive
    // against the cut maximum. Code 6 and the negative one both mean a failed restore.
    const Answer answers[] = {
        {0, ara_restore::Restored{}},
        {1, ara_restore::NoArchive{}},
        {2, ara_restore::Unsupported{}},
        {3, ara_restore::FactoryMismatch{DTP_ARA_FACTORY_ID, DTP_ARA_FACTORY_ID}},
        {4, ara_restore::ArchiveIdIncompatible{DTP_ARA_DOCUMENT_ARCHIVE_ID, DTP_ARA_DOCUMENT_ARCHIVE_ID}},
        {5, ara_restore::TooLarge{5, k64MiB}},
        {6, ara_restore::Failed{}},
        {-1, ara_restore::Failed{}},
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.code);
        g_restore_answer = answer.code;
        EXPECT_EQ(session.restore_archive(small, k100MiB), answer.outcome);
        // The shim is given the cut maximum as well, so its own check and the session's use the
        // same limit.
        EXPECT_EQ(g_restore_limit_seen, k64MiB);
    }
    tear_down(session);
}

TEST(AraSessionStore, ReportsEachOutcomeWithTheSessionsMetadata) {
    AraCompanion ara("Ara");
    auto mailbox = std::make_shared<PlaybackMailbox>();
    struct Case {
        const char* what;
        AraScriptEdit script;
        std::uint64_t max;
        AraArchiveStoreOutcome outcome;
    };
    // A plug-in that writes nothing has still stored, and the result is an archive with no bytes.
    // The document does not fit into 14 bytes, and TooLarge carries only the maximum. A stored
    // archive takes its metadata from the session, which is what makes it fit again on restore.
    const Case cases[] = {
        {"the document", {}, k64MiB, ara_store::Stored{archive_of(fake_metadata(), fake_document(1, ""))}},
        {"nothing written", [](DtpAraScript& s) { s.document_flags = DTP_ARA_STORE_WRITES_NOTHING; }, k64MiB,
         ara_store::Stored{archive_of(fake_metadata(), "")}},
        {"over the maximum", {}, 14, ara_store::TooLarge{14}},
        {"a plug-in that cannot store", [](DtpAraScript& s) { s.controller_table_size = 376; }, k64MiB,
         ara_store::Unsupported{}},
        {"a plug-in that fails", [](DtpAraScript& s) { s.document_flags = DTP_ARA_STORE_FAILS; }, k64MiB,
         ara_store::Failed{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ara.reset();
        ara.configure(ara_script(c.script));
        auto session = bound_session(ara, mailbox);
        ASSERT_TRUE(session);
        EXPECT_EQ(session->store_archive(c.max), c.outcome);
        tear_down(*session);
    }

    ara.reset();
    // The second part goes through the recording double, since a document this small would be
    // stored whether or not the maximum was cut.
    const AraShimFunctions shim = shim_with([](auto& s) { s.store_archive = store_recording_limit; });
    auto bound = bound_session(ara, mailbox, 1, shim);
    ASSERT_TRUE(bound);
    auto& session = *bound;
    EXPECT_TRUE(std::holds_alternative<ara_store::Stored>(session.store_archive(k100MiB)));
    EXPECT_EQ(g_store_limit_seen, k64MiB);
    tear_down(session);
}

TEST(AraSessionArchive, AStoredArchiveRestoredIntoAFreshSessionStoresTheSameBytes) {
    AraCompanion ara("Ara");
    DtpAraScript script{};
    // Chunks of 7 bytes do not divide the 23 bytes of the state restored below evenly, so a
    // mistake at a short last piece would change the bytes.
    script.archive_chunk_bytes = 7;
    ara.configure(script);
    auto mailbox = std::make_shared<PlaybackMailbox>();
    std::optional<AraArchive> first;
    {
        auto session = bound_session(ara, mailbox);
        ASSERT_TRUE(session);
        // The order matters: restore while the model is not yet assigned, then assign, then
        // update, and store last so that the archive holds the result of all of it.
        ASSERT_EQ(session->restore_archive(archive_of(fake_metadata(), "the plug-in's own state"), k64MiB),
                  AraArchiveRestoreOutcome{ara_restore::Restored{}});
        ASSERT_TRUE(session->assign_bridge_model().has_value());
        ASSERT_TRUE(session->update_musical_context(session_timeline(2)).has_value());
        auto stored = session->store_archive(k64MiB);
        ASSERT_TRUE(std::holds_alternative<ara_store::Stored>(stored));
        // The archive is copied out of the outcome and used after its session has been torn down,
        // so it must not depend on that session.
        first = std::get<ara_store::Stored>(stored).archive;
        tear_down(*session);
    }
    EXPECT_EQ(first->bytes(), fake_document(2, "the plug-in's own state"));

    auto fresh = bound_session(ara, mailbox);
    ASSERT_TRUE(fresh);
    ASSERT_EQ(fresh->restore_archive(first, k64MiB), AraArchiveRestoreOutcome{ara_restore::Restored{}});
    ASSERT_TRUE(fresh->assign_bridge_model().has_value());
    // The fresh session gets no update to revision 2 and would on its own write a document with 1,
    // as in the store test. Equal archives therefore show that the number came back through the
    // restore, along with the state.
    auto again = fresh->store_archive(k64MiB);
    ASSERT_TRUE(std::holds_alternative<ara_store::Stored>(again));
    EXPECT_EQ(std::get<ara_store::Stored>(again).archive, *first);
    tear_down(*fresh);
}

// ----------------------------------------------------------------- teardown

TEST(AraSessionTeardown, NamesThePhaseAndTheShimsCode) {
    AraCompanion ara("Ara");
    auto mailbox = std::make_shared<PlaybackMailbox>();
    auto session = open_session(ara, mailbox);
    ASSERT_TRUE(session);
    // The phases have a fixed order: prepare, destroy the controller, release the entry points.
    // Phases 2 and 3 are tried first and both answer -2.
    EXPECT_EQ(session->destroy_document_controller_before_companion().error(),
              "ARA Document Controller destroy failed (code=-2)");
    EXPECT_EQ(session->release_companion_entry_points().error(), "ARA companion entry point release failed (code=-2)");
    // The refused calls leave the session as it was, so the proper order still works after them.
    // Going back to phase 1 later gives a different code, -7.
    ASSERT_TRUE(session->prepare_companion_destroy().has_value());
    ASSERT_TRUE(session->destroy_document_controller_before_companion().has_value());
    EXPECT_EQ(session->prepare_companion_destroy().error(), "ARA companion destroy preparation failed (code=-7)");

    // A moved-from session has nothing to pass to the shim, so its texts name no code. They do
    // name the phase, which tells three otherwise equal failures apart.
    AraUnboundSession moved = std::move(*session);
    EXPECT_EQ(session->prepare_companion_destroy().error(),
              "ARA companion destroy preparation received a closed session");
    EXPECT_EQ(session->destroy_document_controller_before_companion().error(),
              "ARA Document Controller destroy received a closed session");
    EXPECT_EQ(session->release_companion_entry_points().error(),
              "ARA companion entry point release received a closed session");
    // The new owner takes over the progress too: two phases are done, and only the release is
    // left.
    EXPECT_TRUE(moved.release_companion_entry_points().has_value());
}

TEST(AraSessionTeardown, ASessionDroppedBeforeItsLastPhaseKeepsWhatThePlugInPointsInto) {
    TempDir copies;
    // One of the sessions below ends in quarantine, so the test loads a separate copy of the
    // bundle under its own name. The directory is declared first and is therefore removed after
    // the companion is gone.
    AraCompanion ara(copy_bundle("Ara", copies.path(), "AraSessionQuarantine"));
    for (const bool all_phases : {false, true}) {
        SCOPED_TRACE(all_phases ? "after all three phases" : "after phases 1 and 2");
        auto mailbox = std::make_shared<PlaybackMailbox>();
        const std::weak_ptr<PlaybackMailbox> mailbox_alive = mailbox;
        auto session = open_session(ara, mailbox);
        // The test gives up its own share, so from here on the mailbox lives only as long as the
        // session, or the quarantine, holds it.
        mailbox.reset();
        ASSERT_TRUE(session);
        auto spec = ramp_spec();
        const std::weak_ptr<const std::vector<float>> samples_alive = spec.pcm.channels()->front();
        ASSERT_TRUE(session->install_bridge_model(std::move(spec), session_timeline(1)).has_value());
        auto bound = AraUnboundSession::bind(std::move(*session), 7, 7);
        // The moved-from object is dropped as well, so that it cannot be what keeps anything alive
        // or adds to the count later.
        session.reset();
        ASSERT_TRUE(std::holds_alternative<AraBoundSession>(bound.session));
        {
            // The session is moved out of the outcome and later into dropped, whose block ends at
            // once. Only that last owner counts: the emptied objects must not reach the
            // quarantine, or the count would rise by more than one.
            auto kept = std::move(std::get<AraBoundSession>(bound.session));
            ASSERT_TRUE(kept.prepare_companion_destroy().has_value());
            ASSERT_TRUE(kept.destroy_document_controller_before_companion().has_value());
            if (all_phases) {
                ASSERT_TRUE(kept.release_companion_entry_points().has_value());
            }
            const auto quarantined = quarantined_count();
            { auto dropped = std::move(kept); }
            // The count belongs to the whole process, so it is compared with the value read just
            // before. Two phases out of three are not enough to be let go.
            EXPECT_EQ(quarantined_count(), quarantined + (all_phases ? 0 : 1));
        }
        // After the last phase the plug-in no longer points into the mailbox or the samples, and
        // both are freed. Before it they have to stay, and the quarantine keeps them.
        EXPECT_EQ(mailbox_alive.expired(), all_phases);
        EXPECT_EQ(samples_alive.expired(), all_phases);
    }
}

TEST(AraSessionPlayback, ThePlugInsRequestsReachTheSessionsMailbox) {
    AraCompanion ara("Ara");
    DtpAraScript script{};
    // The count has to match the entries filled in below. All three kinds are known ones, so each
    // takes a sequence number.
    script.playback_request_count = 3;
    script.playback_requests[0] = {DAW_PLUGIN_VST3_ARA_REQUEST_START_PLAYBACK, 0.0, 0.0};
    script.playback_requests[1] = {DAW_PLUGIN_VST3_ARA_REQUEST_SET_PLAYBACK_POSITION, 2.5, 0.0};
    script.playback_requests[2] = {DAW_PLUGIN_VST3_ARA_REQUEST_STOP_PLAYBACK, 0.0, 0.0};
    ara.configure(script);
    auto mailbox = std::make_shared<PlaybackMailbox>();
    auto session = open_session(ara, mailbox);
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->prepare_companion_destroy().has_value());
    // Destroying the controller joins the plug-in's thread.
    ASSERT_TRUE(session->destroy_document_controller_before_companion().has_value());
    // The requests come from a thread of the plug-in, so the number is only settled once that
    // thread has ended. Read before the controller was destroyed, it could be anything from 0 to
    // 3.
    EXPECT_EQ(mailbox->next_sequence(), 3u);
    // The last phase is still needed after the check, since a session dropped without it would be
    // quarantined.
    ASSERT_TRUE(session->release_companion_entry_points().has_value());
}

} // namespace
