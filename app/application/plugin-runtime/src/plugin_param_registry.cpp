/*
 * Maps each source to the shared parameter entry of its plug-in instance. The mutex covers the map
 * alone: readers receive shared pointers and use the entries after unlocking, so an entry in use
 * outlives its removal. Entries taken out are released after the unlock, which keeps their
 * destructors from running under the mutex.
 */
#include "korvanel/plugin_runtime/plugin_param_registry.hpp"

#include <utility>

namespace korvanel::plugin_runtime {

void PluginParamRegistry::register_instance(AudioSourceId source, std::string instance_id,
                                            std::shared_ptr<daw::plugin_api::PluginParamStore> store,
                                            std::vector<daw::plugin_api::PluginParamMeta> params,
                                            std::shared_ptr<daw::plugin_api::ParamGestureQueue> gestures,
                                            std::shared_ptr<daw::plugin_api::ControllerParamSync> controller_sync) {
    auto entry = std::make_shared<PluginParamEntry>(std::move(instance_id), std::move(params), std::move(store),
                                                    std::move(gestures), std::move(controller_sync));
    // The replaced entry is released after the lock.
    std::shared_ptr<PluginParamEntry> replaced;
    const std::lock_guard lock(mutex_);
    // A new source gets a null slot here, so `replaced` is null unless an earlier entry existed.
    auto& slot = entries_[source];
    replaced = std::exchange(slot, std::move(entry));
}

std::optional<std::string> PluginParamRegistry::deregister(AudioSourceId source) {
    std::shared_ptr<PluginParamEntry> removed;
    {
        const std::lock_guard lock(mutex_);
        const auto it = entries_.find(source);
        if (it == entries_.end()) return std::nullopt;
        removed = std::move(it->second);
        entries_.erase(it);
    }
    // The pointer moved out of the map keeps the entry alive, so its id can be read without the
    // lock.
    return removed->instance_id;
}

void PluginParamRegistry::clear() {
    // Must be declared before the lock: locals are destroyed in reverse order, so the entries go
    // after the unlock.
    std::unordered_map<AudioSourceId, std::shared_ptr<PluginParamEntry>> removed;
    const std::lock_guard lock(mutex_);
    removed.swap(entries_);
}

// Returns a snapshot; later registrations are missing from it, and entries deregistered meanwhile
// stay usable.
std::vector<std::shared_ptr<PluginParamEntry>> PluginParamRegistry::entries() const {
    std::vector<std::shared_ptr<PluginParamEntry>> copied;
    const std::lock_guard lock(mutex_);
    copied.reserve(entries_.size());
    for (const auto& [source, entry] : entries_) copied.push_back(entry);
    return copied;
}

std::shared_ptr<PluginParamEntry> PluginParamRegistry::find(AudioSourceId source) const {
    const std::lock_guard lock(mutex_);
    const auto it = entries_.find(source);
    return it == entries_.end() ? nullptr : it->second;
}

} // namespace korvanel::plugin_runtime
