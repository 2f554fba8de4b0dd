/*
 * Takes plug-in windows out of service in two phases. Preparing marks the entries as retiring,
 * which stops new view operations, and then detaches their views. Committing removes them from the
 * registry and has their factories destroyed on the main thread. A batch dropped before its commit
 * clears the marks again, so the entries become usable.
 */
#include "korvanel/plugin_window/plugin_window_retirement.hpp"

#include "korvanel/plugin_window/main_thread_release.hpp"
#include "korvanel/plugin_window/plugin_view_close.hpp"

#include <algorithm>
#include <utility>

namespace korvanel::plugin_window {

namespace {

using daw::audio_api::AudioError;

// Main thread: every factory first (removed entries, then the batch's), then
// the entries' shares in the same order.
void release_owners_now(RetiredPluginWindowOwners owners) {
    std::vector<std::unique_ptr<daw::plugin_api::PluginViewFactory>> factories;
    factories.reserve(owners.owners.size() + owners.entries.size());
    const auto collect = [&](PluginWindowEntry& entry) {
        // An entry removed from the registry is in both lists. The first visit takes its factory
        // and the second finds the slot empty, so no factory is collected twice.
        if (auto factory = entry.view_factory->take()) factories.push_back(std::move(factory));
    };
    for (const auto& entry : owners.owners) collect(*entry);
    for (const auto& [id, entry] : owners.entries) collect(*entry);
    // Reset one by one to fix the order, which the vector's own destruction would not promise. The
    // entries are still alive at this point.
    for (auto& factory : factories) factory.reset();
    owners.owners.clear();
    owners.entries.clear();
}

std::expected<void, AudioError> post_owner_release(const PluginWindowApp& app, RetiredPluginWindowOwners owners) {
    auto posted = app.post([owners = MainThreadRelease(app.main_thread(), std::move(owners))]() mutable {
        release_owners_now(owners.take());
    });
    if (!posted) {
        return std::unexpected(AudioError::io_error("run_on_main_thread (release plugin factory): " + posted.error()));
    }
    return {};
}

} // namespace

// The source is left marked as committed, so its destructor does not clear flags that now belong
// to the new object.
PluginWindowRetirement::PluginWindowRetirement(PluginWindowRetirement&& other) noexcept
    : entries_(std::move(other.entries_)), committed_(std::exchange(other.committed_, true)) {}

PluginWindowRetirement::~PluginWindowRetirement() {
    if (committed_) return;
    // Undoes only the marking; a view that was already detached is not brought back.
    for (const auto& [id, entry] : entries_) entry->lifecycle.lock()->retiring = false;
}

std::vector<std::shared_ptr<PluginWindowEntry>> PluginWindowRetirement::take_registry_ownership(
    const PluginWindowEntries& entries, PluginWindowRegistry& registry) {
    return registry.remove_same(entries);
}

RetiredPluginWindowOwners PluginWindowRetirement::take_owners(PluginWindowRegistry& registry) {
    // A braced list is evaluated left to right, so the registry removal still sees the full
    // `entries_` before it is moved out. Swapping the two would remove nothing.
    RetiredPluginWindowOwners owners{take_registry_ownership(entries_, registry), std::move(entries_)};
    entries_.clear();
    // Stops the destructor from clearing `retiring`, so someone still holding a share of an entry
    // cannot begin a view operation on it.
    committed_ = true;
    return owners;
}

std::expected<void, AudioError> PluginWindowRetirement::commit_on_main_thread(PluginWindowRetirement batch,
                                                                            const PluginWindowApp& app,
                                                                            PluginWindowRegistry& registry) {
    // The entries leave the registry before the post is tried, so an error here does not put them
    // back.
    return post_owner_release(app, batch.take_owners(registry));
}

std::expected<PluginWindowRetirement, AudioError> PluginWindowRetirement::prepare(PluginWindowRegistry& registry,
                                                                                const PluginWindowApp& app,
                                                                                std::vector<AudioSourceId> ids) {
    // A repeated id would meet the flag set by its own first occurrence and fail the batch. Ids B,
    // A, B become A, B.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    PluginWindowEntries found = registry.find_all(ids);

    PluginWindowRetirement batch;
    // Reserved ahead so that adding an entry just marked needs no reallocation; if that failed,
    // the entry would stay marked outside the batch and miss the rollback.
    batch.entries_.reserve(found.size());
    for (auto& [id, entry] : found) {
        {
            auto lifecycle = entry->lifecycle.lock(); // waits for an open in progress
            if (lifecycle->retiring) {
                // Returning destroys `batch`, which unmarks the entries marked so far. This one
                // was not added, so the flag set by the other retirement stays.
                return std::unexpected(AudioError::io_error("plugin view retirement already in progress: " + id.display()));
            }
            lifecycle->retiring = true;
        }
        batch.entries_.emplace_back(id, std::move(entry));
    }
    // Detaching starts only after each entry is marked and without the lifecycle locks, since the
    // flag alone now keeps new operations out.
    for (const auto& [id, entry] : batch.entries_) {
        if (auto detached = detach_entry_views_on_main_thread(app, *entry); !detached) {
            return std::unexpected(std::move(detached.error()));
        }
    }
    return batch;
}

std::expected<PluginWindowRetirement, AudioError> prepare_source_retirement(PluginWindowRegistry& registry,
                                                                            const PluginWindowApp& app,
                                                                            std::span<const AudioSourceId> ids) {
    return PluginWindowRetirement::prepare(registry, app, std::vector<AudioSourceId>(ids.begin(), ids.end()));
}

std::expected<PluginWindowRetirement, AudioError> prepare_all_retirement(PluginWindowRegistry& registry,
                                                                         const PluginWindowApp& app) {
    return PluginWindowRetirement::prepare(registry, app, registry.ids());
}

std::expected<void, AudioError> release_retired_window_owners_on_main_thread(const PluginWindowApp& app,
                                                                             RetiredPluginWindowOwners owners) {
    // Off the main thread, success means only that the release was posted, not that it has
    // happened.
    if (!app.is_main_thread()) return post_owner_release(app, std::move(owners));
    release_owners_now(std::move(owners));
    return {};
}

} // namespace korvanel::plugin_window
