#pragma once
// Retiring the editor windows of plug-in instances that go away, in two
// phases. Prepare marks each entry (no editor opens for it any more; a mark
// waits for an open in progress) and closes its windows and views on the main
// thread. Commit takes the entries out of the registry and releases their view
// factories on the main thread, never elsewhere; dropping a batch uncommitted
// clears its marks and leaves the entries usable. Prepare and commit run off
// the main thread (a command or restart thread, which may hold its own outer
// locks: the main thread never waits for them); the release runs on it.

#include "korvanel/plugin_window/plugin_window_app.hpp"
#include "korvanel/plugin_window/plugin_window_registry.hpp"

#include "daw/audio_api/audio_error.hpp"

#include <expected>
#include <memory>
#include <span>
#include <vector>

namespace korvanel::plugin_window {

// What a commit hands to the main thread: the entries it removed from the
// registry, then the batch's own entries.
struct RetiredPluginWindowOwners {
    std::vector<std::shared_ptr<PluginWindowEntry>> owners;
    PluginWindowEntries entries;
};

class PluginWindowRetirement {
public:
    PluginWindowRetirement(PluginWindowRetirement&& other) noexcept;
    PluginWindowRetirement& operator=(PluginWindowRetirement&&) = delete;
    ~PluginWindowRetirement();

    // Ascending by id, no id twice; each marked by this batch.
    [[nodiscard]] const PluginWindowEntries& entries() const noexcept { return entries_; }
    [[nodiscard]] bool committed() const noexcept { return committed_; }

    // Removes each of `entries` that the registry still maps to that very
    // entry (one registered again since stays); answers the removed ones.
    [[nodiscard]] static std::vector<std::shared_ptr<PluginWindowEntry>> take_registry_ownership(
        const PluginWindowEntries& entries, PluginWindowRegistry& registry);

    // The first half of a commit, for callers that release later (after the
    // engine's retired plug-ins): takes the entries out of the registry, moves
    // the list out and counts the batch as committed. Hand the result to
    // `release_retired_window_owners_on_main_thread`.
    [[nodiscard]] RetiredPluginWindowOwners take_owners(PluginWindowRegistry& registry);

    // `take_owners`, then posts their release to the main thread without
    // waiting. When the post fails the owners are kept until the process
    // ends: io error "run_on_main_thread (release plugin factory): {}".
    [[nodiscard]] static std::expected<void, daw::audio_api::AudioError> commit_on_main_thread(
        PluginWindowRetirement batch, const PluginWindowApp& app, PluginWindowRegistry& registry);

private:
    friend std::expected<PluginWindowRetirement, daw::audio_api::AudioError> prepare_source_retirement(
        PluginWindowRegistry&, const PluginWindowApp&, std::span<const AudioSourceId>);
    friend std::expected<PluginWindowRetirement, daw::audio_api::AudioError> prepare_all_retirement(
        PluginWindowRegistry&, const PluginWindowApp&);
    PluginWindowRetirement() = default;
    [[nodiscard]] static std::expected<PluginWindowRetirement, daw::audio_api::AudioError> prepare(
        PluginWindowRegistry& registry, const PluginWindowApp& app, std::vector<AudioSourceId> ids);

    PluginWindowEntries entries_;
    bool committed_ = false;
};

// A prepared batch for those of `ids` that are registered. Io errors: "plugin
// view retirement already in progress: {}" (the marked entry's id as
// "AudioSourceId(N)"), or the first window close error; either way this call's
// marks are cleared and windows already closed stay closed.
[[nodiscard]] std::expected<PluginWindowRetirement, daw::audio_api::AudioError> prepare_source_retirement(
    PluginWindowRegistry& registry, const PluginWindowApp& app, std::span<const AudioSourceId> ids);
// The same for every registered entry.
[[nodiscard]] std::expected<PluginWindowRetirement, daw::audio_api::AudioError> prepare_all_retirement(
    PluginWindowRegistry& registry, const PluginWindowApp& app);

// Releases the view factories, removed entries first, then the entries'
// shares. On the main thread at once; from any other thread (a deferred release
// run by whichever thread drains the retirement queue) it posts itself there,
// and a failed post keeps the owners until the process ends: io error
// "run_on_main_thread (release plugin factory): {}".
std::expected<void, daw::audio_api::AudioError> release_retired_window_owners_on_main_thread(
    const PluginWindowApp& app, RetiredPluginWindowOwners owners);

} // namespace korvanel::plugin_window
