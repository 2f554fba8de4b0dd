#pragma once
// The parameter changes a plug-in hands back from a process call
// (IParameterChanges as output): a pool of queues made once, one per parameter
// the plug-in declares plus a margin for ids it does not, each holding up to
// kPoints timed points. The plug-in fills them during the call; the processing
// thread then takes each queue's last value and resets the pool. Queues share
// the pool's reference count. Never allocates after creation.

#include "daw/plugin_vst3/abi/parameter_changes.hpp"
#include "daw/plugin_vst3/vst_object.hpp"

#include <array>
#include <cstddef>
#include <memory>

namespace daw::plugin_vst3 {

class HostOutputParameterChanges;

// The points of one parameter in one process call, in the order added.
class HostOutputParamValueQueue final : public PooledVstObject<HostOutputParameterChanges, abi::IParamValueQueue> {
public:
    static constexpr std::size_t kPoints = 16;

    abi::ParamID getParameterId() override { return id_; }
    abi::int32 getPointCount() override { return count_; }
    abi::tresult getPoint(abi::int32 index, abi::int32* sampleOffset, abi::ParamValue* value) override;
    // A full queue replaces its last point, so the newest value is the one kept.
    abi::tresult addPoint(abi::int32 sampleOffset, abi::ParamValue value, abi::int32* index) override;

private:
    friend class HostOutputParameterChanges;
    struct Point {
        abi::int32 sample_offset = 0;
        abi::ParamValue value = 0.0;
    };
    HostOutputParamValueQueue() = default;

    abi::ParamID id_ = 0;
    abi::int32 count_ = 0;
    std::array<Point, kPoints> points_{};
};

class HostOutputParameterChanges final : public VstObject<HostOutputParameterChanges, abi::IParameterChanges> {
public:
    static constexpr std::size_t kUndeclaredQueues = 64;

    explicit HostOutputParameterChanges(std::size_t parameter_count);

    abi::int32 getParameterCount() override { return used_; }
    abi::IParamValueQueue* getParameterData(abi::int32 index) override;
    // The queue already taken for the id in this call, else the next free one;
    // null when every queue is in use or an argument is null.
    abi::IParamValueQueue* addParameterData(const abi::ParamID* id, abi::int32* index) override;

    // --- The processing thread, after the call. ---
    // Calls `take(id, value)` for the last point of every queue holding one,
    // in the order the queues were taken.
    template <class Take>
    void for_each_last_value(Take&& take) const noexcept {
        for (abi::int32 i = 0; i < used_; ++i) {
            const HostOutputParamValueQueue& queue = queues_[static_cast<std::size_t>(i)];
            if (queue.count_ > 0) take(queue.id_, queue.points_[static_cast<std::size_t>(queue.count_ - 1)].value);
        }
    }
    void reset() noexcept;
    [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }

private:
    std::size_t capacity_;
    std::unique_ptr<HostOutputParamValueQueue[]> queues_;
    abi::int32 used_ = 0;
};

} // namespace daw::plugin_vst3
