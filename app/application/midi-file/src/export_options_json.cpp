/*
 * Reads the options of a project export from JSON. A key that is absent falls back to its default,
 * and the loop region goes through a reader of its own, because it must be an array of exactly two
 * numbers.
 */
#include "korvanel/midi_file/project_smf_export.hpp"

namespace korvanel::midi_file {
namespace {

constexpr std::string_view loop_region_expected = "an array of length 2";

// Checks the shape only, not the order: [8, 4] is accepted here, and the exporter then treats it
// as no region, since it cuts only when the start is below the end.
json::ReadResult<std::array<double, 2>> read_loop_region(const json::Value& value, const json::ReadContext&) {
    if (!value.is_array()) return std::unexpected(json::JsonError::invalid_type(value, loop_region_expected));
    if (value.size() != 2) return std::unexpected(json::JsonError::invalid_length(value.size(), loop_region_expected));
    std::array<double, 2> region{};
    for (std::size_t i = 0; i < 2; ++i) {
        auto beat = json::read_f64(value[i]);
        if (!beat) return std::unexpected(std::move(beat.error()));
        region[i] = *beat;
    }
    return region;
}

} // namespace

json::ReadResult<ExportProjectMidiOptions> read_json(json::Tag<ExportProjectMidiOptions>, const json::Value& value,
                                                     const json::ReadContext& context) {
    json::RecordReader reader(value, context, "struct ExportProjectMidiOptions");
    ExportProjectMidiOptions options;
    options.source_mode = reader.value_or("sourceMode", ExportSourceMode::Rendered);
    options.loop_region = reader.optional("loopRegion", read_loop_region);
    options.include_muted = reader.value_or("includeMuted", false);
    options.track_ids = reader.value_or("trackIds", std::vector<std::string>{});
    return reader.finish(std::move(options));
}

} // namespace korvanel::midi_file
