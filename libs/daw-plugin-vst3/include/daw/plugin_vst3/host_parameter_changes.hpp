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

    abi::int32 getParameterCount() override { return used_; }
    abi::IParamValueQueue* getParameterData(abi::int32 index) override;
    // The host takes no parameter changes back from a plug-in.
    abi::IParamValueQueue* addParameterData(const abi::ParamID* id, abi::int32* index) override;

    // --- The processing thread. ---
    void reset() noexcept { used_ = 0; }
    // Fills the next free queue; false when every queue is in use.
    bool try_add(abi::ParamID id, abi::int32 sample_offset, abi::ParamValue value) noexcept;
    [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }

private:
    std::size_t capacity_;
    std::unique_ptr<HostParamValueQueue[]> queues_;
    abi::int32 used_ = 0;
};

} // namespace daw::plugin_vst3
