/*
 * Keeps the latencies set in the effect chains in step with what the plugins report during an
 * offline render. The constructor makes a watch for each slot whose instance offers a report, and
 * follow() posts controller changes, waits, and passes on latencies that differ. The watches keep
 * plain pointers to the chains, so the chains must outlive the follower.
 */
#include "korvanel/mixdown/offline_latency_follower.hpp"

#include <thread>

namespace korvanel::mixdown {

OfflineLatencyFollower::OfflineLatencyFollower(std::span<daw::plugin_api::PluginEffectChainProcessor* const> chains,
                                               std::chrono::nanoseconds wait)
    : wait_(wait) {
    for (daw::plugin_api::PluginEffectChainProcessor* chain : chains) {
        const auto latencies = chain->latency_slots();
        for (std::size_t slot = 0; slot < latencies.size(); ++slot) {
            daw::plugin_api::PluginInstance* instance = chain->slot_instance_mut(slot);
            if (instance == nullptr) continue;
            auto report = instance->latency_report();
            if (!report) continue;
            watches_.push_back(
                {chain, slot, std::move(report), instance->controller_param_sync(), latencies[slot].latency_samples});
        }
    }
}

void OfflineLatencyFollower::wait_for_main_thread(Watch& watch) const {
    if (!watch.waits) return;
    const auto deadline = std::chrono::steady_clock::now() + wait_;
    while (watch.report->in_flight.load(std::memory_order_acquire) != 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // One timeout ends the waiting for this watch, so a plugin that never finishes costs
            // the full wait once and not on each call.
            watch.waits = false;
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

bool OfflineLatencyFollower::follow() {
    // Every controller first, so their main-thread jobs run side by side with the waits.
    for (const Watch& watch : watches_) {
        if (watch.controller) watch.controller->post_changes();
    }
    bool changed = false;
    for (Watch& watch : watches_) {
        wait_for_main_thread(watch);
        const std::uint32_t reported = watch.report->samples.load(std::memory_order_acquire);
        // The remembered latency changes only when the chain accepts the new one, so a refused
        // value is tried again on the next call.
        if (reported == watch.latency || !watch.chain->set_latency(watch.slot, reported)) continue;
        watch.latency = reported;
        changed = true;
    }
    return changed;
}

} // namespace korvanel::mixdown
