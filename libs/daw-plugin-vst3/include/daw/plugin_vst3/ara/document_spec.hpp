#pragma once
// What the private one-clip ARA document of a bridge is made from: the names
// and persistent IDs of its objects, the PCM source of its audio source and
// where its playback region sits on the song timeline. `validate` answers the
// first failing check as a text, before anything reaches the shim. A plain
// value, any thread.

#include "daw/plugin_vst3/ara/pcm_source.hpp"

#include <expected>
#include <string>

namespace daw::plugin_vst3 {

struct AraBridgeDocumentSpec {
    std::string document_name;                    // not blank, no NUL
    std::string musical_context_name;             // no NUL
    std::string region_sequence_name;             // no NUL
    std::string audio_source_name;                // no NUL
    std::string audio_source_persistent_id;       // not blank, no NUL
    std::string audio_modification_name;          // no NUL
    std::string audio_modification_persistent_id; // not blank, no NUL
    std::string playback_region_name;             // no NUL
    AraPcmSource pcm;
    double playback_start = 0.0;    // seconds on the song timeline, finite, may be negative
    double playback_duration = 0.0; // seconds, finite, not negative, at most the PCM's length

    // Blank means empty after trimming Unicode white space at both ends.
    [[nodiscard]] std::expected<void, std::string> validate() const;
};

} // namespace daw::plugin_vst3
