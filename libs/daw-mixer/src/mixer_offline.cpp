// Offline preparation: describing the mixer to a fresh compiler, and rebuilding
// the plan from the mixer's own tables before each offline block.
#include <algorithm>
#include <unordered_set>

#include "daw/audio_graph/render_plan_compiler.hpp"
#include "daw/mixer/mixer.hpp"

namespace daw::mixer {
namespace {

// Bypassed slots are copied too, with their flag, so slot positions match the chain and the
// compiler decides what a bypass means for latency.
audio_graph::EffectChainPlan chain_plan(const PluginEffectChainProcessor& chain) {
    audio_graph::EffectChainPlan plan;
    for (const plugin_api::LatencySlot& slot : chain.latency_slots()) {
        plan.slots.push_back({slot.latency_samples, slot.bypassed});
    }
    return plan;
}

} // namespace

// Rebuilds the graph description from the tables in separate passes over entries_, so that
// add_source has run for the live sources before tracks, inputs, sends or folders refer to their
// ids.
RenderPlanCompiler Mixer::render_plan_compiler_snapshot() const {
    audio_graph::RenderPlanCompiler graph(kReturnBusCount, kFolderBusCount);
    std::unordered_set<AudioSourceId> instruments;
    // The map leads from track to source; collecting its values lets the next loop test an id
    // without scanning the map for each entry.
    for (const auto& [track, id] : instrument_sources_by_track_) instruments.insert(id);
    for (const auto& [id, e] : entries_) {
        if (e.source) graph.add_source(id, e.source->latency_samples(), instruments.contains(id));
    }
    for (const auto& [id, e] : entries_) {
        // Not tied to e.source: an entry without a source can still own a chain, as a track bus
        // does.
        if (e.chain) graph.set_source_chain_slots(id, chain_plan(*e.chain));
    }
    graph.set_master_chain_slots(chain_plan(*master_chain_));
    for (std::size_t r = 0; r < kReturnBusCount; ++r) {
        graph.set_return_chain_slots(static_cast<std::uint8_t>(r), chain_plan(*returns_[r].chain));
    }
    for (std::size_t f = 0; f < kFolderBusCount; ++f) {
        graph.set_folder_chain_slots(static_cast<std::uint8_t>(f), chain_plan(*folders_[f].chain));
    }
    for (const auto& [id, e] : entries_) {
        if (e.track) graph.register_source_track(id, *e.track, track_input_source_id_(*e.track));
    }
    for (const auto& [track, id] : instrument_sources_by_track_) {
        graph.register_instrument_source_track(track, track_input_source_id_(track), id);
    }
    for (const auto& [id, e] : entries_) {
        if (!e.track_input) continue;
        // An input taken from a track has that track's signal path declared before the input
        // refers to it. The plug-in inputs below keep the same order.
        if (e.track_input->is_track()) {
            graph.declare_track_signal_path(e.track_input->id, track_input_source_id_(e.track_input->id));
        }
        graph.set_track_input(id, *e.track_input, false, 0, false, false);
    }
    for (const auto& [id, e] : entries_) {
        if (!e.plugin_input) continue;
        if (e.plugin_input->is_track()) {
            graph.declare_track_signal_path(e.plugin_input->id, track_input_source_id_(e.plugin_input->id));
        }
        graph.set_plugin_audio_input(id, *e.plugin_input);
    }
    for (const auto& [id, e] : entries_) {
        if (!e.sends.empty()) graph.set_track_sends(id, e.sends);
    }
    for (const auto& [id, e] : entries_) {
        if (e.track_tap) graph.register_track_tap(id);
        if (e.capture) graph.register_capture_tap(id);
    }
    for (const auto& [id, e] : entries_) {
        if (e.folder) graph.set_source_folder(id, e.folder);
    }
    for (std::size_t f = 0; f < kFolderBusCount; ++f) {
        // A detached folder may still hold an old parent index, so has_parent decides whether the
        // link is passed on.
        if (folders_[f].has_parent) graph.set_folder_parent(static_cast<std::uint8_t>(f), folders_[f].parent);
    }
    graph.set_hardware_routes(hardware_.render_routing());
    graph.set_latency_floor_samples(latency_floor_samples_);
    return RenderPlanCompiler(std::move(graph), track_input_source_id_);
}

// Runs in dependent steps: source order, source latencies, folder latencies, the overall maximum,
// delay lines, then a new plan. A change of order alone still goes through them all. It may
// allocate, so it belongs outside the real-time path.
void Mixer::prepare_realtime_state() {
    if (!order_dirty_ && !plan_dirty_) return;
    if (order_dirty_) {
        source_order_scratch_.clear();
        for (const auto& [id, e] : entries_) {
            if (e.source) source_order_scratch_.push_back(id);
        }
        // The latency loop below adds an upstream's source_latency, so the upstream has to come
        // earlier in source_order_ or an old value would be used.
        audio_graph::topo_sort_by_upstream(
            source_order_scratch_, [this](AudioSourceId id) { return topo_sort_with_extra_inputs(id); },
            source_order_);
        order_dirty_ = false;
    }
    for (AudioSourceId s : source_order_) {
        SourceEntry* found = find(s);
        if (found == nullptr || !found->source) continue;
        SourceEntry& e = *found;
        std::uint32_t latency = e.source->latency_samples();
        // Adds up what delays this source. A source of 64, its own chain of 128, a track bus chain
        // of 32 and an upstream of 256 give 480; the saturating sum cannot wrap to a small number.
        if (e.chain && e.chain->slot_count() > 0) latency = audio_graph::saturating_add(latency, e.chain->total_latency_samples());
        if (e.track) {
            const AudioSourceId input = track_input_source_id_(*e.track);
            // When the track's input id is this source itself, the chain on that entry was already
            // counted above.
            if (input != s) {
                if (const SourceEntry* bus = find(input); bus && bus->chain && bus->chain->slot_count() > 0) {
                    latency = audio_graph::saturating_add(latency, bus->chain->total_latency_samples());
                }
            }
        }
        if (const std::optional<AudioSourceId> up = topo_sort_with_extra_inputs(s)) {
            if (const SourceEntry* u = find(*up); u && u->source_latency) {
                latency = audio_graph::saturating_add(latency, *u->source_latency);
            }
        }
        e.source_latency = latency;
    }
    for (FolderBus& bus : folders_) bus.chain_latency = bus.chain->total_latency_samples();
    // Starting at the floor means the maximum cannot fall below it, even with no sources.
    max_source_latency_ = latency_floor_samples_;
    for (AudioSourceId s : source_order_) {
        SourceEntry* found = find(s);
        if (found == nullptr || !found->source) continue;
        SourceEntry& e = *found;
        std::uint32_t folder_path = 0;
        // A hardware route takes the signal past the folders, as in route_current_buffer, so
        // folder chains add nothing to such a source.
        const bool routed = hardware_.track_routes.contains(s) ||
                            (e.track && hardware_.track_routes_by_track_id.contains(*e.track));
        if (!routed && e.folder) {
            std::size_t current = *e.folder;
            // Sums the chains from the source's folder to the top: 10 in the inner folder and 20
            // in its parent give 30. The step limit ends the walk whatever the links are.
            for (std::size_t walked = 0; walked < kFolderBusCount; ++walked) {
                folder_path = audio_graph::saturating_add(folder_path, folders_[current].chain_latency);
                if (!folders_[current].has_parent) break;
                current = folders_[current].parent;
            }
        }
        e.folder_path_latency = folder_path;
        max_source_latency_ = std::max(max_source_latency_, audio_graph::saturating_add(e.source_latency.value_or(0), folder_path));
    }
    max_return_latency_ = 0;
    for (ReturnBus& bus : returns_) {
        bus.chain_latency = bus.chain->total_latency_samples();
        max_return_latency_ = std::max(max_return_latency_, bus.chain_latency);
    }
    if (max_source_latency_ > 0) ensure_delay_lines_for_all_sources();
    if (max_return_latency_ > 0) ensure_return_alignment_buffers();
    plan_dirty_ = false;
    // The replaced plan lives in this local and is destroyed on return, before the block is
    // rendered.
    CompiledMixerGraph previous = install_render_plan(render_plan_compiler_snapshot().compile());
}

// Sums the master chain, the longest source compensation and the longest return compensation,
// which follow one another on the way to the output.
std::uint64_t Mixer::output_latency_frames() const noexcept {
    // What the lines really apply, which a longer latency is clamped to.
    const auto applied = [](std::uint32_t frames) -> std::uint64_t {
        // The clamp yields interleaved stereo samples, so half of it is frames. Zero is answered
        // apart because the render cycle runs no line for it.
        return frames == 0 ? 0 : DelayLine::clamp_delay_samples(frames) / 2;
    };
    std::uint64_t frames = master_chain_->total_latency_samples();
    // render_cycle moves the plan into a local while it works, so the pointer can be empty here;
    // then the master chain alone counts.
    if (render_plan_) frames += applied(render_plan_->max_latency_samples) + applied(render_plan_->max_return_latency_samples);
    return frames;
}

// Offline entry point: it brings the plan up to date first, which render_realtime_transport does
// not do.
void Mixer::render(std::uint64_t start_sample, std::uint32_t sample_rate, std::span<float> output) {
    prepare_realtime_state();
    render_cycle(start_sample, sample_rate, output, TransportPhase::Playing);
}

} // namespace daw::mixer
