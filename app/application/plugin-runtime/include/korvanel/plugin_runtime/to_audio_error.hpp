#pragma once
// A plug-in failure as the engine error the user interface sees:
// "audio io error: {Kind}: {message}". Pure.

#include "daw/audio_api/audio_error.hpp"
#include "daw/plugin_api/plugin_error.hpp"

namespace korvanel::plugin_runtime {

[[nodiscard]] inline daw::audio_api::AudioError to_audio_error(const daw::plugin_api::PluginError& error) {
    return daw::audio_api::AudioError::io_error(error.display());
}

} // namespace korvanel::plugin_runtime
