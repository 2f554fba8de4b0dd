/*
 * Checks a document spec in a fixed order, texts first and then the playback range against the PCM
 * length, and returns the first error found.
 */
#include "daw/plugin_vst3/ara/document_spec.hpp"

#include "ara_value_text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace daw::plugin_vst3 {

std::expected<void, std::string> AraBridgeDocumentSpec::validate() const {
    const AraTextField fields[] = {
        {"document name", document_name, AraTextPresence::NotBlank},
        {"audio source persistent ID", audio_source_persistent_id, AraTextPresence::NotBlank},
        {"audio modification persistent ID", audio_modification_persistent_id, AraTextPresence::NotBlank},
        {"musical context name", musical_context_name, AraTextPresence::Optional},
        {"region sequence name", region_sequence_name, AraTextPresence::Optional},
        {"audio source name", audio_source_name, AraTextPresence::Optional},
        {"audio modification name", audio_modification_name, AraTextPresence::Optional},
        {"playback region name", playback_region_name, AraTextPresence::Optional},
    };
    if (auto checked = check_ara_texts(fields); !checked) return checked;
    // Only finiteness is required, so a negative start passes.
    if (!std::isfinite(playback_start)) return std::unexpected("ARA playback start must be finite");
    // The finiteness test also catches NaN, which a plain comparison with zero would let through.
    // A duration of zero is accepted.
    if (!std::isfinite(playback_duration) || playback_duration < 0.0) {
        return std::unexpected("ARA playback duration must be finite and non-negative");
    }
    // The lower bound on the rate avoids a division by zero. With 48000 frames at 48000 Hz the
    // source lasts 1.0 s, so a duration of 1.0 passes and 1.5 is refused.
    const double pcm_seconds =
        double(pcm.frame_count()) / std::max(pcm.sample_rate(), std::numeric_limits<double>::min());
    if (playback_duration > pcm_seconds) return std::unexpected("ARA playback duration exceeds the PCM source");
    return {};
}

} // namespace daw::plugin_vst3
