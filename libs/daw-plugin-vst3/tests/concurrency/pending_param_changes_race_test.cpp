// Marking while another thread drains: every change is delivered by the drain
// that clears its flag or by a later one, so once marking stops the last drain
// leaves the plug-in with every parameter's final value.

#include "daw/plugin_vst3/pending_param_changes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

namespace abi = daw::plugin_vst3::abi;
using daw::plugin_vst3::HostParameterChanges;
using daw::plugin_vst3::make_vst_object;
using daw::plugin_vst3::PendingParamChanges;

// The marker thread writes the round number to every parameter while this thread drains, so a
// value that goes backwards shows a late delivery, and anything but 2000 at the end shows a lost
// one.
TEST(PendingParamChangesRace, FinalValueOfEveryParameterArrives) {
    constexpr std::size_t kParams = 64;
    constexpr int kRounds = 2000;
    std::vector<abi::ParamID> ids(kParams);
    for (std::size_t i = 0; i < kParams; ++i) ids[i] = static_cast<abi::ParamID>(1000 + i);
    daw::plugin_api::PluginParamStore store(kParams);
    PendingParamChanges pending(ids);
    auto changes = make_vst_object<HostParameterChanges>(kParams);

    // Rounds start at 1, so -1.0 lets the first value of each parameter pass the ordering check.
    std::vector<double> seen(kParams, -1.0);
    auto drain_once = [&] {
        changes->reset();
        pending.drain_into(*changes, store, PendingParamChanges::Offsets::Stored);
        for (abi::int32 q = 0; q < changes->getParameterCount(); ++q) {
            abi::IParamValueQueue* queue = changes->getParameterData(q);
            double value = 0.0;
            queue->getPoint(0, nullptr, &value);
            const std::size_t index = queue->getParameterId() - 1000;
            EXPECT_GE(value, seen[index]) << "values only grow in this test; an older one came late";
            seen[index] = value;
        }
    };

    std::atomic<bool> done{false};
    std::thread marker([&] {
        for (int round = 1; round <= kRounds; ++round) {
            for (std::size_t i = 0; i < kParams; ++i) {
                // The value goes in before the mark. The other way round, a drain could clear the
                // flag and read the old value, and in the last round nothing would mark the new
                // one again.
                store.set(i, static_cast<float>(round));
                pending.mark(i, round % 64);
            }
        }
        done.store(true, std::memory_order_release);
    });
    while (!done.load(std::memory_order_acquire)) drain_once();
    marker.join();
    // Marks made after the loop's last drain are still pending; the join makes sure no more
    // follow.
    drain_once();
    for (std::size_t i = 0; i < kParams; ++i) EXPECT_EQ(seen[i], static_cast<double>(kRounds)) << "index " << i;
}

} // namespace
