/*
 * Keeps plug-in owners alive until the process ends by parking their shared pointers in a list
 * that only grows. Both quarantine overloads end in quarantine_shared_owner, which appends under
 * the mutex.
 */
#include "daw/plugin_vst3/instance_quarantine.hpp"

#include <vector>

namespace daw::plugin_vst3 {

namespace {

struct Quarantine {
    std::mutex mutex;
    // A shared_ptr to void still carries the deleter of the original type, so owners of different
    // types fit in one list.
    std::vector<std::shared_ptr<const void>> owners;
};

// Never destroyed, so nothing in it is freed at exit either.
Quarantine& process_quarantine() {
    static Quarantine* const quarantine = new Quarantine();
    return *quarantine;
}

} // namespace

void quarantine(std::shared_ptr<InstanceOwner> owner) { quarantine_shared_owner(std::move(owner)); }

void quarantine_shared_owner(std::shared_ptr<const void> owner) {
    Quarantine& kept = process_quarantine();
    std::lock_guard lock(kept.mutex);
    kept.owners.push_back(std::move(owner));
}

void quarantine(std::unique_ptr<plugin_api::PluginInstance> instance) {
    auto owner = std::make_shared<InstanceOwner>();
    owner->instance = std::move(instance);
    quarantine(std::move(owner));
}

std::size_t quarantined_count() {
    Quarantine& kept = process_quarantine();
    std::lock_guard lock(kept.mutex);
    return kept.owners.size();
}

} // namespace daw::plugin_vst3
