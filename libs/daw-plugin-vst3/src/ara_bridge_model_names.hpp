#pragma once
// The eight names of a bridge document spec as the NUL-terminated strings
// the shim's bridge model points to, each refused with its own text when it
// holds a NUL. Pure; any thread.

#include "daw/plugin_vst3/ara/document_spec.hpp"

#include <expected>
#include <string>

namespace daw::plugin_vst3 {

// Pointers into the spec's strings, valid while the spec lives unchanged.
struct AraBridgeModelNames {
    const char* document_name;
    const char* musical_context_name;
    const char* region_sequence_name;
    const char* audio_source_name;
    const char* audio_source_persistent_id;
    const char* audio_modification_name;
    const char* audio_modification_persistent_id;
    const char* playback_region_name;
};

[[nodiscard]] std::expected<AraBridgeModelNames, std::string> bridge_model_names(const AraBridgeDocumentSpec& spec);

} // namespace daw::plugin_vst3
