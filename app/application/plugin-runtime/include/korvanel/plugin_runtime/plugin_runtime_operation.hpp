#pragma once
// The two locks a plug-in runtime operation holds from start to end: the
// engine lifecycle lock for reading, which keeps an engine restart out, then
// the instance map's operation gate: shared by the operations of one track or
// instance (create, remove, reorder, bypass, the state commands), which run
// beside those of other tracks, or taken alone by an operation that spans
// tracks or tears down what plug-ins hang on (ARA configuration, track input
// and track runtime teardown), which keeps every other operation out. Both are
// held across waits for the main thread, so taking them on the main thread
// stops the process with "plugin runtime lock taken on the main thread".
// Taking waits while a restart holds the lifecycle lock for writing; it never
// fails.

#include "korvanel/plugin_runtime/plugin_instance_map.hpp"

#include "daw/audio_api/main_thread_dispatcher.hpp"

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace korvanel::plugin_runtime {

// The lifecycle lock's reading side.
template <typename Lock>
concept SharedLockable = requires(Lock& lock) {
    lock.lock_shared();
    lock.unlock_shared();
};

// `Operation`: the map's shared operation, or its operation lock held alone.
template <SharedLockable LifecycleLock, typename Operation>
class PluginRuntimeOperationGuard {
public:
    PluginRuntimeOperationGuard(std::shared_lock<LifecycleLock> lifecycle, Operation operation) noexcept
        : operation_(std::move(operation)), lifecycle_(std::move(lifecycle)) {}
    PluginRuntimeOperationGuard(PluginRuntimeOperationGuard&&) noexcept = default;
    // Assignment would release the two locks in the wrong order.
    PluginRuntimeOperationGuard& operator=(PluginRuntimeOperationGuard&&) = delete;

private:
    // Members are destroyed in reverse order: the lifecycle lock is released
    // first, then the operation.
    Operation operation_;
    std::shared_lock<LifecycleLock> lifecycle_;
};

// An operation of one track or instance.
template <SharedLockable LifecycleLock>
[[nodiscard]] PluginRuntimeOperationGuard<LifecycleLock, PluginInstanceMap::SharedOperation>
lock_plugin_runtime_operation(LifecycleLock& lifecycle, PluginInstanceMap& map,
                              const daw::audio_api::MainThreadDispatcher& main_thread) {
    refuse_plugin_runtime_lock_on_main_thread(main_thread);
    std::shared_lock lifecycle_lock(lifecycle);
    return {std::move(lifecycle_lock), map.share_operation(main_thread)};
}

// An operation that spans tracks or tears down what plug-ins hang on.
template <SharedLockable LifecycleLock>
[[nodiscard]] PluginRuntimeOperationGuard<LifecycleLock, std::unique_lock<std::mutex>>
lock_plugin_runtime_operation_alone(LifecycleLock& lifecycle, PluginInstanceMap& map,
                                    const daw::audio_api::MainThreadDispatcher& main_thread) {
    refuse_plugin_runtime_lock_on_main_thread(main_thread);
    std::shared_lock lifecycle_lock(lifecycle);
    return {std::move(lifecycle_lock), map.lock_operation(main_thread)};
}

} // namespace korvanel::plugin_runtime
