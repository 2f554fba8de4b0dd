#pragma once
// The last device listing of both directions, so the device commands do not
// enumerate on every request. One scan lists outputs and inputs under the
// cache's mutex, so concurrent scans wait for the first and read its result;
// a failed scan leaves the cache empty and the next request scans again. The
// device-change callback invalidates it. Any control thread; scans block.

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "korvanel/audio_engine/audio_backend_factory.hpp"
#include "korvanel/audio_engine/audio_device_dtos.hpp"

namespace korvanel::audio_engine {

struct ScannedAudioDevices {
    std::vector<AudioOutputDeviceDto> outputs;
    std::vector<AudioInputDeviceDto> inputs;
    friend bool operator==(const ScannedAudioDevices&, const ScannedAudioDevices&) = default;
};

class AudioDeviceListCache {
public:
    explicit AudioDeviceListCache(AudioBackendFactory backends = system_audio_backend_factory());

    // A copy of the cached pair, or a new scan on a new back end when none is
    // cached or `force` is set; the error is the back end's display text.
    [[nodiscard]] std::expected<ScannedAudioDevices, std::string> scan(bool force);
    void invalidate();

private:
    AudioBackendFactory backends_;
    std::mutex mutex_;
    std::optional<ScannedAudioDevices> cached_;
};

} // namespace korvanel::audio_engine
