/*
 * Checks how plug-in latencies become delay totals per instrument and how they reach the engine.
 * The registry holds the latency and bypass state of each source, the aggregation sums them along
 * the chains, and a sync installs the result through a command sink that is replaced here by a
 * recorder. Later tests change a shared latency report, as a plug-in would, and run the follower,
 * which must update both the effect's slot and the delay table. The last one runs the follower on
 * a second thread against a removal that is still under way.
 */
#include "korvanel/plugin_runtime/delay_compensation_sync.hpp"

#include "daw/audio_api/testing/manual_main_thread_dispatcher.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace korvanel::plugin_runtime;
using Delays = std::unordered_map<AudioSourceId, std::uint32_t>;

constexpr AudioSourceId Synth{5000};
constexpr AudioSourceId FxA{5001};
constexpr AudioSourceId FxB{5002};
constexpr AudioSourceId Arp{5003};

// One row of the table test: what is registered, what is bypassed afterwards, the chains, and the
// totals expected. An instrument missing from the expected map has no delay.
struct LatencyCase {
    const char* what;
    std::vector<std::pair<AudioSourceId, std::uint32_t>> latencies;
    std::vector<AudioSourceId> bypassed;
    std::vector<InstrumentChain> chains;
    Delays expected;
};

TEST(DelayTable, SumsEffectiveLatenciesPerInstrument) {
    constexpr std::uint32_t max = 4294967295U;
    const std::vector<InstrumentChain> synth_chain = {{Synth, {FxA, FxB}}};
    // A total is the instrument's own latency plus that of its chain members, with bypassed and
    // unknown sources adding 0: 64 + 128 + 0 = 192, or 64 once FxA is bypassed. Sums clamp at the
    // 32-bit maximum; max - 10 + 7 + 7 would otherwise wrap round to 3. In the repeated case the
    // first total, 5, is replaced by 2, not added to it.
    const LatencyCase cases[] = {
        {"instrument and two effects", {{Synth, 64}, {FxA, 128}, {FxB, 0}}, {}, synth_chain, {{Synth, 192}}},
        {"bypassed effect", {{Synth, 64}, {FxA, 128}, {FxB, 0}}, {FxA}, synth_chain, {{Synth, 64}}},
        {"bypassed instrument, chain still counts", {{Synth, 64}, {FxA, 128}}, {Synth}, synth_chain, {{Synth, 128}}},
        {"MIDI processors count too", {{Synth, 1}, {Arp, 10}}, {}, {{Synth, {Arp}}}, {{Synth, 11}}},
        {"unknown sources count 0", {}, {}, synth_chain, {}},
        {"zero totals are left out", {{Synth, 0}, {FxA, 5}}, {FxA}, synth_chain, {}},
        {"saturates", {{Synth, max - 10}, {FxA, 7}, {FxB, 7}}, {}, synth_chain, {{Synth, max}}},
        {"saturated stays saturated", {{Synth, max}, {FxA, max}, {FxB, 3}}, {}, synth_chain, {{Synth, max}}},
        {"a repeated instrument keeps the later total",
         {{Synth, 2}, {FxA, 3}},
         {},
         {{Synth, {FxA}}, {Synth, {}}},
         {{Synth, 2}}},
    };
    for (const LatencyCase& c : cases) {
        PluginLatencyRegistry registry;
        // Registration has to come first: a bypass for an unknown source is ignored, and
        // registering clears an earlier bypass.
        for (const auto& [source, latency] : c.latencies) registry.register_source(source, latency);
        for (const AudioSourceId source : c.bypassed) registry.set_bypassed(source, true);
        EXPECT_EQ(aggregate_instrument_delays(c.chains, registry).delays, c.expected) << c.what;
    }
}

TEST(PluginLatencyRegistry, EntriesFollowRegistrationAndBypass) {
    PluginLatencyRegistry registry;
    registry.set_bypassed(FxA, true); // never registered: not added
    registry.register_source(FxA, 32);
    EXPECT_EQ(registry.effective_latency_of(FxA), 32u);
    registry.set_bypassed(FxA, true);
    EXPECT_EQ(registry.effective_latency_of(FxA), 0u);
    registry.register_source(FxA, 48); // replaces and clears the bypass
    EXPECT_EQ(registry.effective_latency_of(FxA), 48u);
    registry.register_source(FxB, 8);
    registry.unregister_source(FxA);
    // The second call finds nothing to remove and must leave the other source alone.
    registry.unregister_source(FxA);
    EXPECT_EQ(registry.effective_latency_of(FxA), 0u);
    EXPECT_EQ(registry.effective_latency_of(FxB), 8u);
    registry.clear();
    EXPECT_EQ(registry.effective_latency_of(FxB), 0u);
}

// Takes the engine's place as receiver of delay tables. With a refusal set it fails and records
// nothing, so the recorded tables are exactly the accepted ones, in order.
class RecordingWorker final : public DelayCompensationCommandSink {
public:
    std::expected<void, std::string> install_delay_compensation(daw::scheduler::SourceDelayMap table) override {
        if (refusal) return std::unexpected(*refusal);
        tables.push_back(std::move(table.delays));
        return {};
    }
    std::optional<std::string> refusal;
    std::vector<Delays> tables;
};

TEST(DelayCompensationSync, SendsTheWholeTableEvenWhenEmpty) {
    PluginInstanceMap map;
    PluginLatencyRegistry registry;
    RecordingWorker worker;
    const auto id = PluginIdentifier::vst3("/p/S.vst3", "S");
    (*map.entries())[Synth] = {PluginInstanceKind::Instrument{"t", id}};
    (*map.entries())[FxA] = {PluginInstanceKind::InsertEffect{id, Synth}};
    (*map.effect_chains())[Synth] = {FxA};
    (*map.midi_processor_chains())[Synth] = {};
    registry.register_source(Synth, 64);
    registry.register_source(FxA, 128);

    sync_delay_compensation(worker, map, registry);
    // The first sync sent 64 + 128 = 192. With both bypassed the total is 0 and drops out, yet the
    // empty table must still be sent, or the engine would go on delaying by 192.
    registry.set_bypassed(Synth, true);
    registry.set_bypassed(FxA, true);
    sync_delay_compensation(worker, map, registry);
    EXPECT_EQ(worker.tables, (std::vector<Delays>{{{Synth, 192}}, {}}));
}

TEST(DelayCompensationSync, AnEngineThatIsNotRunningIsOnlyReported) {
    PluginInstanceMap map;
    PluginLatencyRegistry registry;
    RecordingWorker worker;
    worker.refusal = "engine not started";
    registry.register_source(Synth, 64);
    ::testing::internal::CaptureStderr();
    sync_delay_compensation(worker, map, registry);
    // The refusal goes to the error stream and no further: the call hands nothing back to the
    // caller, and the registry keeps its latency for a later sync.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[pdc] set_delay_compensation skipped: engine not started\n");
    EXPECT_EQ(registry.effective_latency_of(Synth), 64u);
    EXPECT_TRUE(worker.tables.empty());
}

// A plug-in restarted after its latency changed reports the new one: the
// follower moves the insert's slot in the running plan (an instrument's chain
// member too, addressed by its owner and position), and the delay table.
TEST(DelayCompensationSync, ReportedLatenciesMoveTheInsertSlotsAndTheTable) {
    PluginInstanceMap map;
    PluginLatencyRegistry registry;
    RecordingWorker worker;
    const auto id = PluginIdentifier::vst3("/p/S.vst3", "S");
    constexpr AudioSourceId Track{7000};
    (*map.entries())[Synth] = {PluginInstanceKind::Instrument{"t", id}};
    (*map.entries())[FxA] = {PluginInstanceKind::InsertEffect{id, Synth}};
    (*map.entries())[FxB] = {PluginInstanceKind::InsertEffect{id, Track}};
    (*map.effect_chains())[Synth] = {FxA};
    (*map.effect_chains())[Track] = {Arp, FxB};
    (*map.midi_processor_chains())[Synth] = {};
    // The test and the registry share these reports. Writing to one plays the part of a plug-in
    // announcing a new latency; the registry notices that it differs from the value it holds.
    auto synth = std::make_shared<daw::plugin_api::LatencyReport>();
    auto fx_b = std::make_shared<daw::plugin_api::LatencyReport>();
    // Both reports start at the values registered below, so the first pass has nothing to do.
    synth->samples = 64;
    fx_b->samples = 480;
    registry.register_source(Synth, 64, synth);
    registry.register_source(FxA, 128); // a latency that cannot change
    registry.register_source(FxB, 480, fx_b);
    std::vector<std::string> sent;
    // Records a command as owner/slot=samples. Any command other than an effect latency makes
    // std::get throw and fails the test.
    const EngineCommandSend send = [&sent](daw::engine::MasterCommand command) -> std::expected<void, std::string> {
        const auto& m = std::get<daw::engine::MasterCommand::SetEffectLatency>(command.value);
        sent.push_back(std::to_string(m.target.value) + "/" + std::to_string(m.slot) + "=" +
                       std::to_string(m.latency_samples));
        return {};
    };

    EXPECT_FALSE(registry.has_reported_changes());
    EXPECT_FALSE(follow_reported_latencies(registry, map, worker, send)) << "nothing changed, nothing sent";
    EXPECT_TRUE(worker.tables.empty());

    fx_b->samples = 48000;
    synth->samples = 100;
    EXPECT_TRUE(registry.has_reported_changes());
    EXPECT_TRUE(follow_reported_latencies(registry, map, worker, send));
    // FxB is second in Track's chain, behind Arp, hence slot 1 under owner 7000. The instrument
    // changed too but has no effect slot to update; its change shows up only in the table, as 100
    // + 128 = 228.
    EXPECT_EQ(sent, (std::vector<std::string>{"7000/1=48000"}));
    EXPECT_EQ(worker.tables, (std::vector<Delays>{{{Synth, 228}}}));
    // Once sent, the reported value becomes the registry's own, which is why no change is pending
    // afterwards.
    EXPECT_EQ(registry.effective_latency_of(FxB), 48000u);
    EXPECT_FALSE(registry.has_reported_changes());

    // A refused send (a full queue) is reported and stays pending: the next
    // pass sends it.
    fx_b->samples = 10;
    const EngineCommandSend refuse = [](daw::engine::MasterCommand) -> std::expected<void, std::string> {
        return std::unexpected(std::string("audio engine not started"));
    };
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(follow_reported_latencies(registry, map, worker, refuse));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[pdc] effect latency skipped: audio engine not started\n");
    EXPECT_EQ(registry.effective_latency_of(FxB), 48000u) << "what the engine still has";
    EXPECT_TRUE(registry.has_reported_changes());
    // No new report is written before this pass: the value 10 left over from the refused one is
    // enough to trigger the send.
    EXPECT_TRUE(follow_reported_latencies(registry, map, worker, send));
    EXPECT_EQ(sent, (std::vector<std::string>{"7000/1=48000", "7000/1=10"}));
    EXPECT_EQ(registry.effective_latency_of(FxB), 10u);
    EXPECT_FALSE(registry.has_reported_changes());
}

// A removal sends its engine command before it rewrites the chain: a pass of
// the follower waits until it has ended, so the latency goes to the slot the
// instance holds then, not to the neighbour that took its old position.
TEST(DelayCompensationSync, TheFollowerPassWaitsForAnOperationHalfDone) {
    // The main thread is another one, alive to the end (so no thread here
    // takes over its id): this one takes the locks.
    std::promise<void> end;
    std::promise<std::unique_ptr<daw::audio_api::testing::ManualMainThreadDispatcher>> made;
    // The dispatcher is created on this thread and handed over through the promise; the thread
    // then waits, staying alive until the test is over.
    std::jthread main_loop([&made, ended = end.get_future()] {
        made.set_value(std::make_unique<daw::audio_api::testing::ManualMainThreadDispatcher>());
        ended.wait();
    });
    const auto main_thread = made.get_future().get();
    // Declared after the thread, so it is destroyed first and wakes it before the jthread joins.
    // Without it, leaving the test would hang on that join, since a jthread's stop request does
    // not wake a future.
    struct EndMainLoop {
        std::promise<void>& end;
        ~EndMainLoop() { end.set_value(); }
    } end_main_loop{end};
    std::shared_mutex lifecycle;
    PluginInstanceMap map;
    PluginLatencyRegistry registry;
    RecordingWorker worker;
    const auto id = PluginIdentifier::vst3("/p/S.vst3", "S");
    constexpr AudioSourceId Track{7000};
    (*map.entries())[FxA] = {PluginInstanceKind::InsertEffect{id, Track}};
    (*map.entries())[FxB] = {PluginInstanceKind::InsertEffect{id, Track}};
    (*map.effect_chains())[Track] = {FxA, FxB};
    auto fx_b = std::make_shared<daw::plugin_api::LatencyReport>();
    registry.register_source(FxA, 0);
    registry.register_source(FxB, 0, fx_b);
    // The pass sends from its own thread while the test looks at the list, so both take this lock.
    // The final check needs none, as the pass has ended by then.
    std::mutex sent_mutex;
    std::vector<std::string> sent;
    const EngineCommandSend send = [&](daw::engine::MasterCommand command) -> std::expected<void, std::string> {
        const auto& m = std::get<daw::engine::MasterCommand::SetEffectLatency>(command.value);
        const std::scoped_lock lock(sent_mutex);
        sent.push_back(std::to_string(m.slot) + "=" + std::to_string(m.latency_samples));
        return {};
    };

    // Held in an optional so that the test can end the operation at a chosen point, with reset,
    // before the scope closes.
    auto removal = std::make_optional(map.share_operation(*main_thread)); // FxA's slot is gone on the audio thread
    fx_b->samples = 99;
    // The async policy forces a separate thread. A deferred pass would start only at get, and the
    // wait below would not report a timeout.
    auto pass = std::async(std::launch::async, [&] {
        return follow_reported_latencies_alone(lifecycle, map, *main_thread, registry, worker, send);
    });
    EXPECT_EQ(pass.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    {
        const std::scoped_lock lock(sent_mutex);
        EXPECT_TRUE(sent.empty());
    }
    // The removal finishes its bookkeeping in the chain, the entries and the registry while the
    // operation is still held; only the reset lets the pass in.
    std::erase((*map.effect_chains())[Track], FxA);
    map.entries()->erase(FxA);
    registry.unregister_source(FxA);
    removal.reset();
    EXPECT_TRUE(pass.get());
    // FxB moved from position 1 to 0 when FxA left. A pass that had not waited would have sent
    // 1=99, a slot that no longer exists on the audio thread.
    EXPECT_EQ(sent, (std::vector<std::string>{"0=99"}));
}

} // namespace
