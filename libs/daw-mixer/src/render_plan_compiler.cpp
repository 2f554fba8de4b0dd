/*
 * Records mixer topology changes in an audio_graph compiler, which holds the state. This layer
 * adds two translations: track names become input source ids through the resolver given at
 * construction, and ids passed to the effect calls are sorted into master, return, folder or
 * source chains. A track used as an input is declared to the graph before the input is set.
 */
#include "daw/mixer/render_plan_compiler.hpp"

#include "daw/mixer/mixer_limits.hpp"

namespace daw::mixer {

// Source 0 is put in the graph from the start, with no latency and not as an instrument. The
// resolver is called whenever a track name is passed on, so it must be callable.
RenderPlanCompiler RenderPlanCompiler::with_track_input_source_id_resolver(TrackInputSourceIdFn track_input) {
    audio_graph::RenderPlanCompiler graph(kReturnBusCount, kFolderBusCount);
    graph.add_source(AudioSourceId{0}, 0, false);
    return RenderPlanCompiler(std::move(graph), std::move(track_input));
}

void RenderPlanCompiler::add_source(AudioSourceId id, std::uint32_t latency_samples, bool instrument) {
    graph_.add_source(id, latency_samples, instrument);
}

void RenderPlanCompiler::remove_source(AudioSourceId id) { graph_.remove_source(id); }

void RenderPlanCompiler::register_source_track(AudioSourceId id, const std::string& track_id) {
    graph_.register_source_track(id, track_id, track_input_(track_id));
}

void RenderPlanCompiler::unregister_source_track(AudioSourceId id) { graph_.unregister_source_track(id); }

void RenderPlanCompiler::register_instrument_source_track(const std::string& track_id, AudioSourceId instrument) {
    graph_.register_instrument_source_track(track_id, track_input_(track_id), instrument);
}

void RenderPlanCompiler::remove_track_signal_path(AudioSourceId id) { graph_.remove_track_signal_path(id); }

// Declares the track's signal path so that the graph knows it before something reads from it.
// Inputs that are not tracks need no declaration here and are passed over.
void RenderPlanCompiler::declare_upstream(const audio_graph::GraphInput& input) {
    if (input.is_track()) graph_.declare_track_signal_path(input.id, track_input_(input.id));
}

// The upstream track is declared first, then the input is set with the caller's flags unchanged.
void RenderPlanCompiler::set_track_input(AudioSourceId id, const audio_graph::GraphInput& input,
                                         bool register_source, std::uint32_t latency_samples,
                                         bool unregister_source, bool keep_track_registration) {
    declare_upstream(input);
    graph_.set_track_input(id, input, register_source, latency_samples, unregister_source, keep_track_registration);
}

void RenderPlanCompiler::set_plugin_audio_input(AudioSourceId id, const audio_graph::GraphInput& input) {
    declare_upstream(input);
    graph_.set_plugin_audio_input(id, input);
}

void RenderPlanCompiler::set_track_sends(AudioSourceId id, const std::vector<audio_graph::RenderSend>& sends) {
    graph_.set_track_sends(id, sends);
}

void RenderPlanCompiler::set_source_folder(AudioSourceId id, std::optional<std::uint8_t> folder) {
    graph_.set_source_folder(id, folder);
}

// The parent number counts only when has_parent is true; otherwise the folder is given no parent,
// whatever the number says.
bool RenderPlanCompiler::set_folder_parent(std::uint8_t folder, bool has_parent, std::uint8_t parent) {
    return graph_.set_folder_parent(folder, has_parent ? std::optional<std::uint8_t>(parent) : std::nullopt);
}

// The id alone tells which chain is meant: strip_address() sorts it, and for returns and folders
// its index picks the bus. Ordinary sources leave the switch and use the id itself.
bool RenderPlanCompiler::append_effect(AudioSourceId id, std::uint32_t latency_samples) {
    const StripAddress bus = strip_address(id);
    switch (bus.kind) {
    case StripKind::Master: return graph_.append_master_effect(latency_samples);
    case StripKind::Return: return graph_.append_return_effect(static_cast<std::uint8_t>(bus.index), latency_samples);
    case StripKind::Folder: return graph_.append_folder_effect(static_cast<std::uint8_t>(bus.index), latency_samples);
    case StripKind::Source: break;
    }
    return graph_.append_source_effect(id, latency_samples);
}

// Finds the chain as append_effect() does; the slot is a position in that chain.
bool RenderPlanCompiler::remove_effect(AudioSourceId id, std::size_t slot) {
    const StripAddress bus = strip_address(id);
    switch (bus.kind) {
    case StripKind::Master: return graph_.remove_master_effect(slot);
    case StripKind::Return: return graph_.remove_return_effect(static_cast<std::uint8_t>(bus.index), slot);
    case StripKind::Folder: return graph_.remove_folder_effect(static_cast<std::uint8_t>(bus.index), slot);
    case StripKind::Source: break;
    }
    return graph_.remove_source_effect(id, slot);
}

bool RenderPlanCompiler::set_effect_bypassed(AudioSourceId id, std::size_t slot, bool bypassed) {
    const StripAddress bus = strip_address(id);
    switch (bus.kind) {
    case StripKind::Master: return graph_.set_master_effect_bypassed(slot, bypassed);
    case StripKind::Return: return graph_.set_return_effect_bypassed(static_cast<std::uint8_t>(bus.index), slot, bypassed);
    case StripKind::Folder: return graph_.set_folder_effect_bypassed(static_cast<std::uint8_t>(bus.index), slot, bypassed);
    case StripKind::Source: break;
    }
    return graph_.set_source_effect_bypassed(id, slot, bypassed);
}

// Changes the latency in the chain plan directly and returns true only if something changed.
// Setting 64 where 64 is already stored returns false, as do a missing chain and a slot past the
// end, so a caller can tell when the plan is unaffected.
bool RenderPlanCompiler::set_effect_latency(AudioSourceId id, std::size_t slot, std::uint32_t latency_samples) {
    const StripAddress bus = strip_address(id);
    audio_graph::EffectChainPlan* chain = nullptr;
    switch (bus.kind) {
    case StripKind::Master: chain = graph_.master_chain_plan(); break;
    case StripKind::Return: chain = graph_.return_chain_plan(static_cast<std::uint8_t>(bus.index)); break;
    case StripKind::Folder: chain = graph_.folder_chain_plan(static_cast<std::uint8_t>(bus.index)); break;
    case StripKind::Source: chain = graph_.source_chain_plan(id); break;
    }
    // The order matters: the chain is checked before its slots are counted, and the slot before it
    // is read.
    if (chain == nullptr || slot >= chain->slots.size() || chain->slots[slot].latency_samples == latency_samples) {
        return false;
    }
    chain->slots[slot].latency_samples = latency_samples;
    return true;
}

void RenderPlanCompiler::register_track_tap(AudioSourceId id) { graph_.register_track_tap(id); }
void RenderPlanCompiler::register_capture_tap(AudioSourceId id) { graph_.register_capture_tap(id); }
void RenderPlanCompiler::remove_capture_tap(AudioSourceId id) { graph_.remove_capture_tap(id); }
// Takes the routes by value and moves them on, so a caller that passes a temporary avoids a copy
// at this step.
void RenderPlanCompiler::set_hardware_routes(audio_graph::HardwareRenderRouting routes) {
    graph_.set_hardware_routes(std::move(routes));
}

} // namespace daw::mixer
