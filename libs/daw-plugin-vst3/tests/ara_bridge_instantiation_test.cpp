// Instantiating the ARA test bundles as bridges through a host whose main
// thread is a test executor: the bridged path with its restore and ordered
// teardown, the plain instances of every fallback, bad input, a main thread
// that does not answer (and the undelivered result it tears down itself) and
// a coordinator thread that cannot start.

#include "daw/plugin_vst3/ara_bridge/teardown.hpp"
#include "daw/plugin_vst3/instance_quarantine.hpp"

#include "ara_bridge_host.hpp"
#include "elapsed_pattern.hpp"
#include "test_bundles.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <variant>

namespace daw::plugin_vst3 {
namespace {

using namespace testing;
using plugin_api::PluginErrorKind;
using ::testing::ElementsAreArray;
using ::testing::MatchesRegex;

// A call that is missing gives calls.size(), so a position proves the call was made only when it
// is below the size.
std::ptrdiff_t position_of(const std::vector<std::string>& calls, std::string_view call) {
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
}

// The plain instance of a fallback: the main-thread wrapper of a VST3 instance.
const Vst3PluginInstance* plain_companion(const AraVst3BridgeInstantiation& made) {
    // Both casts must succeed: the outer wrapper has to be the main-thread owner and its inner
    // instance a VST3 one. A bridge instance fails the first cast and gives null.
    const auto* owned = dynamic_cast<const MainThreadOwnedVst3PluginInstance*>(made.instance.get());
    return owned ? dynamic_cast<const Vst3PluginInstance*>(owned->inner()) : nullptr;
}

TEST(AraBridgeInstantiation, AnAraPluginIsBridgedRestoredAndTornDownInOrderOnTheMainThread) {
    BridgeHost bridges;
    AraFakeControls fake(test_bundle("Ara"));
    // This script puts the component's own calls into the same log as the ARA calls, so their
    // order relative to each other can be checked.
    fake.configure(logged_component_script());
    auto made = bridges.instantiate(test_bundle("Ara"), fake_archive("song state"));
    ASSERT_TRUE(made) << made.error().display();
    const auto* bridged = std::get_if<ara_bridge_outcome::Bridged>(&made->outcome);
    ASSERT_NE(bridged, nullptr) << made->outcome.index();
    EXPECT_EQ(bridged->report.status.kind, AraVst3ProbeStatus::Bound);
    EXPECT_TRUE(std::holds_alternative<ara_restore::Restored>(made->restore));
    ASSERT_TRUE(made->control.has_value());
    EXPECT_TRUE(made->control->running());
    ASSERT_NE(dynamic_cast<AraBridgeOwnedPluginInstance*>(made->instance.get()), nullptr);
    // Copied before the instance is used, so it holds the calls of the instantiation alone.
    const auto calls = fake.calls();
    // The expected entry follows from the archive passed in: "song state" is ten characters long,
    // hence bytes=10, delivered as one chunk.
    const auto restored = position_of(calls, "restoreObjectsFromArchive id=" DTP_ARA_DOCUMENT_ARCHIVE_ID
                                             " filter=none bytes=10 chunks=1 form=foreign");
    // Needed before the order check, since a restore that never ran would otherwise show up as a
    // position at the end and not as a missing call.
    ASSERT_LT(restored, std::ssize(calls)) << ::testing::PrintToString(calls);
    EXPECT_LT(restored, position_of(calls, "playback renderer addPlaybackRegion")) << "restored before assigned";

    // The companion's lifecycle runs on the main thread, whoever asks.
    const pthread_t main = bridges.main_pthread();
    ASSERT_TRUE(made->instance->activate(48'000, 256));
    ASSERT_TRUE(made->instance->deactivate());
    EXPECT_EQ(fake.count(component_call("setActive 1", main)), 1u);
    EXPECT_EQ(fake.count(component_call("setActive 0", main)), 1u);

    // Clears the calls logged so far so that the exact list below covers the teardown alone. The
    // script is set again straight after.
    fake.reset();
    fake.configure(logged_component_script());
    ASSERT_TRUE(made->instance->destroy());
    // destroy() hands the companion to the coordinator and may return before the teardown has
    // finished, so the test waits for the final call before it compares the list.
    ASSERT_TRUE(eventually_called(fake, "uninitializeARA"));
    EXPECT_THAT(fake.calls(), ElementsAreArray(ordered_teardown_calls(main)));
    // The coordinator ends on its own time after the last plug-in call, so its running flag is
    // polled and not read once.
    EXPECT_TRUE(daw::testing::eventually([&] { return !made->control->running(); }, kBridgeEffectWait));
}

TEST(AraBridgeInstantiation, APluginWithoutAraIsTheVeryCompanionCreatedWithoutControl) {
    BridgeHost bridges;
    struct Case {
        const char* what;
        std::optional<AraArchive> archive;
        std::size_t restore; // index of the restore outcome
    } const cases[] = {
        {"no archive", std::nullopt, 1},
        {"an archive", fake_archive("kept"), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so the count of initialised components below starts from zero.
        PluginLog log;
        auto made = bridges.instantiate(test_bundle("Plain"), c.archive);
        ASSERT_TRUE(made) << made.error().display();
        const auto* unsupported = std::get_if<ara_bridge_outcome::Unsupported>(&made->outcome);
        ASSERT_NE(unsupported, nullptr) << made->outcome.index();
        EXPECT_FALSE(unsupported->report.entry_point_found);
        // An archive that was passed but could not be used has a different outcome from no archive
        // at all: index 2 against index 1.
        EXPECT_EQ(made->restore.index(), c.restore);
        EXPECT_FALSE(made->control.has_value());
        EXPECT_NE(plain_companion(*made), nullptr);
        // One initialisation shows that the companion used for the probe is the one returned. The
        // failure tests below expect two, as they replace it.
        EXPECT_EQ(count_starting(log.calls(), "initialize component"), 1u) << "no second companion";
        ASSERT_TRUE(made->instance->destroy());
    }
}

TEST(AraBridgeInstantiation, ABindFailureGivesAFreshCompanionAfterTheFirstWasDestroyedBetweenPhasesTwoAndThree) {
    BridgeHost bridges;
    AraFakeControls fake(test_bundle("Ara"));
    // The script makes the bind itself return null, so the document and its objects already exist
    // and have to be taken down again.
    fake.configure(logged_component_script([](DtpAraScript& s) { s.bind_mode = DTP_ARA_BIND_NULL; }));
    PluginLog log;
    auto made = bridges.instantiate(test_bundle("Ara"), fake_archive("kept"));
    ASSERT_TRUE(made) << made.error().display();
    const auto* bind_failed = std::get_if<ara_bridge_outcome::BindFailed>(&made->outcome);
    ASSERT_NE(bind_failed, nullptr) << made->outcome.index();
    EXPECT_EQ(bind_failed->report.status.kind, AraVst3ProbeStatus::BindFailed);
    EXPECT_TRUE(std::holds_alternative<ara_restore::NotRestored>(made->restore));
    EXPECT_FALSE(made->control.has_value());
    EXPECT_NE(plain_companion(*made), nullptr);
    // The first was bound to a failed session and is terminated, as the call list below shows, so
    // the caller gets another one that was never part of it.
    EXPECT_EQ(count_starting(log.calls(), "initialize component"), 2u) << "a second, fresh companion";

    const pthread_t main = bridges.main_pthread();
    auto after_bind = calls_from(fake, "bindToDocumentControllerWithRoles known=7 assigned=7");
    ASSERT_FALSE(after_bind.empty());
    // The list starts with the failed bind call itself; removing it leaves just the teardown.
    after_bind.erase(after_bind.begin());
    // The order is the point. The document's objects go inside one edit cycle, then the document
    // controller, and only then is the companion terminated. The entry points are released after
    // that, and ARA is uninitialised last.
    EXPECT_THAT(after_bind,
                ElementsAreArray({"beginEditing", "destroyPlaybackRegion", "destroyAudioModification",
                                  "destroyAudioSource", "destroyRegionSequence", "destroyMusicalContext", "endEditing",
                                  "destroyDocumentController", component_call("terminate", main).c_str(),
                                  "release IPlugInEntryPoint2", "release IPlugInEntryPoint", "uninitializeARA"}));
    ASSERT_TRUE(made->instance->destroy());
}

TEST(AraBridgeInstantiation, OtherFailuresFallBackToAFreshCompanionWithTheirTexts) {
    BridgeHost bridges;
    AraFakeControls fake(test_bundle("Ara"));
    // Each case stops the attempt at a later step than the one before: negotiation, reading the
    // factory's texts, building the model, then assigning roles.
    struct Case {
        const char* what;
        AraScriptEdit script;
        const char* message;
    } const cases[] = {
        {"negotiation", [](DtpAraScript& s) { s.lowest_generation = 5; },
         "ARA negotiation stopped before bind with status UnsupportedApiGeneration"},
        {"metadata", [](DtpAraScript& s) { s.null_texts = 1u << DTP_ARA_TEXT_FACTORY_ID; },
         "ARA shim failed: ARA factory ID must not be empty"},
        {"install", [](DtpAraScript& s) { s.refuse_object = DTP_ARA_REFUSE_AUDIO_SOURCE; },
         "ARA bridge model installation failed (code=-6)"},
        {"role assignment", [](DtpAraScript& s) { s.throwing = DTP_ARA_THROW_ADD_PLAYBACK_REGION; },
         "ARA bridge role assignment failed (code=-5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.configure(ara_script(c.script));
        PluginLog log;
        auto made = bridges.instantiate(test_bundle("Ara"));
        ASSERT_TRUE(made) << made.error().display();
        const auto* failed = std::get_if<ara_bridge_outcome::Failed>(&made->outcome);
        ASSERT_NE(failed, nullptr) << made->outcome.index();
        EXPECT_EQ(failed->message, c.message);
        // The probe's report is kept even though the attempt failed, so a caller can still see how
        // far it got.
        EXPECT_TRUE(failed->report.has_value());
        // No archive was passed here, so the outcome is NoArchive, whereas the bind failure test,
        // which passes one, gets NotRestored.
        EXPECT_TRUE(std::holds_alternative<ara_restore::NoArchive>(made->restore));
        EXPECT_FALSE(made->control.has_value());
        EXPECT_NE(plain_companion(*made), nullptr);
        EXPECT_EQ(count_starting(log.calls(), "initialize component"), 2u) << "a fresh companion";
        EXPECT_EQ(fake.count("release IPlugInEntryPoint"), 1u) << "the attempt was torn down";
        ASSERT_TRUE(made->instance->destroy());
        // The fake is shared by all cases. Without the reset, the second case would find two
        // releases of the entry point where it expects one.
        fake.reset();
    }
}

TEST(AraBridgeInstantiation, AFailingPhaseOneDuringAFailureTeardownQuarantinesBothAndDestroysNothing) {
    BridgeHost bridges;
    // A private copy: its quarantined session keeps its factory initialised for good.
    TempDir copies;
    const fs::path bundle = copy_bundle("Ara", copies.path(), "AraBridgeQuarantine");
    AraFakeControls fake(bundle);
    // Two faults are needed: the first makes the role assignment fail, and the second makes the
    // cleanup after that failure fail as well.
    fake.configure(logged_component_script(
        [](DtpAraScript& s) { s.throwing = DTP_ARA_THROW_ADD_PLAYBACK_REGION | DTP_ARA_THROW_DESTROY_OBJECT; }));
    const auto quarantined = quarantined_count();
    auto made = bridges.instantiate(bundle);
    // There is no fallback here: once the cleanup itself has failed, the caller gets an error and
    // not a fresh companion.
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind, PluginErrorKind::DestroyFailed);
    EXPECT_EQ(made.error().message, "ARA role assignment failure cleanup: graph cleanup failed; owners quarantined: "
                                    "ARA companion destroy preparation failed (code=-5)");
    EXPECT_EQ(quarantined_count(), quarantined + 2);
    // Matched by its beginning, so a terminate on whichever thread would be counted.
    EXPECT_EQ(count_starting(fake.calls(), "component terminate"), 0u) << "the companion is never destroyed";
    EXPECT_EQ(fake.count("destroyDocumentController"), 0u);
}

TEST(AraBridgeInstantiation, BadInputFailsAtOnceAndCreatesNothing) {
    BridgeHost bridges;
    AraFakeControls fake(test_bundle("Ara"));
    // Starts from a valid document and spoils the name alone. A single space counts as empty, so
    // the check looks past blanks.
    AraBridgeDocumentSpec unnamed = ramp_spec();
    unnamed.document_name = " ";
    struct Case {
        const char* what;
        AraBridgeDocumentSpec spec;
        std::shared_ptr<const daw::transport::ProcessTimeline> timeline;
        std::shared_ptr<plugin_api::PluginTransportRequestSink> sink;
        const char* message;
    } const cases[] = {
        {"blank document name", unnamed, shared_timeline(1), bridges.sink,
         "invalid ARA bridge model: ARA document name must not be empty"},
        {"no timeline", ramp_spec(), nullptr, bridges.sink,
         "invalid ARA bridge model: no process timeline for the first musical context"},
        {"no sink", ramp_spec(), shared_timeline(1), nullptr,
         "invalid ARA bridge model: no transport request sink for playback requests"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PluginLog log;
        // Calls the host directly, because the spec, the timeline and the sink must each be
        // replaceable. Every case spoils one of them and leaves the other two valid.
        auto made = bridges.host.instantiate_ara_bridge_with_archive(test_class("Ara", DTP_PLAIN_EFFECT_CID), 7, 7,
                                                                     c.spec, std::nullopt, c.timeline, c.sink);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().kind, PluginErrorKind::InvalidIdentifier);
        EXPECT_EQ(made.error().message, c.message);
        // With both logs empty, the input was refused before the plug-in was asked for anything.
        EXPECT_TRUE(log.calls().empty());
        EXPECT_TRUE(fake.calls().empty());
    }
    auto missing = bridges.instantiate(test_bundle("NoSuchBundle"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, PluginErrorKind::NotFound);
}

TEST(AraBridgeInstantiation, AMainThreadThatDoesNotAnswerTimesOutAndTheLateResultIsTornDownInOrder) {
    BridgeHost bridges;
    AraFakeControls fake(test_bundle("Ara"));
    fake.configure(logged_component_script());
    const pthread_t main = bridges.main_pthread();
    {
        // Keeps the executor's thread busy until the end of this scope, so the instantiation is
        // queued but cannot start while the caller waits.
        BlockedThread blocked(*bridges.executor);
        const auto started = std::chrono::steady_clock::now();
        auto made = bridges.instantiate(test_bundle("Ara"));
        const auto waited = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().kind, PluginErrorKind::Other);
        EXPECT_THAT(made.error().message,
                    MatchesRegex(std::string("VST3 main-thread task timed out after ") + kElapsed));
        EXPECT_LT(waited, std::chrono::seconds(2)) << "no longer than the host's wait";
        // The caller has given up, but its step is still queued and has not touched the plug-in.
        EXPECT_TRUE(fake.calls().empty());
    }
    // The step runs once the main thread is free; nobody takes its bridge.
    ASSERT_TRUE(eventually_called(fake, "uninitializeARA"));
    // The empty selection is the first call of the teardown, so the list from there on can be
    // compared whole, without removing its first entry as the bind failure test does.
    EXPECT_THAT(calls_from(fake, "editor view notifySelection size=48 regions=0 sequences=0 range=none"),
                ElementsAreArray(ordered_teardown_calls(main)));
}

TEST(AraBridgeInstantiation, ARefusedDispatchIsTheExecutorsText) {
    BridgeHost bridges;
    bridges.executor->set_mode(ThreadExecutor::Mode::Refuse, "loop closed");
    auto made = bridges.instantiate(test_bundle("Ara"));
    ASSERT_FALSE(made);
    // The executor's own text is carried at the end of the message, and display() puts the error
    // kind in front of it.
    EXPECT_EQ(made.error().display(), "Other: VST3 main-thread dispatch failed: loop closed");
}

// Every thread of the process made from here on needs more stack than there is.
class NoNewThreads {
public:
    NoNewThreads() {
        ::pthread_getattr_default_np(&saved_);
        // Needed just until it has been installed as the default, so it is destroyed at once. The
        // size set on it is 2 to the power of 45 bytes, or 32 TiB.
        pthread_attr_t huge;
        ::pthread_attr_init(&huge);
        ::pthread_attr_setstacksize(&huge, std::size_t{1} << 45);
        ::pthread_setattr_default_np(&huge);
        ::pthread_attr_destroy(&huge);
    }
    // The default applies to the whole process, so the saved one has to be put back before other
    // code starts a thread.
    ~NoNewThreads() {
        ::pthread_setattr_default_np(&saved_);
        ::pthread_attr_destroy(&saved_);
    }

private:
    pthread_attr_t saved_{};
};

TEST(AraBridgeInstantiation, ACoordinatorThatCannotStartTearsTheCompanionDownWithItsSession) {
    // Made before thread creation is blocked, so the host's main thread already runs and the
    // coordinator is the thread that fails to start.
    BridgeHost bridges;
    AraFakeControls fake(test_bundle("Ara"));
    fake.configure(logged_component_script());
    const pthread_t main = bridges.main_pthread();
    // Declared outside the inner scope so that the result can be checked after the normal thread
    // defaults are back.
    std::expected<AraVst3BridgeInstantiation, plugin_api::PluginError> made;
    {
        const NoNewThreads no_threads;
        made = bridges.instantiate(test_bundle("Ara"));
    }
    ASSERT_FALSE(made);
    // The last part is the system's text for EAGAIN, the error pthread_create gives when it lacks
    // the resources for another thread.
    EXPECT_EQ(made.error().display(),
              "InstantiateFailed: failed to spawn ARA coordinator worker: Resource temporarily unavailable");
    // Checked without waiting, unlike the late result above: the teardown has to be complete by
    // the time instantiate returns its error.
    EXPECT_THAT(calls_from(fake, "editor view notifySelection size=48 regions=0 sequences=0 range=none"),
                ElementsAreArray(ordered_teardown_calls(main)));
}

} // namespace
} // namespace daw::plugin_vst3
