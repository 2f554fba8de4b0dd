// The parameter changes a plug-in reads in a process call, and how pending
// changes are drained into them from the parameter store.

#include "daw/plugin_vst3/host_output_parameter_changes.hpp"
#include "daw/plugin_vst3/host_parameter_changes.hpp"
#include "daw/plugin_vst3/pending_param_changes.hpp"

#include "daw/testing/allocation_trap.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace abi = daw::plugin_vst3::abi;
using daw::plugin_api::PluginParamStore;
using daw::plugin_vst3::HostOutputParameterChanges;
using daw::plugin_vst3::HostParameterChanges;
using daw::plugin_vst3::make_vst_object;
using daw::plugin_vst3::PendingDrainResult;
using daw::plugin_vst3::PendingParamChanges;
using daw::plugin_vst3::query_interface;
using Offsets = PendingParamChanges::Offsets;

// Comparison is exact, also for the value. The store holds floats, so expected values are ones
// that float represents exactly, such as 0.5 and 0.75.
struct Point {
    abi::ParamID id;
    abi::int32 offset;
    double value;
    friend bool operator==(const Point&, const Point&) = default;
};

// Everything the plug-in can read, through the interface only.
std::vector<Point> read_points(abi::IParameterChanges& changes) {
    std::vector<Point> out;
    for (abi::int32 i = 0; i < changes.getParameterCount(); ++i) {
        abi::IParamValueQueue* queue = changes.getParameterData(i);
        EXPECT_NE(queue, nullptr);
        // EXPECT does not end the function, so a null queue has to be skipped before it is used.
        if (queue == nullptr) continue;
        EXPECT_EQ(queue->getPointCount(), 1);
        // The odd start values reveal a getPoint that reports success without writing both
        // outputs.
        Point p{queue->getParameterId(), -99, -99.0};
        EXPECT_EQ(queue->getPoint(0, &p.offset, &p.value), abi::kResultOk);
        out.push_back(p);
    }
    return out;
}

TEST(HostParameterChanges, QueuesHoldOnePointAndRefuseWrites) {
    auto changes = make_vst_object<HostParameterChanges>(2);
    EXPECT_EQ(changes->capacity(), 2u + 4096u);
    ASSERT_TRUE(changes->try_add(7, 12, 0.25));
    EXPECT_EQ(changes->getParameterCount(), 1);
    // The pool has room for 4098 queues, but only those in use can be reached, here index 0.
    EXPECT_EQ(changes->getParameterData(1), nullptr);
    EXPECT_EQ(changes->getParameterData(-1), nullptr);

    abi::IParamValueQueue* queue = changes->getParameterData(0);
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->getParameterId(), 7u);
    abi::int32 offset = 0;
    double value = 0.0;
    EXPECT_EQ(queue->getPoint(1, &offset, &value), abi::kInvalidArgument);
    EXPECT_EQ(queue->getPoint(-1, &offset, &value), abi::kInvalidArgument);
    // Either output may be null; the other one is still written.
    EXPECT_EQ(queue->getPoint(0, nullptr, &value), abi::kResultOk);
    EXPECT_EQ(value, 0.25);
    EXPECT_EQ(queue->getPoint(0, &offset, nullptr), abi::kResultOk);
    EXPECT_EQ(offset, 12);
    abi::int32 index = -5;
    EXPECT_EQ(queue->addPoint(3, 0.5, &index), abi::kNotImplemented);

    const abi::ParamID id = 7;
    // Even for an id that already has a queue the plug-in gets nothing back, because these changes
    // are for reading only.
    EXPECT_EQ(changes->addParameterData(&id, &index), nullptr);
    EXPECT_EQ(changes->getParameterCount(), 1);

    changes->reset();
    EXPECT_EQ(changes->getParameterCount(), 0);
    EXPECT_EQ(changes->getParameterData(0), nullptr);
}

// What a plug-in reports back: one queue per id and call, the newest point of
// each taken, a full queue keeping its newest point, an exhausted pool refusing.
TEST(HostOutputParameterChanges, OneQueuePerIdAndTheNewestValueOfEach) {
    auto changes = make_vst_object<HostOutputParameterChanges>(1);
    // Collects what the host would take from the list, in the order in which it is handed out.
    const auto taken = [&] {
        std::vector<std::pair<abi::ParamID, double>> values;
        changes->for_each_last_value([&](abi::ParamID id, double value) { values.emplace_back(id, value); });
        return values;
    };
    abi::int32 index = -1, point = -1;
    const abi::ParamID meter = 7, empty = 8;
    abi::IParamValueQueue* queue = changes->addParameterData(&meter, &index);
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(queue->addPoint(0, 0.25, &point), abi::kResultOk);
    EXPECT_EQ(changes->addParameterData(&meter, &index), queue) << "the same id gets its queue back";
    // The point added before and those for i = 1 to 15 fill the 16 places. Later points add no
    // place, and the last one, offset 40 with value 0.4, is found at index 15.
    for (abi::int32 i = 1; i <= 40; ++i) queue->addPoint(i, 0.01 * i, &point);
    EXPECT_EQ(queue->getPointCount(), 16);
    EXPECT_EQ(point, 15);
    double last = 0.0;
    abi::int32 offset = 0;
    ASSERT_EQ(queue->getPoint(15, &offset, &last), abi::kResultOk);
    EXPECT_EQ(offset, 40);
    EXPECT_DOUBLE_EQ(last, 0.4);
    EXPECT_EQ(queue->getPoint(16, &offset, &last), abi::kInvalidArgument);
    // This queue is given out but never gets a point, so it must not appear among the taken
    // values.
    ASSERT_NE(changes->addParameterData(&empty, &index), nullptr);
    EXPECT_EQ(changes->addParameterData(nullptr, &index), nullptr);
    EXPECT_EQ(taken(), (std::vector<std::pair<abi::ParamID, double>>{{meter, 0.4}})) << "a queue without points gives nothing";

    // The ids start at 100 to stay clear of 7 and 8, which would get their old queues back. Two
    // queues are already in use, so the last two calls here find none left.
    for (abi::ParamID id = 100; id < 100 + changes->capacity(); ++id) changes->addParameterData(&id, &index);
    EXPECT_EQ(changes->getParameterCount(), static_cast<abi::int32>(changes->capacity()));
    const abi::ParamID one_more = 5000;
    EXPECT_EQ(changes->addParameterData(&one_more, &index), nullptr);
    changes->reset();
    EXPECT_EQ(changes->getParameterCount(), 0);
    EXPECT_TRUE(taken().empty());
    // The queue at index 0 held 16 points before the reset. Taking it again has to drop them
    // without allocating, which leaves only the point added here.
    DAW_EXPECT_NO_ALLOCATION(changes->addParameterData(&meter, &index)->addPoint(0, 1.0, &point));
    EXPECT_EQ(changes->getParameterData(0)->getPointCount(), 1) << "a queue taken again starts empty";
}

TEST(HostParameterChanges, QueuesShareThePoolsLifetime) {
    // With no parameters there are still 4096 queues for other changes, so the add succeeds.
    auto changes = make_vst_object<HostParameterChanges>(0);
    ASSERT_TRUE(changes->try_add(1, 0, 1.0));
    // A plug-in keeping a queue keeps the pool alive.
    auto queue = query_interface<abi::IParamValueQueue>(changes->getParameterData(0));
    ASSERT_TRUE(queue);
    EXPECT_FALSE(query_interface<abi::IParameterChanges>(queue.get())) << "a queue is not the pool";
    // This drops the test's reference to the pool, unlike changes->reset(), which empties it. The
    // queue has to stay readable afterwards.
    changes.reset();
    EXPECT_EQ(queue->getParameterId(), 1u);
}

TEST(HostParameterChanges, PoolRunsOutAfterParameterCountPlus4096Queues) {
    auto changes = make_vst_object<HostParameterChanges>(3);
    // All adds use the same id, and each takes a queue of its own: 3 + 4096 = 4099. The bound of
    // 5000 ends the loop even if the pool never refuses.
    std::size_t added = 0;
    bool extra = true;
    DAW_EXPECT_NO_ALLOCATION({
        while (added < 5000 && changes->try_add(1, 0, 0.0)) ++added;
        extra = changes->try_add(1, 0, 0.0);
    });
    EXPECT_EQ(added, 4099u);
    EXPECT_FALSE(extra);
}

// Keeps a list of ids, a store and the pending changes that agree on the index: 3 stands for id
// 103 in each of them.
class PendingChanges : public ::testing::Test {
protected:
    // Has to stay the first member, since the others are built from it and members are initialised
    // in order of declaration.
    const std::vector<abi::ParamID> ids{100, 101, 102, 103, 104};
    PluginParamStore store{ids.size()};
    PendingParamChanges pending{ids};
    daw::plugin_vst3::VstRef<HostParameterChanges> changes = make_vst_object<HostParameterChanges>(ids.size());

    PendingDrainResult drain(Offsets offsets = Offsets::Stored) {
        // Emptied first, so that afterwards the changes hold only what this drain put in.
        changes->reset();
        PendingDrainResult result;
        DAW_EXPECT_NO_ALLOCATION(result = pending.drain_into(*changes, store, offsets));
        return result;
    }
};

TEST_F(PendingChanges, DrainsDirtyIndicesInOrderWithTheStoresLatestValue) {
    // Index 3 is marked twice and before index 1, yet it gives one change, and that comes second:
    // the order follows the index, not the time of marking.
    store.set(3, 0.1f);
    pending.mark(3, 10);
    store.set(3, 0.75f);
    pending.mark(3, 20);
    store.set(1, 0.5f);
    pending.mark(1, -4);
    pending.mark(99, 1); // beyond the parameters: ignored

    const PendingDrainResult result = drain();
    EXPECT_EQ(result.drained, 2u);
    EXPECT_FALSE(result.pool_exhausted);
    EXPECT_EQ(read_points(*changes), (std::vector<Point>{{101, 0, 0.5}, {103, 20, 0.75}}))
        << "negative offsets are raised to 0; the last mark's offset wins";

    EXPECT_EQ(drain().drained, 0u) << "a drained change is gone";
    EXPECT_EQ(changes->getParameterCount(), 0);
}

TEST_F(PendingChanges, FlushDrainPutsEveryChangeAtOffsetZero) {
    pending.mark_all();
    // Stores an offset other than 0, which a drain with stored offsets would hand on. The flush
    // drain has to ignore it.
    pending.mark(2, 30);
    EXPECT_EQ(drain(Offsets::Zero).drained, 5u);
    for (const Point& p : read_points(*changes)) EXPECT_EQ(p.offset, 0);
}

TEST_F(PendingChanges, ExhaustedPoolStillClearsEveryFlag) {
    // Take all but two queues first, as mapped controller events would.
    while (changes->getParameterCount() < static_cast<abi::int32>(changes->capacity()) - 2) {
        ASSERT_TRUE(changes->try_add(1, 0, 0.0));
    }
    // Five changes now wait for the two queues that are left, so three of them find no place.
    pending.mark_all();
    PendingDrainResult result;
    // Calls drain_into directly, because the fixture's drain would reset the changes first and so
    // free the queues taken above.
    DAW_EXPECT_NO_ALLOCATION(result = pending.drain_into(*changes, store, Offsets::Stored));
    EXPECT_EQ(result.drained, 2u);
    EXPECT_TRUE(result.pool_exhausted);
    EXPECT_EQ(drain().drained, 0u) << "the changes that found no queue are lost, not retried";
}

} // namespace
