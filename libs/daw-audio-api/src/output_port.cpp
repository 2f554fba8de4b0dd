/*
 * Finds the binding of a port id in an ordered map and hands out its endpoint only if the layout
 * and the fold setting allow it.
 */
#include "daw/audio_api/output_port.hpp"

namespace daw::audio_api {

std::optional<PhysicalOutputEndpoint> OutputPortResolver::resolve_endpoint(const OutputPortId& port) const {
    const OutputPortBinding* binding = resolve(port);
    // A table can be built from a map with keys as given, so an entry may sit under an id other
    // than its own; such a port counts as unrouted.
    if (binding == nullptr || binding->port_id != port) return std::nullopt;
    const bool single = binding->endpoint.kind == PhysicalOutputEndpoint::kChannel;
    const bool pair = binding->endpoint.kind == PhysicalOutputEndpoint::kStereoPair;
    const AudioPortLayout::Kind layout = binding->layout.kind;
    bool fits = false;
    // Folding applies to stereo ports alone: a mono port with this flag stays unrouted even on a
    // single channel.
    if (binding->fold_to_mono) {
        fits = layout == AudioPortLayout::Kind::Stereo && single;
    } else {
        fits = (layout == AudioPortLayout::Kind::Mono && single) || (layout == AudioPortLayout::Kind::Stereo && pair);
    }
    if (!fits) return std::nullopt;
    return binding->endpoint;
}

OutputPortTable OutputPortTable::from_bindings(const std::vector<OutputPortBinding>& bindings) {
    std::map<OutputPortId, OutputPortBinding> map;
    // Overwrites an earlier entry with the same id, where a plain insert would keep the first.
    for (const OutputPortBinding& binding : bindings) map.insert_or_assign(binding.port_id, binding);
    return OutputPortTable(std::move(map));
}

const OutputPortBinding* OutputPortTable::resolve(const OutputPortId& port) const {
    const auto found = bindings_.find(port);
    return found == bindings_.end() ? nullptr : &found->second;
}

} // namespace daw::audio_api
