#pragma once
// What the playback session needs of the running audio engine: queueing a
// master command for the audio thread and the configuration its stream runs
// with. The engine worker calls it while it holds the engine slot. A refused
// command is freed by the engine; the session keeps what it must send again
// (see dispatch_backlog.hpp).

#include "daw/audio_api/audio_error.hpp"
#include "daw/audio_device/audio_device_info.hpp"
#include "daw/engine/master_command.hpp"

#include <expected>

namespace korvanel::playback {

class PlaybackEngine {
public:
    virtual ~PlaybackEngine() = default;

    virtual std::expected<void, daw::audio_api::AudioError> send(daw::engine::MasterCommand command) = 0;
    // Sample rate, block size in frames and channel count.
    [[nodiscard]] virtual daw::audio_device::DeviceConfig device_config() const = 0;
};

} // namespace korvanel::playback
