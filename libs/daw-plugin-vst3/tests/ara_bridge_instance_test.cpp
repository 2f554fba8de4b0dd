// The ARA bridge instance and its editor lease over a test companion whose
// views open: views and factories counted, destroy refused under an open
// view, the companion handed to the coordinator's channel (held here by the
// test) on destroy and drop, every call after destroy answered without the
// companion, shutdown sends that cannot be made, and the teardown's wait for
// editors with its diagnostic line.

#include "daw/plugin_vst3/ara_bridge/bridge_instance.hpp"
#include "daw/plugin_vst3/instance_quarantine.hpp"

#include "daw/testing/eventually.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <variant>
#include <vector>

namespace daw::plugin_vst3 {
namespace {

using plugin_api::PluginError;
using plugin_api::PluginErrorKind;
using namespace std::chrono_literals;

// What the test companion and its views were asked.
struct CompanionCalls {
    std::atomic<int> companion{0}; // every call but descriptor, parameter_store and gesture_queue
    // Goes up after the refusal check in open_view, so a refused open leaves it alone and it
    // equals the number of views handed out.
    std::atomic<int> views_opened{0};
    // Counts calls to close(), not closed views: closing one view twice adds two.
    std::atomic<int> views_closed{0};
    // Counted in the view's destructor whether or not close() ran before, so a test can tell a
    // dropped view from a closed one.
    std::atomic<int> views_dropped{0};
    std::atomic<bool> refuse_open{false};
};

// Holds the counters by shared_ptr, because a view may outlive the companion and its destructor
// still writes to them.
class CountedView final : public plugin_api::PluginViewHandle {
public:
    explicit CountedView(std::shared_ptr<CompanionCalls> calls) : calls_(std::move(calls)) {}
    ~CountedView() override { ++calls_->views_dropped; }
    [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> requested_size() override { return {640, 480}; }
    std::expected<bool, PluginError> resize(std::uint32_t, std::uint32_t) override { return true; }
    [[nodiscard]] bool can_resize() override { return true; }
    bool try_set_content_scale(float) override { return false; }
    [[nodiscard]] std::shared_ptr<plugin_api::PluginViewResizeRequests> resize_requests() override { return requests_; }
    void set_host_resize_in_progress(bool) override {}
    void close() override { ++calls_->views_closed; }

private:
    std::shared_ptr<CompanionCalls> calls_;
    std::shared_ptr<plugin_api::PluginViewResizeRequests> requests_ =
        std::make_shared<plugin_api::PluginViewResizeRequests>();
};

// Keeps the shared counters and no pointer to the companion, so a test may go on using a factory
// after the bridge has given its companion away.
class CountedViewFactory final : public plugin_api::PluginViewFactory {
public:
    explicit CountedViewFactory(std::shared_ptr<CompanionCalls> calls) : calls_(std::move(calls)) {}
    std::expected<std::unique_ptr<plugin_api::PluginViewHandle>, PluginError> open_view(
        plugin_api::NativeViewParent) override {
        // The flag is read on every open, so a test can set it after the factory was detached.
        // Returning here comes before the count, which keeps views_opened to real openings.
        if (calls_->refuse_open) return std::unexpected(PluginError{PluginErrorKind::ViewFailed, "no editor today"});
        ++calls_->views_opened;
        return std::make_unique<CountedView>(calls_);
    }

private:
    std::shared_ptr<CompanionCalls> calls_;
};

// A companion that hands out a factory on every request.
class CountedCompanion final : public plugin_api::PluginInstance {
public:
    explicit CountedCompanion(std::shared_ptr<CompanionCalls> calls) : calls_(std::move(calls)) {
        descriptor_.info.name = "Counted";
    }
    [[nodiscard]] const plugin_api::PluginDescriptor& descriptor() const noexcept override { return descriptor_; }
    std::expected<void, PluginError> activate(std::uint32_t, std::uint32_t) override { return call(); }
    std::expected<void, PluginError> activate_offline(std::uint32_t, std::uint32_t) override { return call(); }
    std::expected<void, PluginError> deactivate() override { return call(); }
    std::expected<void, plugin_api::PluginProcessError> process_audio(plugin_api::PluginProcessBlock&) override {
        ++calls_->companion;
        return {};
    }
    std::expected<void, plugin_api::PluginProcessError> flush_pending_state_changes() override {
        ++calls_->companion;
        return {};
    }
    std::expected<plugin_api::StateBytes, PluginError> get_state() override {
        ++calls_->companion;
        return plugin_api::StateBytes{};
    }
    std::expected<void, PluginError> set_state(std::span<const std::uint8_t>) override { return call(); }
    std::expected<std::optional<plugin_api::StateBytes>, PluginError> get_controller_state() override {
        ++calls_->companion;
        return std::nullopt;
    }
    std::expected<void, PluginError> set_controller_state(std::span<const std::uint8_t>) override { return call(); }
    std::expected<plugin_api::PluginStateBundle, PluginError> get_state_bundle() override {
        ++calls_->companion;
        return plugin_api::PluginStateBundle{};
    }
    std::expected<void, PluginError> set_state_bundle(const plugin_api::PluginStateBundle&) override { return call(); }
    // Hands out the same object on every call. The after-destroy test relies on that when it
    // compares pointers to show that the bridge kept the store.
    [[nodiscard]] std::shared_ptr<plugin_api::PluginParamStore> parameter_store() override { return store_; }
    [[nodiscard]] std::shared_ptr<plugin_api::ParamGestureQueue> gesture_queue() override { return gestures_; }
    // Answers true so that a false from the bridge can only be the bridge's own answer.
    bool set_parameter_normalized_at(std::uint32_t, std::uint32_t, float) noexcept override {
        ++calls_->companion;
        return true;
    }
    [[nodiscard]] std::unique_ptr<plugin_api::PluginViewFactory> detach_view_factory() override {
        ++calls_->companion;
        return std::make_unique<CountedViewFactory>(calls_);
    }
    // Counted like the other calls, so a companion count of zero also proves that destroy() never
    // reached the companion.
    std::expected<void, PluginError> destroy() override { return call(); }

private:
    std::expected<void, PluginError> call() {
        ++calls_->companion;
        return {};
    }

    std::shared_ptr<CompanionCalls> calls_;
    plugin_api::PluginDescriptor descriptor_;
    std::shared_ptr<plugin_api::PluginParamStore> store_ = std::make_shared<plugin_api::PluginParamStore>(1);
    std::shared_ptr<plugin_api::ParamGestureQueue> gestures_ = std::make_shared<plugin_api::ParamGestureQueue>();
};

// A bridge over the counted companion whose coordinator channel the test
// reads itself; no coordinator thread runs.
struct CountedBridge {
    // One call makes both ends of the channel, so the pair goes through a private constructor that
    // moves the sender into the state and keeps the receiver for the test.
    CountedBridge() : CountedBridge(make_bounded_channel<AraBridgeWorkerCommand>(kAraWorkerCommandCapacity)) {}

    // The command the bridge sent, if any.
    std::optional<AraBridgeWorkerCommand> sent() {
        // Does not wait: a command has to be queued by the time the bridge call under test
        // returns. A command found is taken out of the channel, so asking twice shows whether a
        // second one was sent. Must not be called once commands has been reset.
        auto received = commands->receive_for(0ns);
        if (auto* command = std::get_if<AraBridgeWorkerCommand>(&received)) return std::move(*command);
        return std::nullopt;
    }

    // The order of these members matters. The bridge's initialiser uses calls, lease and state, so
    // they come before it. Destruction runs the other way, so the bridge goes first, while the
    // receiver is still there for the shutdown it sends.
    std::shared_ptr<CompanionCalls> calls = std::make_shared<CompanionCalls>();
    std::shared_ptr<AraBridgeViewLease> lease = AraBridgeViewLease::create();
    std::shared_ptr<AraVst3BridgeControlState> state;
    // Held by pointer so that a test can drop the receiving end alone and leave the bridge with a
    // disconnected channel.
    std::unique_ptr<ChannelReceiver<AraBridgeWorkerCommand>> commands;
    std::unique_ptr<AraBridgeOwnedPluginInstance> bridge;

private:
    // The default-constructed thread id and thread stand for no thread, so the worker owner has
    // nothing to join and commands stay in the channel until the test reads them.
    explicit CountedBridge(
        std::pair<ChannelSender<AraBridgeWorkerCommand>, ChannelReceiver<AraBridgeWorkerCommand>> channel)
        : state(std::make_shared<AraVst3BridgeControlState>(std::move(channel.first), std::thread::id(),
                                                            std::make_shared<PlaybackMailbox>(),
                                                            std::make_shared<MusicalContextMailbox>(1))),
          commands(std::make_unique<ChannelReceiver<AraBridgeWorkerCommand>>(std::move(channel.second))),
          bridge(std::make_unique<AraBridgeOwnedPluginInstance>(AraBridgeWorkerOwner(state, std::thread()),
                                                                std::make_unique<CountedCompanion>(calls), lease)) {}
};

// The test factory ignores its parent, so no window with this id has to exist.
constexpr plugin_api::NativeViewParent kParent{plugin_api::NativeViewParent::Platform::X11EmbedWindowId, 1};

TEST(AraBridgeInstance, AnOpenViewRefusesDestroyUntilClosedAndClosingLetsNoNewEditorIn) {
    CountedBridge counted;
    auto factory = counted.bridge->detach_view_factory();
    ASSERT_TRUE(factory);
    auto first = factory->open_view(kParent);
    auto second = factory->open_view(kParent);
    ASSERT_TRUE(first && second);
    EXPECT_EQ((*first)->requested_size(), (std::pair<std::uint32_t, std::uint32_t>{640, 480}));
    EXPECT_EQ(counted.lease->open_views(), 2u);
    EXPECT_EQ(counted.lease->outstanding_factories(), 1u);

    // Closing forwards each time but gives the permit back once.
    (*second)->close();
    (*second)->close();
    EXPECT_EQ(counted.calls->views_closed, 2);
    // Two views were opened and one permit came back: 2 - 1 = 1. Had the second close() returned a
    // permit too, this would be 0 and the destroy below would not be refused.
    EXPECT_EQ(counted.lease->open_views(), 1u);

    // A refused destroy still has an effect: it marks the lease as closing, and the checks that
    // follow depend on that. The companion stays with the bridge, so destroy can be tried again.
    auto refused = counted.bridge->destroy();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (PluginError{PluginErrorKind::DestroyFailed,
                                            "close 1 active ARA plug-in editor view(s) before destroy"}));
    EXPECT_FALSE(counted.sent()) << "nothing handed to the coordinator";
    EXPECT_TRUE(counted.lease->closing());
    // Uses the factory detached before the refused destroy, which shows that closing also stops
    // factories already handed out, not just new ones.
    auto late = factory->open_view(kParent);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(),
              (PluginError{PluginErrorKind::ViewFailed, "ARA plug-in is closing; a new editor view cannot be opened"}));
    EXPECT_EQ(counted.calls->views_opened, 2) << "the companion was not asked";
    EXPECT_FALSE(counted.bridge->detach_view_factory());
    EXPECT_EQ(counted.lease->outstanding_factories(), 1u);

    // A view dropped unclosed is gone before its permit.
    first->reset();
    // One, although two views were opened: the second was closed, but its handle is still held by
    // the test and so its view has not been dropped.
    EXPECT_EQ(counted.calls->views_dropped, 1);
    EXPECT_EQ(counted.lease->open_views(), 0u);
    // The same call now succeeds, as no view is open. The factory still held does not block it;
    // factories matter to the teardown's wait, not to destroy.
    ASSERT_TRUE(counted.bridge->destroy());
    auto shutdown = counted.sent();
    ASSERT_TRUE(shutdown);
    // Points into the shutdown optional, which must therefore stay alive and unmoved for the
    // checks below.
    auto* handed = std::get_if<AraBridgeWorkerCommand::Shutdown>(&shutdown->value);
    ASSERT_NE(handed, nullptr);
    EXPECT_NE(handed->companion, nullptr);
    EXPECT_EQ(handed->lease, counted.lease);
    EXPECT_FALSE(counted.state->running);
    ASSERT_TRUE(counted.bridge->destroy()) << "a second destroy does nothing";
    EXPECT_FALSE(counted.sent());
    EXPECT_EQ(counted.lease->outstanding_factories(), 1u) << "the factory still counts for the teardown";
    factory.reset();
    EXPECT_EQ(counted.lease->outstanding_factories(), 0u);
}

TEST(AraBridgeInstance, AViewThatFailsToOpenCountsNothing) {
    CountedBridge counted;
    auto factory = counted.bridge->detach_view_factory();
    ASSERT_TRUE(factory);
    // Set after the factory was detached, so the failure comes from the companion's factory and
    // not from the lease.
    counted.calls->refuse_open = true;
    auto opened = factory->open_view(kParent);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, "no editor today");
    // A permit left behind by the failed open would make a later destroy report an open view that
    // nobody can close.
    EXPECT_EQ(counted.lease->open_views(), 0u);
}

TEST(AraBridgeInstance, AfterDestroyEveryCallAnswersWithoutTheCompanion) {
    CountedBridge counted;
    auto& bridge = *counted.bridge;
    // Fetched before destroy so that the later comparison proves the same objects are returned,
    // not fresh ones.
    const auto store = bridge.parameter_store();
    const auto gestures = bridge.gesture_queue();
    ASSERT_TRUE(bridge.destroy());
    // Read after destroy, so whatever destroy itself asked of the companion is part of the
    // baseline and only later calls would change the count.
    const int companion_calls = counted.calls->companion;

    // Builds the expected error from the operation's name: destroyed("get state") reads "cannot
    // get state an ARA plug-in after it was destroyed".
    const auto destroyed = [](const char* operation) {
        return PluginError{PluginErrorKind::DestroyFailed,
                           std::string("cannot ") + operation + " an ARA plug-in after it was destroyed"};
    };
    EXPECT_EQ(bridge.descriptor().info.name, "Counted");
    EXPECT_EQ(bridge.activate(48'000, 256).error(), destroyed("activate"));
    EXPECT_EQ(bridge.activate_offline(48'000, 256).error(), destroyed("activate offline"));
    // Deactivating a destroyed bridge succeeds, unlike activating it, so a host may still run its
    // usual stop sequence.
    EXPECT_TRUE(bridge.deactivate());
    // Two channels of 64 frames make 128 samples in each buffer, matching the 64 and 2 passed to
    // the buffer views and the frames in the context.
    std::vector<float> input(2 * 64), output(2 * 64);
    daw::audio_api::FixedMidiEventBuffer midi_out;
    daw::transport::ProcessContext context;
    context.sample_rate = 48'000;
    context.frames = 64;
    auto block =
        plugin_api::PluginProcessBlock::create(context, *daw::audio_api::InputAudioBuffer::create(input, 64, 2),
                                               *daw::audio_api::OutputAudioBuffer::create(output, 64, 2), {}, midi_out);
    ASSERT_TRUE(block);
    // The two processing calls report through PluginProcessError, so they are told apart by a code
    // and not by the text used for the others.
    EXPECT_EQ(bridge.process_audio(*block).error().code, -100);
    EXPECT_EQ(bridge.flush_pending_state_changes().error().code, -100);
    EXPECT_EQ(bridge.get_state().error(), destroyed("get state"));
    EXPECT_EQ(bridge.set_state({}).error(), destroyed("set state"));
    EXPECT_EQ(bridge.get_controller_state().error(), destroyed("get controller state"));
    EXPECT_EQ(bridge.set_controller_state({}).error(), destroyed("set controller state"));
    EXPECT_EQ(bridge.get_state_bundle().error(), destroyed("get state bundle"));
    EXPECT_EQ(bridge.set_state_bundle({}).error(), destroyed("set state bundle"));
    EXPECT_EQ(bridge.parameter_store(), store);
    EXPECT_EQ(bridge.gesture_queue(), gestures);
    EXPECT_FALSE(bridge.set_parameter_normalized(0, 0.5f));
    EXPECT_FALSE(bridge.set_parameter_normalized_at(0, 3, 0.5f));
    EXPECT_FALSE(bridge.detach_view_factory());
    EXPECT_TRUE(bridge.destroy());
    EXPECT_EQ(counted.calls->companion, companion_calls);
}

TEST(AraBridgeInstance, DroppingAnInstanceThatWasNeverDestroyedHandsItsCompanionOn) {
    CountedBridge counted;
    // No destroy() came first, so the shutdown found in the channel below was sent by the bridge's
    // destructor.
    counted.bridge.reset();
    EXPECT_TRUE(counted.lease->closing());
    auto shutdown = counted.sent();
    ASSERT_TRUE(shutdown);
    EXPECT_NE(std::get<AraBridgeWorkerCommand::Shutdown>(shutdown->value).companion, nullptr);
}

TEST(AraBridgeWorkerShutdown, ACommandThatCannotBeSentQuarantinesTheCompanion) {
    struct Case {
        const char* what;
        bool fill; // else the coordinator's end of the channel is gone
        const char* message;
    } const cases[] = {
        {"a full queue", true, "ARA model worker command queue is full; plug-in instance was quarantined"},
        {"a closed channel", false, "ARA model worker command channel disconnected; plug-in instance was quarantined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CountedBridge counted;
        if (c.fill) {
            // Fills the queue to its exact capacity, and nobody reads it, so the shutdown is the
            // first command that finds no room. A false result from try_send means the command was
            // accepted.
            for (std::size_t i = 0; i < kAraWorkerCommandCapacity; ++i) {
                auto [reply, ignored] = make_bounded_channel<AraArchiveStoreOutcome>(1);
                ASSERT_FALSE(counted.state->commands.try_send(
                    AraBridgeWorkerCommand{AraBridgeWorkerCommand::StoreArchive{std::move(reply)}}));
            }
        } else {
            counted.commands.reset();
        }
        // The count belongs to the process and not to this bridge, so the test checks that it
        // rises by one and not its total.
        const auto quarantined = quarantined_count();
        auto destroyed = counted.bridge->destroy();
        ASSERT_FALSE(destroyed);
        EXPECT_EQ(destroyed.error(), (PluginError{PluginErrorKind::DestroyFailed, c.message}));
        EXPECT_EQ(quarantined_count(), quarantined + 1);
        EXPECT_EQ(counted.calls->companion, 0) << "never destroyed";
    }
}

TEST(AraBridgeViewLease, TheTeardownWaitsForEveryPermitAndSaysSoWhenThatTakesLong) {
    auto lease = AraBridgeViewLease::create();
    // One permit of each kind is taken, which gives the two counts of 1 in the diagnostic line.
    auto factory = lease->acquire_factory();
    ASSERT_TRUE(factory);
    auto view = lease->acquire_view();
    ASSERT_TRUE(view);
    ::testing::internal::CaptureStderr();
    std::atomic<bool> idle{false};
    std::thread teardown([&] {
        // A wait of zero before the diagnostic makes the line due at once, so the test need not
        // sit through a real delay.
        lease->wait_until_idle(0ns);
        idle = true;
    });
    // Both permits must still be held when the waiting starts, otherwise the line would show other
    // counts or never be written.
    ASSERT_TRUE(daw::testing::eventually([&] { return lease->teardown_waiting(); }, 2s));
    // Assigning an error destroys the permit held in the expected, which gives the view back while
    // the factory stays out.
    view = std::unexpected(PluginError{});
    EXPECT_FALSE(idle) << "the factory still holds it";
    factory.reset();
    // Joining first makes the checks below certain: the wait has returned and nothing more is
    // written to the captured stream.
    teardown.join();
    EXPECT_TRUE(idle);
    EXPECT_FALSE(lease->teardown_waiting());
    const std::string written = ::testing::internal::GetCapturedStderr();
    // Compared as a whole, so the line must appear exactly once, even though the view count fell
    // to zero while the teardown was still waiting.
    EXPECT_EQ(written, "[ara] bridge teardown is waiting for 1 open editor view(s) and 1 view factory(ies)\n");
}

} // namespace
} // namespace daw::plugin_vst3
