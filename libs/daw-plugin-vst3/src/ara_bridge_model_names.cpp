/*
 * Checks the eight names of a spec and then lends their characters to the C model, driven by one
 * table that pairs each string with its model field and its refusal.
 */
#include "ara_bridge_model_names.hpp"

namespace daw::plugin_vst3 {

std::expected<void, std::string> set_bridge_model_names(const AraBridgeDocumentSpec& spec,
                                                        DawPluginVst3AraBridgeModel& model) {
    struct Name {
        // A reference, not a copy: the pointers stored in the model must lead into the spec's own
        // strings, which outlive this table.
        const std::string& text;
        const char* DawPluginVst3AraBridgeModel::*field;
        const char* refusal;
    };
    using Model = DawPluginVst3AraBridgeModel;
    const Name names[] = {
        {spec.document_name, &Model::document_name, "ARA document name contains NUL"},
        {spec.musical_context_name, &Model::musical_context_name, "ARA musical context name contains NUL"},
        {spec.region_sequence_name, &Model::region_sequence_name, "ARA region sequence name contains NUL"},
        {spec.audio_source_name, &Model::audio_source_name, "ARA audio source name contains NUL"},
        {spec.audio_source_persistent_id, &Model::audio_source_persistent_id,
         "ARA audio source persistent ID contains NUL"},
        {spec.audio_modification_name, &Model::audio_modification_name, "ARA audio modification name contains NUL"},
        {spec.audio_modification_persistent_id, &Model::audio_modification_persistent_id,
         "ARA audio modification persistent ID contains NUL"},
        {spec.playback_region_name, &Model::playback_region_name, "ARA playback region name contains NUL"},
    };
    // All names are checked before any is written, so a refusal changes nothing. A C reader would
    // stop at an embedded NUL and take "A\0B" for "A". The first offender in table order gives the
    // error.
    for (const Name& name : names) {
        if (name.text.find('\0') != std::string::npos) return std::unexpected(name.refusal);
    }
    for (const Name& name : names) model.*name.field = name.text.c_str();
    return {};
}

} // namespace daw::plugin_vst3
