/*
 * Retired engine objects are wrapped in one move-only style item here, and the tests pin how such
 * an item names its kind, says whether it must be released on the main thread, and comes apart in
 * bounded steps. Items travel from the audio thread through a ring to drain, which releases them
 * in place or moves them on to a main-thread queue that a manually run dispatcher empties. A
 * shared log records the order in which sources are reclaimed, and plug-in probes count destroy
 * calls. Both outlive the objects they watch, so results can be read after release.
 */
#include "daw/plugin_host/graveyard_item.hpp"

#include <daw/testing/allocation_trap.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "daw/audio_api/main_thread_retirement_queue.hpp"
#include "daw/audio_api/realtime_reclaim_backlog.hpp"
#include "daw/audio_api/testing/manual_main_thread_dispatcher.hpp"
#include "daw/core/spsc_ring.hpp"
#include "daw/mixer/track_input_source_id.hpp"
#include "daw/plugin_api/testing/fake_plugin.hpp"
#include "daw/plugin_host/plugin_instrument_node.hpp"

namespace {

using namespace daw::plugin_host;
using daw::audio_api::MidiEventBlock;
using daw::audio_api::testing::ManualMainThreadDispatcher;
using daw::core::AudioSourceId;
using daw::plugin_api::testing::FakePlugin;
using Kind = GraveyardItem::Kind;

// Records, in one shared list, which source was reclaimed and on which thread role.
struct ReclaimLog {
    std::vector<std::string> entries;
};

// Silent source whose only visible effect is adding its name to the log when it is reclaimed. The
// log is held by shared pointer because the test reads it after the source itself is gone.
class LoggedSource final : public daw::audio_api::AudioSource {
public:
    LoggedSource(std::string name, bool main_thread, std::shared_ptr<ReclaimLog> log)
        : name_(std::move(name)), main_thread_(main_thread), log_(std::move(log)) {}
    void render(std::uint64_t, std::uint32_t, std::span<float>) noexcept override {}
    [[nodiscard]] std::string_view debug_label() const noexcept override { return name_; }
    void reclaim_on_control_thread() override { log_->entries.push_back(name_); }
    // The answer is fixed at construction, so a test can make two sources that differ in nothing
    // but the thread they ask for.
    [[nodiscard]] bool needs_main_thread_reclaim() const noexcept override { return main_thread_; }

private:
    std::string name_;
    bool main_thread_;
    std::shared_ptr<ReclaimLog> log_;
};

// The source is converted to a pointer to the base class first, so the item is built from an
// AudioSource pointer and not from the derived type.
GraveyardItem source_item(std::string name, bool main_thread, std::shared_ptr<ReclaimLog> log) {
    return GraveyardItem(std::unique_ptr<daw::audio_api::AudioSource>(
        std::make_unique<LoggedSource>(std::move(name), main_thread, std::move(log))));
}

daw::mixer::Mixer empty_mixer() {
    return daw::mixer::Mixer::with_track_input_source_id_resolver(
        [](const std::string& id) { return daw::mixer::default_track_input_source_id(id); });
}

TEST(GraveyardItemTest, OnlyPluginObjectsAndSourcesThatAskNeedTheMainThread) {
    auto log = std::make_shared<ReclaimLog>();
    struct Case {
        GraveyardItem item;
        Kind kind;
        bool main_thread;
    };
    // The kind follows the type the item was built from, not its contents: the capture writer
    // pointer is null and still gives CaptureTapWriter. Only for sources does the thread answer
    // vary by object, which is why that kind has two rows. The runtime and the track signal path
    // need the main thread even when they hold no plug-in.
    Case cases[] = {
        {GraveyardItem(std::make_unique<MidiEventBlock>(MidiEventBlock::with_capacity(4))), Kind::MidiBlock, false},
        {GraveyardItem(std::unique_ptr<daw::plugin_api::PluginInstance>(FakePlugin::make())), Kind::PluginInstance, true},
        {GraveyardItem(std::unique_ptr<daw::mixer::CaptureRingWriter>()), Kind::CaptureTapWriter, false},
        {source_item("plain", false, log), Kind::AudioSource, false},
        {source_item("asks", true, log), Kind::AudioSource, true},
        {GraveyardItem(daw::audio_graph::SourceGainShape{}), Kind::ClipGainShape, false},
        {GraveyardItem(daw::mixer::HardwareRoutingPlan{}), Kind::HardwareRoutingPlan, false},
        {GraveyardItem(daw::audio_graph::CompiledMixerGraph::empty(16)), Kind::RenderPlan, false},
        {GraveyardItem(std::make_unique<ProjectRuntimeReplacement>(ProjectRuntimeReplacement::create(empty_mixer()))),
         Kind::ProjectRuntime, true},
        {GraveyardItem(daw::mixer::RetiredTrackSignalPath{}), Kind::TrackSignalPath, true},
    };
    for (Case& c : cases) {
        EXPECT_EQ(c.item.kind(), c.kind);
        // The kind is printed as a number so that a failure in the loop shows which row it came
        // from.
        EXPECT_EQ(c.item.needs_main_thread_reclaim(), c.main_thread) << static_cast<int>(c.kind);
    }
}

TEST(GraveyardItemTest, ReplacedRuntimeComesApartOneInstrumentNodePerStep) {
    std::vector<std::shared_ptr<daw::plugin_api::testing::FakePluginProbe>> probes;
    auto runtime = std::make_unique<ProjectRuntimeReplacement>(ProjectRuntimeReplacement::create(empty_mixer()));
    for (std::uint64_t i = 0; i < 3; ++i) {
        auto instrument = FakePlugin::make();
        // The probe must be taken before the instrument is moved into its node. It is shared, so
        // its destroy count can still be read once the plug-in is gone.
        probes.push_back(instrument->probe());
        const AudioSourceId id{5000 + i};
        runtime->mixer.add_source(id, std::make_unique<PluginInstrumentNode>(std::move(instrument), 64, "node"));
        // The id is listed here as well as in the mixer, which marks the source as an instrument
        // node. The next test leaves this list empty, and its sources go in batches instead of one
        // per step.
        runtime->instrument_node_ids.push_back(id);
    }
    GraveyardItem item(std::move(runtime));
    // Counting starts at 1 because the call that returns false and ends the loop is a step too.
    // Inside the loop, steps is therefore one more than the number of calls made so far.
    int steps = 1;
    while (item.reclaim_step()) {
        ++steps;
        const int released = static_cast<int>(std::count_if(probes.begin(), probes.end(), [](const auto& p) {
            return p->destroy_calls.load() == 1;
        }));
        // The body runs with steps at 2, 3, 4 and 5, so the expected counts are 1, 2, 3 and 3. The
        // fourth call frees no further node, and min keeps the expectation at three.
        EXPECT_EQ(released, std::min(steps - 1, 3)) << "one node per step, newest first";
    }
    EXPECT_EQ(steps, 5) << "three nodes, the effect chains, and the step that reports completion";
    EXPECT_EQ(probes[2]->destroy_calls.load(), 1u);
}

// Forty sources, each with one effect in its own chain, must go in bounded batches: 16, then 16,
// then the last 8. Counting destroyed effects shows that a chain is freed in the same step as its
// source.
TEST(GraveyardItemTest, ALargeReplacedRuntimeFreesItsSourcesAndTheirChainsSixteenPerStep) {
    std::vector<std::shared_ptr<daw::plugin_api::testing::FakePluginProbe>> effects;
    auto log = std::make_shared<ReclaimLog>();
    auto runtime = std::make_unique<ProjectRuntimeReplacement>(ProjectRuntimeReplacement::create(empty_mixer()));
    for (std::uint64_t i = 0; i < 40; ++i) {
        const AudioSourceId id{7000 + i};
        runtime->mixer.add_source(id, std::make_unique<LoggedSource>("source", false, log));
        auto effect = FakePlugin::make();
        effects.push_back(effect->probe());
        // The chain must exist as soon as the source has been added, since the next line
        // dereferences it.
        ASSERT_NE(runtime->mixer.source_chain_mut(id), nullptr);
        runtime->mixer.source_chain_mut(id)->append(std::move(effect));
    }
    auto bus_effect = FakePlugin::make();
    const auto bus_probe = bus_effect->probe();
    runtime->mixer.master_chain().append(std::move(bus_effect));
    GraveyardItem item(std::move(runtime));
    const auto destroyed = [&] {
        return std::count_if(effects.begin(), effects.end(), [](const auto& p) { return p->destroy_calls.load() == 1; });
    };
    // Only calls that return true add an entry, so the final step that reports completion leaves
    // no fourth value. The entries are running totals, not the size of each batch.
    std::vector<long> per_step;
    while (item.reclaim_step()) per_step.push_back(destroyed());
    EXPECT_EQ(per_step, (std::vector<long>{16, 32, 40})) << "then the step that reports completion";
    EXPECT_EQ(bus_probe->destroy_calls.load(), 1u) << "with the last sources";
}

// The engine thread's chore: release each retired item in order, handing
// main-thread ones to the queue unreleased.
void drain(daw::core::SpscRing<GraveyardItem>& ring,
           daw::audio_api::MainThreadRetirementQueue<GraveyardItem>* queue) {
    // An empty optional from try_pop means the ring has run dry, and that ends the loop.
    while (std::optional<GraveyardItem> item = ring.try_pop()) {
        if (queue != nullptr && item->needs_main_thread_reclaim()) {
            // The item is moved on whole, so nothing it owns is released here. From now on the
            // queue owns it.
            queue->retire(std::move(*item));
        } else {
            std::move(*item).reclaim_on_control_thread();
        }
    }
}

// Five items are retired in mixed order. Engine-1 and engine-2 are released during the drain,
// while main-1, the plug-in and main-2 wait in the queue until the dispatcher runs.
TEST(GraveyardItemTest, RetiredItemsAreReleasedInOrderWithPluginObjectsOnTheMainThread) {
    auto log = std::make_shared<ReclaimLog>();
    daw::core::SpscRing<GraveyardItem> ring(256);
    daw::audio_api::RealtimeReclaimBacklog<GraveyardItem> backlog(192);
    auto dispatcher = std::make_shared<ManualMainThreadDispatcher>();
    auto queue = daw::audio_api::MainThreadRetirementQueue<GraveyardItem>::create(dispatcher);

    auto plugin = FakePlugin::make();
    auto plugin_probe = plugin->probe();
    // The items are built in advance because building them allocates, which the no-allocation
    // check around the retire call would report.
    std::vector<GraveyardItem> built;
    built.push_back(source_item("engine-1", false, log));
    built.push_back(source_item("main-1", true, log));
    built.push_back(GraveyardItem(std::unique_ptr<daw::plugin_api::PluginInstance>(std::move(plugin))));
    built.push_back(source_item("engine-2", false, log));
    built.push_back(source_item("main-2", true, log));

    // The audio thread retires them without allocating or freeing.
    for (GraveyardItem& item : built) {
        DAW_EXPECT_NO_ALLOCATION(EXPECT_TRUE(backlog.retire_or_abandon(ring, std::move(item), 0)));
    }
    drain(ring, queue.get());
    EXPECT_EQ(log->entries, (std::vector<std::string>{"engine-1", "engine-2"}));
    EXPECT_EQ(plugin_probe->destroy_calls.load(), 0u) << "nothing of the plug-in is released off the main thread";
    EXPECT_EQ(queue->pending(), 3u);

    // The dispatcher runs the posted work here, in the test's own thread, so the moment of
    // main-thread release is exact. The two groups each keep their own order, but main-1 ends up
    // after engine-2 although it was retired earlier.
    dispatcher->run_all();
    EXPECT_EQ(log->entries, (std::vector<std::string>{"engine-1", "engine-2", "main-1", "main-2"}));
    EXPECT_EQ(plugin_probe->destroy_calls.load(), 1u);
    EXPECT_EQ(queue->pending(), 0u);
}

// With a null queue, drain ignores the wish for the main thread. Source "a" asks for it and is
// still released at once, in ring order before "b". The MIDI block between them writes no log
// entry.
TEST(GraveyardItemTest, WithoutAQueueEverythingIsReleasedOnTheEngineThread) {
    auto log = std::make_shared<ReclaimLog>();
    daw::core::SpscRing<GraveyardItem> ring(8);
    ASSERT_TRUE(ring.try_push(source_item("a", true, log)));
    ASSERT_TRUE(ring.try_push(GraveyardItem(std::make_unique<MidiEventBlock>(MidiEventBlock::with_capacity(4)))));
    ASSERT_TRUE(ring.try_push(source_item("b", false, log)));
    drain(ring, nullptr);
    EXPECT_EQ(log->entries, (std::vector<std::string>{"a", "b"}));
}

} // namespace
