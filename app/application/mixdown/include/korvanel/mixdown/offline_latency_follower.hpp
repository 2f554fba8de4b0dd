#pragma once
// Lets an offline render follow the latencies its effects report while it
// runs: one a plug-in sets in its first process call, or one a restart reads
// after the plug-in asked for it (d_latency's automated latency, which its
// controller learns from the values its processor reports). Each look tells
// every controller what its processor reported, waits until the main-thread
// jobs that may change a latency have run (at most 2 s for each plug-in; a
// main thread that does not answer is not waited for again), and sets each
// changed latency on its slot. Render thread; the chains outlive it.

#include "daw/plugin_api/latency_report.hpp"
#include "daw/plugin_api/plugin_effect_chain.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace korvanel::mixdown {

inline constexpr std::chrono::seconds kOfflineLatencyWait{2};

class OfflineLatencyFollower {
public:
    explicit OfflineLatencyFollower(std::span<daw::plugin_api::PluginEffectChainProcessor* const> chains,
                                    std::chrono::nanoseconds wait = kOfflineLatencyWait);

    // Answers whether any slot's latency changed (the plan must be compiled again).
    bool follow();

private:
    struct Watch {
        daw::plugin_api::PluginEffectChainProcessor* chain;
        std::size_t slot;
        std::shared_ptr<const daw::plugin_api::LatencyReport> report;
        std::shared_ptr<daw::plugin_api::ControllerParamSync> controller;
        std::uint32_t latency;
        bool waits = true; // false once the main thread did not answer in time
    };
    void wait_for_main_thread(Watch& watch) const;

    std::vector<Watch> watches_;
    std::chrono::nanoseconds wait_;
};

} // namespace korvanel::mixdown
