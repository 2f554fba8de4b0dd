/*
 * Gives back ends without a native device-change source a default answer, a failure text naming
 * the back end.
 */
#include "daw/audio_device/audio_backend.hpp"

namespace daw::audio_device {

std::expected<std::unique_ptr<DeviceChangeSource>, std::string> AudioBackend::start_device_change_source(
    DeviceChangeNotify) {
    return std::unexpected("the " + std::string(short_name()) + " back end reports no device changes");
}

} // namespace daw::audio_device
