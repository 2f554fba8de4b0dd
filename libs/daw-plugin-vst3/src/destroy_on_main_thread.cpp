#include "daw/plugin_vst3/instance_quarantine.hpp"
#include "daw/plugin_vst3/vst3_host.hpp"

namespace daw::plugin_vst3 {

std::expected<void, plugin_api::PluginError> Vst3Host::destroy_instance_on_main_thread(
    std::unique_ptr<Vst3PluginInstance> instance) const {
    using plugin_api::PluginError;
    auto owner = std::make_shared<InstanceOwner>();
    owner->instance = std::move(instance);
    auto ruled = run_on_main_thread_sync([owner]() -> std::expected<void, PluginError> {
        std::unique_ptr<plugin_api::PluginInstance> taken;
        {
            std::lock_guard lock(owner->mutex);
            taken = std::move(owner->instance);
        }
        if (!taken) return {};
        auto deactivated = taken->deactivate();
        auto destroyed = taken->destroy();
        taken.reset();
        if (!deactivated) return deactivated;
        return destroyed;
    });
    if (ruled) return std::move(*ruled);
    // The job calls the plug-in only after taking the instance out, so a busy
    // owner means the job has it.
    // Emptied, so a job that starts later finds nothing to destroy.
    std::unique_ptr<plugin_api::PluginInstance> left;
    if (std::unique_lock lock(owner->mutex, std::try_to_lock); lock.owns_lock()) left = std::move(owner->instance);
    if (left) quarantine(std::move(left));
    return std::unexpected(PluginError{plugin_api::PluginErrorKind::DestroyFailed,
                                       "VST3 main-thread destroy failed; instance quarantined: " +
                                           ruled.error().display()});
}

} // namespace daw::plugin_vst3
