/*
 * Converts an engine configuration into an EngineConfigRequest and has the engine brought in line
 * with it. The conversion sorts the logical routes, rejects duplicates, copies device mappings and
 * allowlists, and lists just the ports that routes or input ids refer to. A port without a usable
 * descriptor becomes a diagnostic and does not stop the request. audio_set_engine_config holds the
 * lifecycle lock throughout, builds the request, scans the devices and passes both to the
 * transition; a failure in any of these steps returns as text.
 */
#include "korvanel/audio_commands/engine_config_command.hpp"

#include <map>
#include <mutex>
#include <set>
#include <tuple>

namespace korvanel::audio_commands {

using audio_engine::DeviceRoutingDiagnostic;
using audio_engine::DeviceRoutingPortKind;
using audio_engine::DeviceRoutingReason;
using audio_engine::EngineConfigRequest;
using audio_engine::InputPortDescriptor;
using audio_engine::OutputPortDescriptor;
using daw::audio_api::AudioPortLayout;
using daw::audio_api::PhysicalOutputEndpoint;
using daw::audio_device::AudioDeviceId;
using daw::audio_graph::InputPortLayout;
using daw::audio_graph::InputPortLayoutKind;
using daw::core::InputPortId;
using daw::core::OutputPortId;
using daw::mixer::LogicalOutputSource;

namespace {

// Discrete layouts narrower than this are no usable port.
constexpr std::uint16_t kMinDiscreteChannels = 3;

// Master, then tracks by id, then folders, then returns by index.
using SourceKey = std::tuple<LogicalOutputSource::Kind, std::string, std::uint8_t>;

SourceKey key_of(const LogicalOutputSource& source) { return {source.kind, source.track_id, source.index}; }

// The last branch takes whatever is neither track nor folder and reads return_index, so a new
// route type without that field fails to compile here.
LogicalOutputSource source_of(const LogicalOutputRouteInput& route) {
    return std::visit(
        [](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, TrackRouteInput>) return LogicalOutputSource::track(r.track_id);
            else if constexpr (std::is_same_v<R, FolderRouteInput>) return LogicalOutputSource::folder(r.folder_index);
            else return LogicalOutputSource::return_bus(r.return_index);
        },
        route);
}

// Collecting into a map gives the result the order of SourceKey, not of the input: a return listed
// before a track comes out after it. A source may appear once, but several sources may name the
// same port.
std::expected<daw::mixer::LogicalOutputRouting, std::string> logical_output_routing(
    const LogicalOutputRoutingInput& input) {
    std::map<SourceKey, std::pair<LogicalOutputSource, OutputPortId>> routes;
    // Without a master port the master is left out of the routing; no default is put in its place.
    if (input.master_output_port_id) {
        routes.emplace(key_of(LogicalOutputSource::master()),
                       std::pair{LogicalOutputSource::master(), OutputPortId{*input.master_output_port_id}});
    }
    for (const LogicalOutputRouteInput& route : input.routes) {
        LogicalOutputSource source = source_of(route);
        const std::string& port = std::visit([](const auto& r) -> const std::string& { return r.output_port_id; }, route);
        // `source` is copied in, not moved, because the error below still reads it when the key is
        // already taken.
        const auto [at, added] = routes.try_emplace(key_of(source), source, OutputPortId{port});
        if (!added) return std::unexpected("duplicate logical output source: " + source.debug_text());
    }
    daw::mixer::LogicalOutputRouting routing;
    routing.reserve(routes.size());
    for (auto& [key, route] : routes) routing.push_back({std::move(route.first), std::move(route.second)});
    return routing;
}

PhysicalOutputEndpoint endpoint_of(const HardwareOutputEndpoint& endpoint) {
    if (const auto* mono = std::get_if<MonoEndpointInput>(&endpoint)) return PhysicalOutputEndpoint::channel(mono->channel);
    // std::get throws if the endpoint holds neither type, so a new endpoint type needs its own
    // branch above.
    const auto& stereo = std::get<StereoEndpointInput>(endpoint);
    return PhysicalOutputEndpoint::stereo_pair(stereo.left, stereo.right);
}

daw::audio_graph::DeviceRoutingMapping device_routing_mapping(const DeviceRoutingInput& input) {
    daw::audio_graph::DeviceRoutingMapping mapping;
    for (const auto& [port, output] : input.outputs) {
        // Starts as the device default and is replaced only when the port has an explicit output.
        daw::audio_graph::OutputPortDeviceMapping mapped = daw::audio_graph::DeviceDefaultOutput{};
        if (const auto* explicit_output = std::get_if<ExplicitRoutingInput>(&output)) {
            mapped = daw::audio_graph::ExplicitOutput{AudioDeviceId{explicit_output->device_id},
                                                      endpoint_of(explicit_output->endpoint)};
        }
        // The end hint makes insertion cheap when ids arrive in ascending order; another order
        // costs time but still gives a correctly sorted map.
        mapping.outputs.emplace_hint(mapping.outputs.end(), OutputPortId{port}, std::move(mapped));
    }
    for (const auto& [port, input_routing] : input.inputs) {
        mapping.inputs.emplace_hint(mapping.inputs.end(), InputPortId{port},
                                    daw::audio_graph::InputPortDeviceMapping{AudioDeviceId{input_routing.device_id},
                                                                             input_routing.channel_index,
                                                                             input_routing.channel_count});
    }
    return mapping;
}

daw::audio_graph::DeviceEndpointAllowlist endpoint_allowlist(const EngineConfigInput& config) {
    daw::audio_graph::DeviceEndpointAllowlist allowlist;
    for (const auto& [device, outputs] : config.audio_output_configurations) {
        // Indexing creates the entry even when both lists are empty, so a device with nothing
        // enabled stays distinct from a device that is not listed.
        auto& enabled = allowlist.outputs[AudioDeviceId{device}];
        for (const std::uint16_t channel : outputs.enabled_mono_channels) enabled.insert(PhysicalOutputEndpoint::channel(channel));
        for (const StereoPairInput& pair : outputs.enabled_stereo_pairs) {
            enabled.insert(PhysicalOutputEndpoint::stereo_pair(pair.left, pair.right));
        }
    }
    for (const auto& [device, inputs] : config.audio_input_configurations) {
        allowlist.inputs[AudioDeviceId{device}].insert(inputs.enabled_channels.begin(), inputs.enabled_channels.end());
    }
    return allowlist;
}

// Port id to (label, layout) in list order; a narrow Discrete layout is left
// out but still counts for duplicates.
using DescriptorTable = std::map<std::string, const LogicalAudioPortDescriptorInput*, std::less<>>;

// The table stores pointers into `descriptors`, and `seen` holds views of their ids, so nothing is
// copied but the key. The vector must outlive the table and stay unchanged while it is in use.
std::expected<DescriptorTable, std::string> descriptor_table(
    const std::vector<LogicalAudioPortDescriptorInput>& descriptors, std::string_view duplicate_text) {
    DescriptorTable table;
    std::set<std::string_view> seen;
    for (const LogicalAudioPortDescriptorInput& descriptor : descriptors) {
        if (!seen.insert(descriptor.id).second) return std::unexpected(std::string(duplicate_text) + descriptor.id);
        const auto& layout = descriptor.layout;
        // Discrete with 2 channels is skipped and with 3 is kept; other kinds are not checked for
        // width. If a route uses a skipped port, ports_to_compile reports it as unmapped.
        if (layout.kind == AudioPortLayoutInput::Kind::Discrete && layout.channels < kMinDiscreteChannels) continue;
        table.emplace(descriptor.id, &descriptor);
    }
    return table;
}

// Here and in input_layout the kind is cast by numeric value, so the input enum and both target
// enums must keep matching values; a kind inserted in one of them alone would shift the meaning of
// those after it.
AudioPortLayout output_layout(const AudioPortLayoutInput& layout) {
    return AudioPortLayout{static_cast<AudioPortLayout::Kind>(layout.kind), layout.channels};
}

InputPortLayout input_layout(const AudioPortLayoutInput& layout) {
    return InputPortLayout{static_cast<InputPortLayoutKind>(layout.kind), layout.channels};
}

// Each id in ascending order: its descriptor to `add`, or an "unmapped" diagnostic.
template <typename Add>
void ports_to_compile(const std::set<std::string_view>& ids, const DescriptorTable& table, DeviceRoutingPortKind kind,
                      EngineConfigRequest& request, Add add) {
    for (const std::string_view id : ids) {
        if (const auto found = table.find(id); found != table.end()) {
            add(*found->second);
        } else {
            // The request goes on without the port. With ids a and b and a descriptor for a alone,
            // a is added and b leaves one diagnostic.
            request.command_diagnostics.push_back({kind, std::string(id), DeviceRoutingReason::Unmapped});
        }
    }
}

} // namespace

// The checks that can fail run first, so a request is begun only with valid routing and descriptor
// tables. The first failure decides the error: routing, then output descriptors, then input
// descriptors.
std::expected<EngineConfigRequest, std::string> engine_config_request(const EngineConfigInput& config) {
    auto routing = logical_output_routing(config.logical_output_routing);
    if (!routing) return std::unexpected(std::move(routing.error()));
    const auto outputs = descriptor_table(config.output_port_descriptors, "duplicate output port descriptor: ");
    if (!outputs) return std::unexpected(outputs.error());
    const auto inputs = descriptor_table(config.input_port_descriptors, "duplicate input port descriptor: ");
    if (!inputs) return std::unexpected(inputs.error());

    EngineConfigRequest request;
    if (config.output_device) request.requested_output_device = AudioDeviceId{*config.output_device};
    request.requested_config = {config.sample_rate, config.buffer_size, 2};
    request.mapping = device_routing_mapping(config.device_routing);
    request.allowlist = endpoint_allowlist(config);

    // A set, so that sources sharing a port compile it once: two tracks routed to the same id give
    // one output port. It holds views into the strings of `routing`.
    std::set<std::string_view> output_ids;
    for (const auto& route : *routing) output_ids.insert(route.port->value);
    ports_to_compile(output_ids, *outputs, DeviceRoutingPortKind::Output, request,
                     [&](const LogicalAudioPortDescriptorInput& d) {
                         request.output_ports.push_back({OutputPortId{d.id}, d.label, output_layout(d.layout)});
                     });
    // Repeated input ids collapse silently here, unlike repeated descriptors, which are an error.
    const std::set<std::string_view> input_ids(config.logical_input_port_ids.begin(), config.logical_input_port_ids.end());
    ports_to_compile(input_ids, *inputs, DeviceRoutingPortKind::Input, request,
                     [&](const LogicalAudioPortDescriptorInput& d) {
                         request.input_ports.push_back({InputPortId{d.id}, d.label, input_layout(d.layout)});
                     });
    // Moved last, because the loop above and the views in output_ids read the routing until the
    // output ports are compiled.
    request.logical_routing = std::move(*routing);
    return request;
}

std::expected<AudioEngineConfigResult, std::string> audio_set_engine_config(
    audio_engine::AudioEngineState& state, const EngineConfigInput& config,
    audio_engine::AudioEngineDeviceRuntime& device_runtime,
    const audio_engine::EngineConfigTransitionServices& services) {
    // Held until the function returns, so the scan, the plugin list and the transition all belong
    // to one span of the engine's life.
    const std::unique_lock lifecycle(state.lifecycle_lock());
    // Built before the scan, so bad input returns early without touching the devices or the
    // engine.
    const auto request = engine_config_request(config);
    if (!request) return std::unexpected(request.error());
    auto scan = device_runtime.inventory();
    if (!scan) return std::unexpected(std::move(scan.error()));
    // Read under the lifecycle lock, so no instance comes or goes before a restart drops them all.
    std::vector<audio_engine::LivePluginInstance> live;
    // The callback is optional; without it the list stays empty and a restart reports no dropped
    // instances.
    if (services.live_plugin_instances) live = services.live_plugin_instances();
    const auto transition = audio_engine::reconcile_engine_config_transition(
        state, *request, scan->inventory, scan->system_default_output, audio_engine::DeviceRoutingCompiler{},
        device_runtime, services);
    if (!transition) return std::unexpected(transition.error());
    AudioEngineConfigResult result;
    result.routing_diagnostics.reserve(transition->routing.diagnostics.size());
    // Diagnostics travel with a successful result: a routing problem listed here does not turn the
    // command into an error.
    for (const DeviceRoutingDiagnostic& diagnostic : transition->routing.diagnostics) {
        result.routing_diagnostics.push_back(audio_engine::diagnostic_dto(diagnostic));
    }
    // Only a restart loses the plugin instances. After any other kind of transition they live on,
    // and the list taken beforehand is not reported.
    if (transition->kind == audio_engine::EngineConfigTransitionKind::Restart) {
        for (const audio_engine::LivePluginInstance& instance : live) {
            result.dropped_plugin_instances.push_back({instance.instance_id, instance.track_id});
        }
    }
    return result;
}

} // namespace korvanel::audio_commands
