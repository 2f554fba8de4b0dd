#pragma once
// The audio devices the engine knows, with their channel counts, by direction.
// A plain value built and read on control threads; `upsert_output` is the only
// change made in place and never shrinks a recorded channel count.

#include <cstdint>
#include <map>
#include <span>

#include "daw/audio_device/audio_device_info.hpp"

namespace daw::audio_graph {

struct AudioDeviceCapability {
    audio_device::AudioDeviceId device_id;
    std::uint16_t max_channels = 0;
    audio_device::AudioDeviceDirection direction = audio_device::AudioDeviceDirection::Output;

    friend bool operator==(const AudioDeviceCapability&, const AudioDeviceCapability&) = default;
};

class AudioDeviceInventory {
public:
    AudioDeviceInventory() = default;
    // From the output listing followed by the input listing; each record goes
    // by its own direction, and a later record with the same id replaces an earlier one.
    explicit AudioDeviceInventory(std::span<const audio_device::AudioDeviceInfo> devices);

    // Records an output device, raising (never lowering) a known channel count.
    void upsert_output(const audio_device::AudioDeviceId& device, std::uint16_t channels);

    [[nodiscard]] const AudioDeviceCapability* output(const audio_device::AudioDeviceId& device) const;
    [[nodiscard]] const AudioDeviceCapability* input(const audio_device::AudioDeviceId& device) const;
    [[nodiscard]] const std::map<audio_device::AudioDeviceId, AudioDeviceCapability>& outputs() const noexcept {
        return outputs_;
    }
    [[nodiscard]] const std::map<audio_device::AudioDeviceId, AudioDeviceCapability>& inputs() const noexcept {
        return inputs_;
    }

private:
    std::map<audio_device::AudioDeviceId, AudioDeviceCapability> outputs_;
    std::map<audio_device::AudioDeviceId, AudioDeviceCapability> inputs_;
};

} // namespace daw::audio_graph
