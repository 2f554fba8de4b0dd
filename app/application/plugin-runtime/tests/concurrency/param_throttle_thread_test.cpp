/*
 * Runs the parameter throttle on its real thread and checks what reaches a recording sink. Tests
 * write to a parameter store that the registry shares; the worker picks the change up on a 1 ms
 * cycle and turns it into events. Two tests cover how the thread ends, by dropping the worker or
 * by a stop request, and the last one loads it with several writer threads.
 */
#include "korvanel/plugin_runtime/plugin_param_throttle.hpp"

#include "../recording_event_sink.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace korvanel::plugin_runtime;
using namespace std::chrono_literals;
using korvanel::engine_event::PluginEvent;
using korvanel::plugin_runtime::testing::RecordingEventSink;
using daw::plugin_api::ParamGesture;
using daw::plugin_api::ParamGestureQueue;
using daw::plugin_api::PluginParamMeta;
using daw::plugin_api::PluginParamStore;

// One instance with one parameter, and a throttle on a 1 ms cycle.
struct ParamThrottleThread : ::testing::Test {
    ParamThrottleThread() {
        // The registry shares this store, so a write to its slot 0 is what the throttle reports
        // for parameter 5. The null last argument is the gesture queue: these tests look at values
        // alone.
        registry->register_instance(AudioSourceId{1}, "synth#1", store,
                                    {PluginParamMeta{.id = 5, .name = "", .unit = ""}}, nullptr);
    }
    std::shared_ptr<PluginParamRegistry> registry = std::make_shared<PluginParamRegistry>();
    std::shared_ptr<PluginParamThrottleHandle> handle = std::make_shared<PluginParamThrottleHandle>();
    std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
    std::shared_ptr<PluginParamStore> store = std::make_shared<PluginParamStore>(1);
};

TEST_F(ParamThrottleThread, RunsUnderItsRoleUntilTheWorkerIsDropped) {
    {
        const auto worker = spawn_plugin_param_throttle(registry, handle, sink, 1ms);
        store->set(0, 0.5F);
        // Waiting for one event proves that the thread was running, so the silence checked later
        // cannot come from a thread that never started.
        ASSERT_TRUE(sink->wait_for(1));
        EXPECT_EQ(sink->last_thread(), std::make_pair(std::string("korvanel-plugin-param-throttle"),
                                                      std::string("korvanel-plugin")));
    }
    // Leaving the block destroyed the worker; the handle is shared with the fixture, so its flag
    // can still be read.
    EXPECT_TRUE(handle->stop_requested());
    const std::size_t seen = sink->events().size();
    // The value has to differ from 0.5, or even a running throttle might have no change to report.
    store->set(0, 0.75F);
    std::this_thread::sleep_for(20ms); // twenty cycles of the stopped thread
    EXPECT_EQ(sink->events().size(), seen);
}

TEST_F(ParamThrottleThread, AStopRequestEndsTheThreadBeforeItsNextPass) {
    const auto worker = spawn_plugin_param_throttle(registry, handle, sink, 1ms);
    store->set(0, 0.5F);
    ASSERT_TRUE(sink->wait_for(1));
    // The worker stays in scope until the test ends, so here the flag alone must end the thread.
    // Nothing is joined, which is why the count is taken only after a short sleep.
    handle->request_stop();
    std::this_thread::sleep_for(5ms); // at most the running pass finishes
    const std::size_t seen = sink->events().size();
    store->set(0, 0.75F);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sink->events().size(), seen);
}

// Writers on their own threads while the throttle runs: every gesture mark is
// reported exactly once and in order, and the last value event of each
// instance carries the last values written.
TEST(PluginParamThrottle, ReportsWritesFromOtherThreadsCompletely) {
    constexpr int kInstances = 4;
    constexpr int kParams = 8;
    constexpr int kRounds = 400;
    auto registry = std::make_shared<PluginParamRegistry>();
    auto handle = std::make_shared<PluginParamThrottleHandle>();
    auto sink = std::make_shared<RecordingEventSink>();
    std::vector<std::shared_ptr<PluginParamStore>> stores;
    std::vector<std::shared_ptr<ParamGestureQueue>> queues;
    std::vector<PluginParamMeta> list;
    // Ids start at 100 while store slots start at 0: slot 3 is reported as parameter 103.
    for (std::uint32_t p = 0; p < kParams; ++p) list.push_back({.id = 100 + p, .name = "", .unit = ""});
    for (int i = 0; i < kInstances; ++i) {
        stores.push_back(std::make_shared<PluginParamStore>(kParams));
        queues.push_back(std::make_shared<ParamGestureQueue>());
        registry->register_instance(AudioSourceId{static_cast<std::uint64_t>(i + 1)}, "i#" + std::to_string(i),
                                    stores[i], list, queues[i]);
    }

    // Sized before the writers start, so the outer vector never reallocates under them. Each
    // writer appends to its own element, and the test reads them after the joins, so no lock is
    // needed.
    std::vector<std::vector<std::uint32_t>> pushed(kInstances);
    {
        const auto worker = spawn_plugin_param_throttle(registry, handle, sink, 1ms);
        std::vector<std::thread> writers;
        for (int i = 0; i < kInstances; ++i) {
            writers.emplace_back([&, i] {
                for (int round = 0; round < kRounds; ++round) {
                    const auto param = static_cast<std::uint32_t>(round % kParams);
                    // 400 rounds over 8 slots give each slot 50 writes. Rounds 392 to 399 are the
                    // last, leaving slot 0 at 392/400 = 0.98.
                    stores[i]->set(param, static_cast<float>(round) / kRounds);
                    // Begin marks carry even ids, end marks odd ones, so order is visible.
                    const std::uint32_t mark = static_cast<std::uint32_t>(round) * 2 + (round % 2);
                    // Rounds 0, 1, 2, 3 give marks 0, 3, 4, 7: strictly rising, with parity
                    // telling begin from end. A push can be refused, so only accepted marks are
                    // expected later.
                    if (queues[i]->push(mark, round % 2 == 0 ? ParamGesture::Begin : ParamGesture::End)) {
                        pushed[i].push_back(mark);
                    }
                    // The pauses stretch the writing over several throttle cycles, so passes fall
                    // between writes instead of after all of them.
                    if (round % 50 == 0) std::this_thread::sleep_for(1ms);
                }
            });
        }
        // The joins come before the block ends and drops the worker, so the throttle runs for as
        // long as anyone writes.
        for (auto& writer : writers) writer.join();
    }
    // Whatever the stopped thread had not seen yet.
    poll_param_changes_once(*registry, *sink);

    std::map<std::string, std::vector<std::uint32_t>> marks;
    std::map<std::string, std::vector<korvanel::engine_event::PluginParamChangeItem>> last_values;
    // Events are read in recorded order: marks pile up per instance, while each value event
    // overwrites the one before, leaving the last.
    for (const PluginEvent& event : sink->events()) {
        if (const auto* start = std::get_if<PluginEvent::ParamGestureStarted>(&event.value)) {
            EXPECT_EQ(start->payload.param_id % 2, 0u);
            marks[start->payload.instance_id].push_back(start->payload.param_id);
        } else if (const auto* end = std::get_if<PluginEvent::ParamGestureEnded>(&event.value)) {
            EXPECT_EQ(end->payload.param_id % 2, 1u);
            marks[end->payload.instance_id].push_back(end->payload.param_id);
        } else {
            const auto& values = std::get<PluginEvent::ParamChanged>(event.value).payload;
            // A value event carries the whole parameter list, not just the slots that changed, so
            // the last event alone is enough for the final check.
            ASSERT_EQ(values.params.size(), static_cast<std::size_t>(kParams));
            last_values[values.instance_id] = values.params;
        }
    }
    for (int i = 0; i < kInstances; ++i) {
        const std::string id = "i#" + std::to_string(i);
        EXPECT_EQ(marks[id], pushed[i]) << id;
        ASSERT_EQ(last_values[id].size(), static_cast<std::size_t>(kParams)) << id;
        for (std::uint32_t p = 0; p < kParams; ++p) {
            EXPECT_EQ(last_values[id][p].param_id, 100 + p);
            EXPECT_EQ(last_values[id][p].normalized_value, stores[i]->get_or_zero(p)) << id << " param " << p;
        }
    }
}

} // namespace
