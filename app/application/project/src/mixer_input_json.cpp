/*
 * Maps a mixer input to and from JSON as an object whose "kind" picks one of three variants: the
 * track's own source, an input port, or another mixer output. One tagged table covers both
 * directions, and a separate entry point reads a single value in argument mode.
 */
#include "korvanel/project/mixer_input.hpp"

#include "daw/core/json_fields.hpp"

namespace korvanel::project {
namespace {

// Paired by position with the records listed in input_fields, so both lists must change together.
constexpr std::array<std::string_view, 3> mixer_input_kinds{"trackSource", "inputPort", "mixerOutput"};

// The own source carries nothing; whatever else the object holds is ignored.
constexpr auto input_fields = json::tagged<MixerInput>(
    {"kind", mixer_input_kinds, "internally tagged enum MixerInput"}, json::unit_record<TrackSourceInput>(),
    json::fields<InputPortInput>("struct variant MixerInput::InputPort",
                                 json::required("inputPortId", &InputPortInput::input_port_id)),
    json::fields<MixerOutputInput>("struct variant MixerInput::MixerOutput",
                                   json::required("sourceKind", &MixerOutputInput::source_kind),
                                   json::required("sourceId", &MixerOutputInput::source_id)));

} // namespace

DAW_JSON_RECORD(MixerInput, input_fields)

json::ReadResult<MixerInput> read_mixer_input_value(const json::Value& value) {
    return json::read<MixerInput>(value, {.mode = json::ReadMode::argument});
}

} // namespace korvanel::project
