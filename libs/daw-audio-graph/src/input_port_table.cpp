/*
 * Looks up a port's binding and turns its endpoint into a first channel and a count. resolve_port
 * finds the binding through resolve and checks the endpoint against the port's layout before it
 * builds a ResolvedInputPort, whose methods then work the range out again without a layout.
 */
#include "daw/audio_graph/input_port_table.hpp"

#include "daw/core/fatal_invariant.hpp"

namespace daw::audio_graph {
namespace {

constexpr std::uint16_t kMaxDiscreteChannels = 16;

// The contiguous range of an endpoint under a layout, or none.
std::optional<std::pair<std::uint16_t, std::uint16_t>> contiguous_range(const PhysicalInputEndpoint& endpoint,
                                                                         const InputPortLayout* layout) {
    std::pair<std::uint16_t, std::uint16_t> range;
    if (const auto* mono = std::get_if<MonoInput>(&endpoint)) {
        if (layout && layout->kind != InputPortLayoutKind::Mono) return std::nullopt;
        range = {mono->channel, 1};
    } else if (const auto* stereo = std::get_if<StereoInput>(&endpoint)) {
        if (layout && layout->kind != InputPortLayoutKind::Stereo) return std::nullopt;
        // Left 2 with right 3 gives {2, 2}; right 4, or a swapped pair, gives none.
        if (stereo->left == 65535 || stereo->right != stereo->left + 1) return std::nullopt;
        range = {stereo->left, 2};
    } else {
        const auto& discrete = std::get<DiscreteInput>(endpoint);
        if (layout && (layout->kind != InputPortLayoutKind::Discrete || discrete.channel_count != layout->channel_count)) {
            return std::nullopt;
        }
        if (discrete.channel_count > kMaxDiscreteChannels) return std::nullopt;
        range = {discrete.first_channel, discrete.channel_count};
    }
    // Summed in 32 bits so it cannot wrap; the highest channel a range can reach is 65534.
    if (std::uint32_t(range.first) + range.second > 65535) return std::nullopt;
    return range;
}

} // namespace

std::pair<std::uint16_t, std::uint16_t> ResolvedInputPort::channel_range() const {
    const auto range = contiguous_range(endpoint_, nullptr);
    // For a port built by resolve_port this cannot be empty: the same endpoint already passed the
    // stricter check with a layout.
    if (!range) core::fatal_invariant("ResolvedInputPort は検証済み contiguous endpoint を保持する");
    return *range;
}

audio_device::InputRingKey ResolvedInputPort::to_input_ring_key() const {
    const auto [first, count] = channel_range();
    return {device_id_, first, count};
}

bool ResolvedInputPort::fits_native_channels(std::uint16_t native_channels) const {
    const auto [first, count] = channel_range();
    // A pair starting at channel 2 needs 2 + 2 = 4 native channels.
    return native_channels >= std::uint32_t(first) + count;
}

std::optional<ResolvedInputPort> InputPortResolver::resolve_port(const core::InputPortId& port) const {
    const InputPortBinding* binding = resolve(port);
    if (binding == nullptr || binding->descriptor.id != port) return std::nullopt;
    if (!contiguous_range(binding->endpoint, &binding->descriptor.layout)) return std::nullopt;
    return ResolvedInputPort(binding->device_id, binding->endpoint);
}

// Null when the port is unbound; otherwise points into bindings_, so it must not outlive that
// entry.
const InputPortBinding* InputPortTable::resolve(const core::InputPortId& port) const {
    const auto found = bindings_.find(port);
    return found == bindings_.end() ? nullptr : &found->second;
}

} // namespace daw::audio_graph
