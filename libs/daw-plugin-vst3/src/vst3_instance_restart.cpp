// The restart a plug-in asks for when its latency or its buses change: on the
// main thread, with the audio thread kept out, the instance is deactivated and
// activated again, which reads its buses and asks its latency anew.
#include "daw/plugin_vst3/latency_change_in_flight.hpp"
#include "daw/plugin_vst3/process_gate.hpp"
#include "daw/plugin_vst3/vst3_instance.hpp"
#include "daw/plugin_vst3/vst3_restart_request.hpp"

#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

namespace daw::plugin_vst3 {

namespace {

// A process call takes one block; one that takes longer than this is stuck.
constexpr std::chrono::seconds kProcessCallWait{2};
// A restart a stuck process call kept out tries again after this pause, then
// waits only briefly, so the main thread is not held while the call hangs.
constexpr std::chrono::milliseconds kRetryPause{100};
constexpr std::chrono::milliseconds kRetryWait{10};

void report(const std::string& name, const std::string& what) {
    const std::string line = "[vst3] " + name + ": " + what + "\n";
    std::fputs(line.c_str(), stderr);
}

// Always queued, never run inline: the plug-in asks from inside its own calls
// (setParamNormalized, setState, setActive, an editor control), and the
// restart calls into it again. A refused post leaves the flags for the next
// activation to answer.
void post_restart(const std::shared_ptr<Vst3RestartRequest>& request) {
    static_cast<void>(request->executor->post([request, counted = LatencyChangeInFlight(request->latency)] {
        if (request->instance != nullptr) request->instance->restart_as_requested();
    }));
}

void post_restart_after_pause(const std::shared_ptr<Vst3RestartRequest>& request) {
    try {
        std::thread([request, counted = LatencyChangeInFlight(request->latency)] {
            std::this_thread::sleep_for(kRetryPause);
            post_restart(request);
        }).detach();
    } catch (const std::system_error&) {
        post_restart(request);
    }
}

} // namespace

void request_vst3_restart(const std::shared_ptr<Vst3RestartRequest>& request, abi::int32 flags) {
    if (request->flags.fetch_or(flags, std::memory_order_acq_rel) != 0 || !request->executor) return;
    post_restart(request);
}

void Vst3PluginInstance::restart_as_requested() {
    const abi::int32 flags = restart_request_->flags.exchange(0, std::memory_order_acq_rel);
    // An inactive instance reads both at its next activation.
    if (flags == 0 || destroyed_ || !active_) return;
    if (flags == kVst3LatencyCheck &&
        processor_->getLatencySamples() == latency_report_->samples.load(std::memory_order_acquire)) {
        return;
    }
    if (!process_gate_.close(restart_request_->delayed ? kRetryWait : kProcessCallWait)) {
        // The flags stay; the restart runs once the call has returned.
        if (!restart_request_->delayed) {
            report(descriptor_.info.name, "restart delayed: a process call did not return");
        }
        restart_request_->delayed = true;
        restart_request_->flags.fetch_or(flags, std::memory_order_acq_rel);
        post_restart_after_pause(restart_request_);
        return;
    }
    restart_request_->delayed = false;
    // A failed deactivation still leaves the plug-in inactive: start it again.
    auto stopped = deactivate();
    // Activation plans the audio buses anew and asks the latency again (what
    // the plug-in asked for while it stopped included); the descriptor keeps
    // what the owner's activation found, as other threads read it meanwhile.
    auto started = start_processing(sample_rate_, max_block_size_);
    process_gate_.open();
    if (!stopped) report(descriptor_.info.name, "restart failed: " + stopped.error().display());
    if (!started) report(descriptor_.info.name, "restart failed: " + started.error().display());
}

} // namespace daw::plugin_vst3
