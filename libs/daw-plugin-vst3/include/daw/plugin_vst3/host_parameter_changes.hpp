#pragma once
// The parameter changes handed into a process call (IParameterChanges): a pool
// of single-point queues (IParamValueQueue) made once, as many as the plug-in
// has parameters plus 4096 for MIDI-mapped controller events. The processing
// thread resets the pool and fills queues; the plug-in reads them during the
// call. Queues share the pool's reference count. Never allocates after creation.

#include "daw/plugin_vst3/abi/parameter_changes.hpp"
#include "daw/plugin_vst3/vst_object.hpp"

#include <cstddef>
#include <memory>
#include <span>

namespace daw::plugin_vst3 {

class HostParameterChanges;

// One parameter, one point.
class HostParamValueQueue final : public PooledVstObject<HostParameterChanges, abi::IParamValueQueue> {
public:
    abi::ParamID getParameterId() override { return id_; }
    abi::int32 getPointCount() override { return 1; }
    abi::tresult getPoint(abi::int32 index, abi::int32* sampleOffset, abi::ParamValue* value) override;
    abi::tresult addPoint(abi::int32 sampleOffset, abi::ParamValue value, abi::int32* index) override;

private:
    friend class HostParameterChanges;
    HostParamValueQueue() = default;

    abi::ParamID id_ = 0;
    abi::int32 sample_offset_ = 0;
    abi::ParamValue value_ = 0.0;
};

class HostParameterChanges final : public VstObject<HostParameterChanges, abi::IParameterChanges> {
public:
    static constexpr std::size_t kMappedControllerQueues = 4096;

    explicit HostParameterChanges(std::size_t parameter_count);

    abi::int32 getParameterCount() override { return window_.active ? window_.end - window_.begin : used_; }
    abi::IParamValueQueue* getParameterData(abi::int32 index) override;
    // The host takes no parameter changes back from a plug-in.
    abi::IParamValueQueue* addParameterData(const abi::ParamID* id, abi::int32* index) override;

    // --- The processing thread. ---
    void reset() noexcept {
        used_ = 0;
        window_ = {};
    }
    // Fills the next free queue; false when every queue is in use.
    bool try_add(abi::ParamID id, abi::int32 sample_offset, abi::ParamValue value) noexcept;
    [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }

    // For a process call split where the changes fall: the queues ordered by
    // offset (in order of addition at one offset), and the distinct offsets
    // inside (0, frames), ascending, as many as `splits` holds; their count.
    std::size_t order_by_offset(std::int32_t frames, std::span<std::int32_t> splits) noexcept;
    // Only the changes at frames [first, end) show, at offsets from `first`
    // (after order_by_offset); `show_all` ends the window.
    void show_frames(std::int32_t first, std::int32_t end) noexcept;
    void show_all() noexcept { window_.active = false; }
    // What the offsets shown are counted from.
    [[nodiscard]] abi::int32 frame_base() const noexcept { return window_.active ? window_.base : 0; }

private:
    struct Window {
        abi::int32 begin = 0;
        abi::int32 end = 0;
        abi::int32 base = 0;
        bool active = false;
    };

    std::size_t capacity_;
    std::unique_ptr<HostParamValueQueue[]> queues_;
    abi::int32 used_ = 0;
    Window window_;
};

} // namespace daw::plugin_vst3
