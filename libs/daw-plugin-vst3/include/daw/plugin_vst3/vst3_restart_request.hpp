#pragma once
// A plug-in's request for a restart (restartComponent with kLatencyChanged or
// kIoChanged): the flags gathered from whatever thread the plug-in calls on,
// and the one main-thread job that answers them. The instance is set and
// cleared (by destroy) on the main thread only, where the job reads it; an
// instance without a main-thread executor answers at its next activation.

#include "daw/plugin_vst3/abi/edit_controller.hpp"
#include "daw/plugin_vst3/main_thread_executor.hpp"

#include "daw/plugin_api/latency_report.hpp"

#include <atomic>
#include <memory>

namespace daw::plugin_vst3 {

class Vst3PluginInstance;

// The restart flags the host answers by restarting the instance.
inline constexpr abi::int32 kVst3RestartFlags = abi::kLatencyChanged | abi::kIoChanged;

// The host's own request, after a new state reached an instance: many plug-ins
// change their latency with their settings without saying so. The latency is
// asked on the main thread and the instance restarted only if it differs.
inline constexpr abi::int32 kVst3LatencyCheck = abi::int32{1} << 30;
static_assert((kVst3LatencyCheck & kVst3RestartFlags) == 0);

struct Vst3RestartRequest {
    std::atomic<abi::int32> flags{0};
    std::shared_ptr<Vst3MainThreadExecutor> executor; // none: nothing is posted
    Vst3PluginInstance* instance = nullptr;            // main thread only
    std::shared_ptr<plugin_api::LatencyReport> latency; // counts the restart on its way
    bool delayed = false; // main thread only: a process call kept the last attempt out
};

// Adds `flags` to the request and posts the job that answers it, unless one
// is already on its way. Any thread; posting allocates (the interface has the
// plug-in call from its UI thread). Also on the main thread the job is queued
// and runs on a later turn, after the plug-in's call has returned.
void request_vst3_restart(const std::shared_ptr<Vst3RestartRequest>& request, abi::int32 flags);

} // namespace daw::plugin_vst3
