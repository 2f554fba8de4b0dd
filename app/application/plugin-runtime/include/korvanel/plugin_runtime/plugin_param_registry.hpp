#pragma once
// One entry per live plug-in instance whose parameters the user interface
// follows: the instance id used in events, the parameter list (position i is
// store index i), the shared parameter store, the optional gesture queue, the
// optional way to the plug-in's edit controller and the store epoch seen at
// the last look. Entries are shared, so the throttle can finish a pass over an
// entry that was replaced or removed meanwhile.
// Command threads register and deregister; the throttle copies the entries.
// One mutex, held only while entries are inserted, removed or copied.

#include "daw/core/source_id.hpp"
#include "daw/plugin_api/controller_param_sync.hpp"
#include "daw/plugin_api/param_gesture_queue.hpp"
#include "daw/plugin_api/plugin_info.hpp"
#include "daw/plugin_api/plugin_param_store.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvanel::plugin_runtime {

using daw::core::AudioSourceId;

struct PluginParamEntry {
    PluginParamEntry(std::string instance_id, std::vector<daw::plugin_api::PluginParamMeta> params,
                     std::shared_ptr<daw::plugin_api::PluginParamStore> store,
                     std::shared_ptr<daw::plugin_api::ParamGestureQueue> gestures,
                     std::shared_ptr<daw::plugin_api::ControllerParamSync> controller_sync = nullptr)
        : instance_id(std::move(instance_id)),
          params(std::move(params)),
          store(std::move(store)),
          gestures(std::move(gestures)),
          controller_sync(std::move(controller_sync)),
          last_epoch(this->store->epoch()) {}

    const std::string instance_id;
    const std::vector<daw::plugin_api::PluginParamMeta> params;
    const std::shared_ptr<daw::plugin_api::PluginParamStore> store;
    const std::shared_ptr<daw::plugin_api::ParamGestureQueue> gestures; // may be null
    const std::shared_ptr<daw::plugin_api::ControllerParamSync> controller_sync; // may be null
    // The store's epoch at registration, then at the throttle's last look.
    std::atomic<std::uint32_t> last_epoch;
};

class PluginParamRegistry {
public:
    // A new entry starting from the store's current epoch (the store is the
    // instance's own, never null), replacing any entry of the source.
    void register_instance(AudioSourceId source, std::string instance_id,
                           std::shared_ptr<daw::plugin_api::PluginParamStore> store,
                           std::vector<daw::plugin_api::PluginParamMeta> params,
                           std::shared_ptr<daw::plugin_api::ParamGestureQueue> gestures,
                           std::shared_ptr<daw::plugin_api::ControllerParamSync> controller_sync = nullptr);
    // The removed entry's instance id, or none.
    std::optional<std::string> deregister(AudioSourceId source);
    void clear();
    // The entries as they are now, in the table's own order.
    [[nodiscard]] std::vector<std::shared_ptr<PluginParamEntry>> entries() const;
    // The source's entry, or null.
    [[nodiscard]] std::shared_ptr<PluginParamEntry> find(AudioSourceId source) const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<AudioSourceId, std::shared_ptr<PluginParamEntry>> entries_;
};

} // namespace korvanel::plugin_runtime
