// The restart a plug-in asks for when its latency or its buses change: on the
// main thread, with the audio thread kept out, the instance is deactivated and
// activated again, which reads its buses and asks its latency anew.
#include "daw/plugin_vst3/bus_capabilities.hpp"
#include "daw/plugin_vst3/process_gate.hpp"
#include "daw/plugin_vst3/vst3_instance.hpp"
#include "daw/plugin_vst3/vst3_restart_request.hpp"

#include <cstdio>
#include <string>

namespace daw::plugin_vst3 {

namespace {

// A process call takes one block; one that takes longer than this is stuck.
constexpr std::chrono::seconds kProcessCallWait{2};

void report(const std::string& name, const std::string& what) {
    const std::string line = "[vst3] " + name + ": " + what + "\n";
    std::fputs(line.c_str(), stderr);
}

} // namespace

void request_vst3_restart(const std::shared_ptr<Vst3RestartRequest>& request, abi::int32 flags) {
    if (request->flags.fetch_or(flags, std::memory_order_acq_rel) != 0 || !request->executor) return;
    // A refused post leaves the flags for the next activation to answer.
    static_cast<void>(request->executor->dispatch([request] {
        if (request->instance != nullptr) request->instance->restart_as_requested();
    }));
}

void Vst3PluginInstance::restart_as_requested() {
    const abi::int32 flags = restart_request_->flags.exchange(0, std::memory_order_acq_rel);
    // An inactive instance reads both at its next activation.
    if (flags == 0 || destroyed_ || !active_) return;
    if (flags == kVst3LatencyCheck && processor_->getLatencySamples() == descriptor_.latency_samples) return;
    if (!process_gate_.close(kProcessCallWait)) {
        report(descriptor_.info.name, "restart skipped: a process call did not return");
        return;
    }
    // A failed deactivation still leaves the plug-in inactive: start it again.
    auto stopped = deactivate();
    // Activation plans the audio buses anew; the counts are read again too.
    if ((flags & abi::kIoChanged) != 0) {
        descriptor_.info.capabilities =
            query_component_bus_capabilities(*component_, descriptor_.info.capabilities.ara);
    }
    auto started = activate(sample_rate_, max_block_size_);
    process_gate_.open();
    if (!stopped) report(descriptor_.info.name, "restart failed: " + stopped.error().display());
    if (!started) report(descriptor_.info.name, "restart failed: " + started.error().display());
}

} // namespace daw::plugin_vst3
