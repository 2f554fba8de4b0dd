#pragma once
// The plug-in runtime's name for the plug-in layer's conversion of a plug-in
// failure into the engine error the user interface sees. Pure.

#include "daw/plugin_api/plugin_audio_error.hpp"

namespace korvanel::plugin_runtime {

using daw::plugin_api::to_audio_error;

} // namespace korvanel::plugin_runtime
