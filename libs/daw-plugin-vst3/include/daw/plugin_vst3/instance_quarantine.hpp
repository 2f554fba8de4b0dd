#pragma once
// Instances the main thread did not give back or did not tear down in time,
// and anything else a plug-in may still point into after its teardown could
// not complete. What is quarantined is kept reachable until the process ends
// and is never touched, destroyed or freed again, on any thread: a plug-in
// call may still be running in it. Any thread; adding allocates (never on the
// audio thread).

#include "daw/plugin_api/plugin_instance.hpp"

#include <cstddef>
#include <memory>
#include <mutex>

namespace daw::plugin_vst3 {

// The slot an instance travels in between a caller and a main-thread job.
// Whoever takes the instance out owns it.
struct InstanceOwner {
    std::mutex mutex;
    std::unique_ptr<plugin_api::PluginInstance> instance;
};

// Keeps the owner, and so whatever it holds now or later, alive for good.
void quarantine(std::shared_ptr<InstanceOwner> owner);
// Keeps the instance alive for good.
void quarantine(std::unique_ptr<plugin_api::PluginInstance> instance);
// Keeps any shared owner, and whatever it holds, alive for good.
void quarantine_shared_owner(std::shared_ptr<const void> owner);

// How many owners and instances were quarantined in this process.
[[nodiscard]] std::size_t quarantined_count();

} // namespace daw::plugin_vst3
