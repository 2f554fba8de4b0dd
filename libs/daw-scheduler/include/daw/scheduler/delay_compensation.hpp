#pragma once
// How many samples early the events of a source must be sent so that a
// plug-in with latency receives its input in time. Answered on the control
// thread that schedules; a source nobody knows has no delay.

#include <cstdint>
#include <unordered_map>

#include "daw/core/source_id.hpp"

namespace daw::scheduler {

class DelayCompensationSource {
public:
    virtual ~DelayCompensationSource() = default;
    [[nodiscard]] virtual std::uint32_t delay_samples_for(core::AudioSourceId source) const = 0;
};

// Delays filled in by their owner; an absent source has delay 0.
class SourceDelayMap final : public DelayCompensationSource {
public:
    [[nodiscard]] std::uint32_t delay_samples_for(core::AudioSourceId source) const override {
        const auto it = delays.find(source);
        return it == delays.end() ? 0 : it->second;
    }

    std::unordered_map<core::AudioSourceId, std::uint32_t> delays;
};

class NoDelayCompensation final : public DelayCompensationSource {
public:
    [[nodiscard]] std::uint32_t delay_samples_for(core::AudioSourceId) const override { return 0; }
};

} // namespace daw::scheduler
