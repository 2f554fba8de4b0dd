#pragma once
// A plug-in failure as the engine error the user interface sees:
// "audio io error: {Kind}: {message}". Pure.

#include "daw/audio_api/audio_error.hpp"
#include "daw/plugin_api/plugin_error.hpp"

namespace daw::plugin_api {

[[nodiscard]] inline audio_api::AudioError to_audio_error(const PluginError& error) {
    return audio_api::AudioError::io_error(error.display());
}

} // namespace daw::plugin_api
