#pragma once
// The application's table of window entries, one per plug-in instance with an
// editor, keyed by the instance's source id. One mutex, held only inside these
// calls and never while an entry's own locks are taken. Any thread. Removing
// an entry closes nothing: its windows are closed before (retirement).

#include "korvanel/plugin_window/plugin_window_entry.hpp"

#include "daw/core/source_id.hpp"

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvanel::plugin_window {

using daw::core::AudioSourceId;

using PluginWindowEntries = std::vector<std::pair<AudioSourceId, std::shared_ptr<PluginWindowEntry>>>;

class PluginWindowRegistry {
public:
    // A fresh entry (no windows, not retiring), replacing one already under `id`.
    void register_entry(AudioSourceId id, std::string instance_id, std::string track_id,
                        std::unique_ptr<daw::plugin_api::PluginViewFactory> view_factory);
    [[nodiscard]] std::shared_ptr<PluginWindowEntry> get(AudioSourceId id) const;
    // False, keeping the entry, while it records a floating or inline window.
    bool deregister(AudioSourceId id);

    // Every registered id, in no order.
    [[nodiscard]] std::vector<AudioSourceId> ids() const;
    // The entries of those of `ids` that are registered, in the order given.
    [[nodiscard]] PluginWindowEntries find_all(std::span<const AudioSourceId> ids) const;
    // Removes each id of `entries` that still maps to that very entry; answers
    // the removed ones in order.
    [[nodiscard]] std::vector<std::shared_ptr<PluginWindowEntry>> remove_same(const PluginWindowEntries& entries);

private:
    mutable std::mutex mutex_;
    std::unordered_map<AudioSourceId, std::shared_ptr<PluginWindowEntry>> entries_;
};

} // namespace korvanel::plugin_window
