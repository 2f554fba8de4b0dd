#pragma once
// The latency a live instance's plug-in answers, shared between the instance,
// which writes it whenever it asks the plug-in (each activation, and the
// restart the plug-in asks for when its latency changes), and whoever
// compensates it, which reads it on any thread without a lock.

#include <atomic>
#include <cstdint>

namespace daw::plugin_api {

struct LatencyReport {
    std::atomic<std::uint32_t> samples{0};
};

} // namespace daw::plugin_api
