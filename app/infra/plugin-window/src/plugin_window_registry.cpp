/*
 * Maps audio sources to their shared window entries under one mutex. Lookups hand out shares, so
 * an entry lives on for its users after it has left the map. Removal is either by id, refused
 * while a window is recorded, or by exact entry for a retirement.
 */
#include "korvanel/plugin_window/plugin_window_registry.hpp"

namespace korvanel::plugin_window {

void PluginWindowRegistry::register_entry(AudioSourceId id, std::string instance_id, std::string track_id,
                                          std::unique_ptr<daw::plugin_api::PluginViewFactory> view_factory) {
    auto entry = std::make_shared<PluginWindowEntry>(std::move(instance_id), std::move(track_id),
                                                     std::move(view_factory));
    std::lock_guard lock(mutex_);
    // The replaced entry's share goes with `entry` after the unlock.
    std::swap(entries_[id], entry);
}

std::shared_ptr<PluginWindowEntry> PluginWindowRegistry::get(AudioSourceId id) const {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(id);
    return found == entries_.end() ? nullptr : found->second;
}

// False means either an unknown id or an entry that still has an inline or floating window; the
// entry stays in the second case.
bool PluginWindowRegistry::deregister(AudioSourceId id) {
    // Declared before the lock and so destroyed after it: if this was the last share, the entry is
    // torn down without the mutex held.
    std::shared_ptr<PluginWindowEntry> removed;
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(id);
    if (found == entries_.end()) return false;
    PluginWindowEntry& entry = *found->second;
    // One slot lock at a time.
    const bool has_inline = entry.inline_window.lock()->has_value();
    const bool has_floating = entry.opened.lock()->has_value();
    if (has_inline || has_floating) return false;
    removed = std::move(found->second);
    entries_.erase(found);
    return true;
}

std::vector<AudioSourceId> PluginWindowRegistry::ids() const {
    std::lock_guard lock(mutex_);
    std::vector<AudioSourceId> ids;
    ids.reserve(entries_.size());
    for (const auto& [id, entry] : entries_) ids.push_back(id);
    return ids;
}

PluginWindowEntries PluginWindowRegistry::find_all(std::span<const AudioSourceId> ids) const {
    PluginWindowEntries found;
    std::lock_guard lock(mutex_);
    for (const AudioSourceId id : ids) {
        // Unknown ids are skipped. The result follows the order of `ids`, and a repeated id would
        // appear twice.
        if (const auto entry = entries_.find(id); entry != entries_.end()) found.emplace_back(id, entry->second);
    }
    return found;
}

std::vector<std::shared_ptr<PluginWindowEntry>> PluginWindowRegistry::remove_same(const PluginWindowEntries& entries) {
    std::vector<std::shared_ptr<PluginWindowEntry>> removed;
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : entries) {
        const auto found = entries_.find(id);
        // Compares the entry, not just the id. If the id was registered again since the lookup,
        // the newer entry stays in the map.
        if (found == entries_.end() || found->second != entry) continue;
        removed.push_back(std::move(found->second));
        entries_.erase(found);
    }
    return removed;
}

} // namespace korvanel::plugin_window
