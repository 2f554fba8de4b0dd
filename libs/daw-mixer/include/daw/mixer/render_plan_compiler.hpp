#pragma once
// The mixer's control-side mirror of its topology: the graph's render-plan
// compiler with the mixer's track-input source id function, dispatching effect
// edits by bus id. Cloned, edited and compiled on a control thread for every
// topology change; never touched by the audio thread. Refusals answer false.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daw/audio_graph/render_plan_compiler.hpp"
#include "daw/mixer/hardware_routing.hpp"

namespace daw::mixer {

class RenderPlanCompiler {
public:
    // 16 folders, 16 returns, and source 0 (the metronome) planned with latency 0.
    static RenderPlanCompiler with_track_input_source_id_resolver(TrackInputSourceIdFn track_input);
    RenderPlanCompiler(audio_graph::RenderPlanCompiler graph, TrackInputSourceIdFn track_input)
        : graph_(std::move(graph)), track_input_(std::move(track_input)) {}
    // Equal topologies; the resolver is not compared.
    friend bool operator==(const RenderPlanCompiler& a, const RenderPlanCompiler& b) { return a.graph_ == b.graph_; }

    void add_source(AudioSourceId id, std::uint32_t latency_samples, bool instrument);
    void remove_source(AudioSourceId id);
    void register_source_track(AudioSourceId id, const std::string& track_id);
    void unregister_source_track(AudioSourceId id);
    void register_instrument_source_track(const std::string& track_id, AudioSourceId instrument);
    void remove_track_signal_path(AudioSourceId id);
    void set_track_input(AudioSourceId id, const audio_graph::GraphInput& input, bool register_source,
                         std::uint32_t latency_samples, bool unregister_source, bool keep_track_registration);
    void set_plugin_audio_input(AudioSourceId id, const audio_graph::GraphInput& input);
    void set_track_sends(AudioSourceId id, const std::vector<audio_graph::RenderSend>& sends);
    void set_source_folder(AudioSourceId id, std::optional<std::uint8_t> folder);
    bool set_folder_parent(std::uint8_t folder, bool has_parent, std::uint8_t parent);
    bool append_effect(AudioSourceId id, std::uint32_t latency_samples);
    bool remove_effect(AudioSourceId id, std::size_t slot);
    bool set_effect_bypassed(AudioSourceId id, std::size_t slot, bool bypassed);
    // The latency an effect reports now, in place of the one it had when appended.
    bool set_effect_latency(AudioSourceId id, std::size_t slot, std::uint32_t latency_samples);
    void register_track_tap(AudioSourceId id);
    void register_capture_tap(AudioSourceId id);
    void remove_capture_tap(AudioSourceId id);
    void set_hardware_routes(audio_graph::HardwareRenderRouting routes);
    [[nodiscard]] audio_graph::CompiledMixerGraph compile() const { return graph_.compile(); }

    [[nodiscard]] const audio_graph::RenderPlanCompiler& graph() const noexcept { return graph_; }
    [[nodiscard]] audio_graph::RenderPlanCompiler& graph_mut() noexcept { return graph_; }
    [[nodiscard]] const TrackInputSourceIdFn& track_input_source_id() const noexcept { return track_input_; }

private:
    void declare_upstream(const audio_graph::GraphInput& input);

    audio_graph::RenderPlanCompiler graph_;
    TrackInputSourceIdFn track_input_;
};

} // namespace daw::mixer
