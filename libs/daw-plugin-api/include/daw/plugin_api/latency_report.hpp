#pragma once
// The latency a live instance's plug-in answers, shared between the instance,
// which writes it whenever it asks the plug-in (each activation, and the
// restart the plug-in asks for when its latency changes), and whoever
// compensates it, which reads it on any thread without a lock. `in_flight`
// counts the jobs on their way to the main thread that may still change it
// (a controller told of values its processor reported, a restart asked for):
// an offline render, which may wait, reads the latency once none is left.

#include <atomic>
#include <cstdint>

namespace daw::plugin_api {

struct LatencyReport {
    std::atomic<std::uint32_t> samples{0};
    std::atomic<std::uint32_t> in_flight{0};
};

} // namespace daw::plugin_api
