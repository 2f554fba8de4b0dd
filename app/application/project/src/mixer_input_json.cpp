#include "korvanel/project/mixer_input.hpp"

namespace korvanel::project {
namespace {

constexpr std::array<std::string_view, 3> mixer_input_kinds{"trackSource", "inputPort", "mixerOutput"};

json::ReadResult<InputPortInput> read_input_port(const json::RecordSource& source, const json::ReadContext& context) {
    json::RecordReader r(source, context, "struct variant MixerInput::InputPort");
    InputPortInput input;
    input.input_port_id = r.required<std::string>("inputPortId");
    return r.finish(std::move(input));
}

json::ReadResult<MixerOutputInput> read_mixer_output(const json::RecordSource& source,
                                                     const json::ReadContext& context) {
    json::RecordReader r(source, context, "struct variant MixerInput::MixerOutput");
    MixerOutputInput input;
    input.source_kind = r.required<MixerOutputKind>("sourceKind");
    input.source_id = r.required<std::string>("sourceId");
    return r.finish(std::move(input));
}

template <typename Alternative>
json::ReadResult<MixerInput> as_mixer_input(json::ReadResult<Alternative>&& alternative) {
    if (!alternative) return std::unexpected(std::move(alternative.error()));
    return json::ReadResult<MixerInput>(std::in_place, std::in_place_type<Alternative>, std::move(*alternative));
}

} // namespace

json::ReadResult<MixerInput> read_json(json::Tag<MixerInput>, const json::Value& value,
                                       const json::ReadContext& context) {
    const auto tag = json::read_tag(value, context, {"kind", mixer_input_kinds, "internally tagged enum MixerInput"});
    if (!tag) return std::unexpected(tag.error());
    switch (tag->variant) {
    case 0:
        // The own source carries nothing; whatever else the object holds is ignored.
        return json::ReadResult<MixerInput>(std::in_place, std::in_place_type<TrackSourceInput>);
    case 1:
        return as_mixer_input(read_input_port(tag->payload, context));
    default:
        return as_mixer_input(read_mixer_output(tag->payload, context));
    }
}

void write_json(json::JsonWriter& writer, const MixerInput& input) {
    writer.begin_object();
    writer.field("kind", mixer_input_kinds[input.index()]);
    if (const auto* port = std::get_if<InputPortInput>(&input)) {
        writer.field("inputPortId", port->input_port_id);
    } else if (const auto* output = std::get_if<MixerOutputInput>(&input)) {
        writer.field("sourceKind", output->source_kind);
        writer.field("sourceId", output->source_id);
    }
    writer.end_object();
}

json::ReadResult<MixerInput> read_mixer_input_value(const json::Value& value) {
    return json::read<MixerInput>(value, {.mode = json::ReadMode::argument});
}

} // namespace korvanel::project
