#pragma once
// Which parameters changed since the plug-in last heard of them: per parameter
// index a dirty flag and the sample offset of the change. The value itself is
// read from the parameter store when the changes are drained. Any thread may
// mark; one thread (the one processing the instance) drains. A change marked
// while a drain runs is taken by this drain or left for the next one.

#include "daw/plugin_api/plugin_param_store.hpp"
#include "daw/plugin_vst3/abi/parameter_changes.hpp"
#include "daw/plugin_vst3/host_parameter_changes.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace daw::plugin_vst3 {

struct PendingDrainResult {
    std::size_t drained = 0;     // queues filled
    bool pool_exhausted = false; // changes were lost for want of a free queue
};

class PendingParamChanges {
public:
    // One entry per id, in parameter index order; all clear, offsets 0. An
    // entry whose id is kNoParamId is never handed to the plug-in.
    explicit PendingParamChanges(std::span<const abi::ParamID> ids);
    PendingParamChanges(const PendingParamChanges&) = delete;
    PendingParamChanges& operator=(const PendingParamChanges&) = delete;

    [[nodiscard]] std::size_t size() const noexcept { return count_; }

    // --- Any thread. ---
    // An index out of range is ignored.
    void mark(std::size_t index, std::int32_t sample_offset) noexcept;
    void mark_all() noexcept;

    // --- The processing thread. ---
    enum class Offsets : std::uint8_t {
        Stored, // each change at its stored offset, negative ones at 0
        Zero,   // every change at offset 0
    };
    // Clears every dirty flag in index order and fills one queue per change
    // with the store's current value. When the pool runs out the remaining
    // changes are still cleared, and lost.
    PendingDrainResult drain_into(HostParameterChanges& changes, const plugin_api::PluginParamStore& store,
                                  Offsets offsets) noexcept;
    // Keeps every change pending but moves it to offset 0, for changes that
    // were due at once and wait for the next block.
    void move_to_block_start() noexcept;

private:
    struct Entry {
        std::atomic<std::uint8_t> dirty{0};
        std::atomic<std::int32_t> sample_offset{0};
        abi::ParamID id = 0;
    };

    std::size_t count_;
    std::unique_ptr<Entry[]> entries_;
};

} // namespace daw::plugin_vst3
