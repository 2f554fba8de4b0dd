// The coordinator thread ("ara-model") of a live bridge of the fake ARA
// plug-in, seen through its control: archive stores one at a time and never
// from the main thread, musical contexts coalesced to the newest and retried
// after a main thread that refused, the plug-in's playback requests delivered
// in order, and the shutdowns that leave the companion quarantined: a full
// command queue, a channel closed without shutdown, a view factory still held.

#include "daw/plugin_vst3/instance_quarantine.hpp"

#include "ara_bridge_host.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <variant>
#include <vector>

namespace daw::plugin_vst3 {
namespace {

using namespace testing;
using plugin_api::PluginError;
using plugin_api::PluginErrorKind;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace std::chrono_literals;

// A bridge of the plain ARA effect in `bundle`, bridged and running.
struct LiveBridge {
    // A failure to instantiate is recorded but does not end the test, because gtest's ASSERT
    // macros cannot be used in a constructor. Each test therefore asserts on control or instance
    // before it uses them.
    explicit LiveBridge(const fs::path& bundle = test_bundle("Ara"), const AraScriptEdit& script = {},
                        const char* class_id = DTP_PLAIN_EFFECT_CID, std::chrono::nanoseconds wait = 5s)
        : bridges(wait), fake(bundle) {
        // The script is set before the bridge is made, so the calls made during instantiation
        // already run under it.
        fake.configure(logged_component_script(script));
        auto made = bridges.instantiate(bundle, std::nullopt, class_id);
        EXPECT_TRUE(made) << made.error().display();
        if (!made) return;
        EXPECT_TRUE(std::holds_alternative<ara_bridge_outcome::Bridged>(made->outcome));
        instance = std::move(made->instance);
        EXPECT_TRUE(made->control.has_value());
        if (made->control) control.emplace(std::move(*made->control));
    }
    // Destroys the bridge and waits for its teardown.
    ~LiveBridge() {
        // A test that has reset the instance itself skips the teardown and the wait below.
        if (!instance) return;
        // Counted before destroy, so that only a release logged after this point ends the wait.
        const auto released = fake.count("release IPlugInEntryPoint");
        // A successful destroy only starts the teardown, which the coordinator finishes later.
        // After a refused destroy no release would follow, so there is nothing to wait for.
        if (instance->destroy()) {
            EXPECT_TRUE(daw::testing::eventually(
                [&] { return fake.count("release IPlugInEntryPoint") > released && !control->running(); },
                kBridgeEffectWait));
        }
    }

    [[nodiscard]] MusicalContextMailbox& musical() const { return *control->state()->musical_context; }
    // Waits until the coordinator has put a job on the main thread's queue.
    [[nodiscard]] bool coordinator_waits_on_main_thread() const {
        // The count is exactly one, so this is meant for a blocked main thread to which nobody
        // else posts jobs. Once it holds, the coordinator is stuck in its current command and
        // later commands pile up behind it.
        return daw::testing::eventually([&] { return bridges.executor->queued() == 1; }, kBridgeEffectWait);
    }

    // Members are destroyed in reverse order: control and instance go first, and the host with its
    // main-thread executor goes last, since the teardown still needs it.
    BridgeHost bridges;
    AraFakeControls fake;
    std::unique_ptr<plugin_api::PluginInstance> instance;
    std::optional<AraVst3BridgeControl> control;
};

// Gives null for an error and for every outcome other than Stored. The pointer leads into the
// argument, so with a temporary it may only be compared within the same expression.
const ara_store::Stored* stored(const std::expected<AraArchiveStoreOutcome, PluginError>& outcome) {
    return outcome ? std::get_if<ara_store::Stored>(&*outcome) : nullptr;
}

PluginError other(const char* message) { return {PluginErrorKind::Other, message}; }

TEST(AraBridgeCoordinator, StoresOneArchiveAtATime) {
    LiveBridge live;
    ASSERT_TRUE(live.control);
    // Starts out as an error, so a store that never wrote its result cannot pass for a success.
    std::expected<AraArchiveStoreOutcome, PluginError> first = std::unexpected(PluginError{});
    std::thread asking;
    {
        // While this object lives the main thread takes no jobs, so the first store cannot finish
        // and stays in flight.
        BlockedThread blocked(*live.bridges.executor);
        asking = std::thread([&] { first = live.control->store_archive_with_timeout(5s); });
        // Without this wait the second request could be sent before the first and be the one that
        // is accepted.
        ASSERT_TRUE(live.coordinator_waits_on_main_thread());
        EXPECT_EQ(live.control->store_archive_with_timeout(5s).error(),
                  other("ARA archive store busy: another request is still in flight"));
    }
    // Joined only after the block has ended, because the store needs the main thread to finish.
    // The join also makes it sound to read the result that the other thread wrote.
    asking.join();
    const auto* archive = stored(first);
    ASSERT_NE(archive, nullptr) << (first ? std::to_string(first->index()) : first.error().display());
    EXPECT_EQ(archive->archive.metadata().factory_id, DTP_ARA_FACTORY_ID);
    EXPECT_TRUE(archive->archive.bytes().starts_with(DTP_ARA_DOCUMENT_MAGIC));
    EXPECT_FALSE(live.control->store_in_flight());
    EXPECT_NE(stored(live.control->store_archive_with_timeout(5s)), nullptr) << "the next one is accepted";
}

TEST(AraBridgeCoordinator, AStoreAskedOnTheMainThreadIsRefusedWithoutBeingSent) {
    LiveBridge live;
    ASSERT_TRUE(live.control);
    // The coordinator needs the main thread to carry out a store, so a caller waiting there would
    // block the very job it waits for. The refusal has to come before anything is queued, which
    // the two checks below confirm.
    const auto refused = live.bridges.on_main_thread([&] { return live.control->store_archive_with_timeout(1s); });
    EXPECT_EQ(refused.error(), other("ARA archive store cannot synchronously wait on its model worker"));
    EXPECT_FALSE(live.control->store_in_flight());
    EXPECT_EQ(count_starting(live.fake.calls(), "storeObjectsToArchive"), 0u);
}

TEST(AraBridgeCoordinator, AStoreThatTimedOutKeepsTheNextBusyUntilTheCoordinatorFinishedIt) {
    LiveBridge live;
    ASSERT_TRUE(live.control);
    {
        BlockedThread blocked(*live.bridges.executor);
        // The timeout ends only the caller's wait. The command stays with the coordinator, so the
        // next request is turned away as busy although nobody waits for the first any more.
        EXPECT_EQ(live.control->store_archive_with_timeout(50ms).error(),
                  other("ARA archive store timed out waiting for the model worker"));
        EXPECT_EQ(live.control->store_archive_with_timeout(50ms).error(),
                  other("ARA archive store busy: another request is still in flight"));
        EXPECT_TRUE(live.control->store_in_flight());
    }
    ASSERT_TRUE(daw::testing::eventually([&] { return !live.control->store_in_flight(); }, kBridgeEffectWait));
    // One call and not two: the request that timed out still ran once the main thread was free,
    // and the one answered as busy was never sent.
    EXPECT_EQ(count_starting(live.fake.calls(), "storeObjectsToArchive"), 1u) << "the late store ran";
    EXPECT_NE(stored(live.control->store_archive_with_timeout(5s)), nullptr);
}

TEST(AraBridgeCoordinator, OfSeveralMusicalContextsInOneTickOnlyTheNewestIsApplied) {
    LiveBridge live;
    ASSERT_TRUE(live.control);
    std::thread asking;
    {
        // The coordinator is held inside a store, so all three wait for one tick.
        BlockedThread blocked(*live.bridges.executor);
        asking = std::thread([&] { static_cast<void>(live.control->store_archive_with_timeout(5s)); });
        ASSERT_TRUE(live.coordinator_waits_on_main_thread());
        // The mailbox holds one waiting context: 2 takes the empty slot, 3 pushes out 2, and 4
        // pushes out 3. A second 4 is not newer than the one waiting, so it is refused and changes
        // nothing.
        EXPECT_EQ(live.control->update_musical_context(shared_timeline(2)), MusicalContextMailbox::Queued);
        EXPECT_EQ(live.control->update_musical_context(shared_timeline(3)),
                  MusicalContextMailbox::QueuedDisplacingOlder);
        EXPECT_EQ(live.control->update_musical_context(shared_timeline(4)),
                  MusicalContextMailbox::QueuedDisplacingOlder);
        EXPECT_EQ(live.control->update_musical_context(shared_timeline(4)), MusicalContextMailbox::RefusedAsStale);
    }
    asking.join();
    // The coordinator applies the context on a later tick, after the store has been answered, so
    // the join above is not enough to see it.
    ASSERT_TRUE(daw::testing::eventually([&] { return live.musical().applied() == 1; }, kBridgeEffectWait));
    EXPECT_EQ(live.musical().last_applied_revision(), 4u);
    // Revisions 2 and 3 were displaced. The refused second 4 counts neither as replaced nor as
    // failed.
    EXPECT_EQ(live.musical().replaced(), 2u);
    EXPECT_EQ(live.musical().failed(), 0u);
    EXPECT_EQ(count_starting(live.fake.calls(), "updateMusicalContextContent"), 1u);
}

TEST(AraBridgeCoordinator, AMusicalContextTheMainThreadRefusedIsTriedAgainWithoutANewSubmission) {
    LiveBridge live;
    ASSERT_TRUE(live.control);
    // The executor turns down one job, so the first attempt fails before it reaches the plug-in.
    // The coordinator has to keep revision 2 and offer it again by itself: one failure, one
    // application and a single plug-in call from one submission.
    live.bridges.executor->refuse_next(1);
    ASSERT_TRUE(live.control->update_musical_context(shared_timeline(2)));
    ASSERT_TRUE(daw::testing::eventually([&] { return live.musical().applied() == 1; }, kBridgeEffectWait));
    EXPECT_EQ(live.musical().failed(), 1u);
    EXPECT_EQ(live.musical().last_applied_revision(), 2u);
    EXPECT_EQ(count_starting(live.fake.calls(), "updateMusicalContextContent"), 1u);
}

TEST(AraBridgeCoordinator, AMusicalContextThePlugInRefusedIsNotTriedAgain) {
    LiveBridge live;
    ASSERT_TRUE(live.control);
    // The script is swapped on the main thread, where the updates run too, so a change cannot land
    // in the middle of an update.
    const auto configure = [&](std::uint32_t throwing) {
        live.bridges.on_main_thread(
            [&] { live.fake.configure(logged_component_script([&](DtpAraScript& s) { s.throwing = throwing; })); });
    };
    configure(DTP_ARA_THROW_UPDATE_CONTENT);
    ASSERT_TRUE(live.control->update_musical_context(shared_timeline(2)));
    // The failure has to be seen before the script is reset. Otherwise revision 2 could reach a
    // plug-in that no longer throws and be applied.
    ASSERT_TRUE(daw::testing::eventually([&] { return live.musical().failed() == 1; }, kBridgeEffectWait));
    configure(0);
    ASSERT_TRUE(live.control->update_musical_context(shared_timeline(3)));
    ASSERT_TRUE(daw::testing::eventually([&] { return live.musical().applied() == 1; }, kBridgeEffectWait));
    // Still one failure after revision 3 went through, so revision 2 was dropped and not put back
    // in the mailbox.
    EXPECT_EQ(live.musical().failed(), 1u);
    EXPECT_EQ(live.musical().last_applied_revision(), 3u);
    EXPECT_EQ(live.fake.count("updateMusicalContextContent throws"), 1u) << "revision 2 was tried once";
}

TEST(AraBridgeCoordinator, ThePlugInsPlaybackRequestsReachTheTransportInCallOrder) {
    LiveBridge live(test_bundle("Ara"), [](DtpAraScript& s) {
        // Each row is a kind and two numbers, whose meaning depends on the kind: {2, 2.5, 0}
        // arrives as Locate{2.5}, {3, 1.0, 4.0} as SetCycleRange{1.0, 4.0}, and the 1.0 in {4,
        // 1.0, 0} as EnableCycle{true}.
        const DtpAraPlaybackRequest requests[] = {{0, 0, 0}, {2, 2.5, 0}, {3, 1.0, 4.0}, {4, 1.0, 0}, {1, 0, 0}};
        s.playback_request_count = std::size(requests);
        std::copy(std::begin(requests), std::end(requests), s.playback_requests);
    });
    ASSERT_TRUE(live.control);
    namespace api = plugin_api;
    EXPECT_THAT(live.bridges.sink->wait_for(5), ElementsAre(api::PluginTransportRequest(api::StartPlayback{}),
                                                            api::PluginTransportRequest(api::Locate{2.5}),
                                                            api::PluginTransportRequest(api::SetCycleRange{1.0, 4.0}),
                                                            api::PluginTransportRequest(api::EnableCycle{true}),
                                                            api::PluginTransportRequest(api::StopPlayback{})));
    // The sink notes the name of the thread that called it, and each request has to come from the
    // coordinator.
    EXPECT_THAT(live.bridges.sink->roles(), Each(std::string("ara-model")));
}

TEST(AraBridgeCoordinator, AfterDestroyTheControlAnswersThatTheWorkerIsNotRunning) {
    LiveBridge live;
    ASSERT_TRUE(live.control);
    ASSERT_TRUE(live.instance->destroy());
    // The control outlives the bridge and stays usable: both requests get an error at once, and
    // the mailbox can still be read afterwards.
    EXPECT_EQ(live.control->update_musical_context(shared_timeline(2)).error(),
              other("ARA model worker is not running"));
    EXPECT_EQ(live.control->store_archive_with_timeout(1s).error(), other("ARA model worker is not running"));
    ASSERT_TRUE(eventually_called(live.fake, "release IPlugInEntryPoint"));
    EXPECT_EQ(live.musical().applied(), 0u);
    // With the instance gone, the fixture's destructor does not call destroy a second time.
    live.instance.reset();
}

TEST(AraBridgeCoordinator, AFullCommandQueueAtDestroyLeavesTheCompanionAndSessionQuarantinedForGood) {
    TempDir copies;
    // A copy at its own path is loaded as a separate module, so what stays quarantined here is not
    // shared with tests that use the original bundle.
    LiveBridge live(copy_bundle("Ara", copies.path(), "AraBridgeFullQueue"));
    ASSERT_TRUE(live.control);
    // The count covers the whole process and earlier tests may have added to it, so only
    // differences from this value are checked.
    const auto quarantined = quarantined_count();
    // Keeps the receiving ends alive, so that every queued store still has somewhere to send its
    // answer.
    std::vector<ChannelReceiver<AraArchiveStoreOutcome>> answers;
    const auto send_store = [&] {
        auto [reply, answer] = make_bounded_channel<AraArchiveStoreOutcome>(1);
        answers.push_back(std::move(answer));
        // Writes to the channel directly, past the control's rule of one store at a time, which
        // would never let the queue fill. The result of try_send is empty when the command was
        // taken, hence the negation.
        return !live.control->state()->commands.try_send(
            AraBridgeWorkerCommand{AraBridgeWorkerCommand::StoreArchive{std::move(reply)}});
    };
    {
        BlockedThread blocked(*live.bridges.executor);
        ASSERT_TRUE(send_store());
        // The coordinator must have taken the first command out of the queue before the loop fills
        // it. Capacity plus one stores are then under way, which is the number of calls expected
        // at the end.
        ASSERT_TRUE(live.coordinator_waits_on_main_thread());
        for (std::size_t i = 0; i < kAraWorkerCommandCapacity; ++i) ASSERT_TRUE(send_store());
        // The queue has no room for the shutdown command, and destroy reports that instead of
        // waiting. The companion goes into quarantine at once, the session only when the
        // coordinator ends.
        auto destroyed = live.instance->destroy();
        ASSERT_FALSE(destroyed);
        EXPECT_EQ(destroyed.error(), (PluginError{PluginErrorKind::DestroyFailed,
                                                  "ARA model worker command queue is full; plug-in instance was "
                                                  "quarantined"}));
        EXPECT_EQ(quarantined_count(), quarantined + 1);
    }
    // The coordinator answers what was queued, then finds its channel closed
    // and keeps the session too.
    ASSERT_TRUE(daw::testing::eventually([&] { return quarantined_count() == quarantined + 2; }, kBridgeEffectWait));
    EXPECT_FALSE(live.control->running());
    EXPECT_EQ(count_starting(live.fake.calls(), "storeObjectsToArchive"), kAraWorkerCommandCapacity + 1);
    EXPECT_EQ(count_starting(live.fake.calls(), "component terminate"), 0u) << "never destroyed";
    EXPECT_EQ(live.fake.count("destroyDocumentController"), 0u);
    // Destroy has already failed for good, so the instance is dropped here to keep the fixture
    // from trying again.
    live.instance.reset();
}

TEST(AraBridgeCoordinator, ACoordinatorWhoseChannelClosedKeepsItsSessionAndDestroyFindsItGone) {
    TempDir copies;
    LiveBridge live(copy_bundle("Ara", copies.path(), "AraBridgeClosed"));
    ASSERT_TRUE(live.control);
    const auto quarantined = quarantined_count();
    // Closing the channel from outside ends the coordinator without a shutdown command, so it may
    // not tear the session down and quarantines it instead.
    live.control->state()->commands.close();
    // The coordinator has to be gone before destroy is called, so that the two quarantine counts
    // can be told apart: first the session, then the companion.
    ASSERT_TRUE(daw::testing::eventually([&] { return !live.control->running(); }, kBridgeEffectWait));
    EXPECT_EQ(quarantined_count(), quarantined + 1) << "the session";
    auto destroyed = live.instance->destroy();
    ASSERT_FALSE(destroyed);
    EXPECT_EQ(destroyed.error(), (PluginError{PluginErrorKind::DestroyFailed,
                                              "ARA model worker command channel disconnected; plug-in instance was "
                                              "quarantined"}));
    EXPECT_EQ(quarantined_count(), quarantined + 2) << "and the companion";
    EXPECT_EQ(count_starting(live.fake.calls(), "component terminate"), 0u);
    live.instance.reset();
}

TEST(AraBridgeCoordinator, ABridgeWhoseActivationHungIsTornDownWithoutItsQuarantinedCompanion) {
    ::setenv("DAW_VST3_TEST_BLOCK_MS", "600", 1);
    TempDir copies;
    // The host waits 300 ms for a main-thread job while the block is set to 600, so activation
    // gives up before setActive returns.
    LiveBridge live(copy_bundle("AraBlockActivate", copies.path(), "AraBridgeHungActivation"), {},
                    DTP_PLAIN_EFFECT_CID, 300ms);
    ASSERT_TRUE(live.instance);
    auto hung = live.instance->activate(48'000, 256);
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().display(), "StateFailed: VST3 main-thread activation did not return the instance");
    run_queued(*live.bridges.executor); // setActive has returned
    // Only the companion was lost to the hung activation. The coordinator still runs and accepts
    // the shutdown, so the document controller is destroyed in the normal way.
    ASSERT_TRUE(live.instance->destroy());
    ASSERT_TRUE(eventually_called(live.fake, "release IPlugInEntryPoint"));
    EXPECT_EQ(live.fake.count("destroyDocumentController"), 1u);
    EXPECT_EQ(count_starting(live.fake.calls(), "component terminate"), 0u) << "the quarantined companion stays";
    EXPECT_TRUE(daw::testing::eventually([&] { return !live.control->running(); }, kBridgeEffectWait));
    live.instance.reset();
    ::unsetenv("DAW_VST3_TEST_BLOCK_MS");
}

TEST(AraBridgeCoordinator, AViewFactoryStillHeldPostponesTheTeardownUntilItIsDropped) {
    LiveBridge live(test_bundle("AraEditor"), {}, DTP_GAIN_COMPONENT_CID);
    ASSERT_TRUE(live.instance);
    // Detaching the view factory and the lease belong to the concrete bridge type, not to the
    // general plug-in interface.
    auto* bridge = dynamic_cast<AraBridgeOwnedPluginInstance*>(live.instance.get());
    ASSERT_NE(bridge, nullptr);
    auto factory = bridge->detach_view_factory();
    ASSERT_TRUE(factory);
    // Taken before destroy, as the means to see from outside that the teardown has reached its
    // wait for the factory.
    const auto lease = bridge->view_lease();
    ASSERT_TRUE(live.instance->destroy());
    ASSERT_TRUE(daw::testing::eventually([&] { return lease->teardown_waiting(); }, kBridgeEffectWait));
    // The wait comes before any ARA teardown, so a view made by the factory never outlives its
    // document controller.
    EXPECT_EQ(live.fake.count("destroyDocumentController"), 0u);
    const pthread_t main = live.bridges.main_pthread();
    // Dropping the factory is what lets the teardown go on. It is done on the main thread, the
    // same thread on which the teardown calls are then expected.
    live.bridges.on_main_thread([&] { factory.reset(); });
    ASSERT_TRUE(eventually_called(live.fake, "release IPlugInEntryPoint"));
    // The log is compared from this selection notice on, which leaves out the calls made while the
    // bridge was set up.
    EXPECT_THAT(calls_from(live.fake, "editor view notifySelection size=48 regions=0 sequences=0 range=none"),
                ElementsAreArray(ordered_teardown_calls(main)));
    live.instance.reset();
}

} // namespace
} // namespace daw::plugin_vst3
