#include "ara_bridge_model_names.hpp"

namespace daw::plugin_vst3 {

std::expected<AraBridgeModelNames, std::string> bridge_model_names(const AraBridgeDocumentSpec& spec) {
    struct Name {
        const std::string& text;
        const char* refusal;
    };
    const Name names[] = {
        {spec.document_name, "ARA document name contains NUL"},
        {spec.musical_context_name, "ARA musical context name contains NUL"},
        {spec.region_sequence_name, "ARA region sequence name contains NUL"},
        {spec.audio_source_name, "ARA audio source name contains NUL"},
        {spec.audio_source_persistent_id, "ARA audio source persistent ID contains NUL"},
        {spec.audio_modification_name, "ARA audio modification name contains NUL"},
        {spec.audio_modification_persistent_id, "ARA audio modification persistent ID contains NUL"},
        {spec.playback_region_name, "ARA playback region name contains NUL"},
    };
    for (const Name& name : names) {
        if (name.text.find('\0') != std::string::npos) return std::unexpected(name.refusal);
    }
    return AraBridgeModelNames{names[0].text.c_str(), names[1].text.c_str(), names[2].text.c_str(),
                               names[3].text.c_str(), names[4].text.c_str(), names[5].text.c_str(),
                               names[6].text.c_str(), names[7].text.c_str()};
}

} // namespace daw::plugin_vst3
