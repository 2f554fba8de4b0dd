#pragma once
// The declarative topology of the mixer: sources, tracks, signal paths, inputs,
// sends, folders, planned insert chains, taps and hardware routes, as plain ids
// and numbers. Edited and compiled on a control thread only (compilation
// allocates freely); the compiled plan moves to the audio thread by ownership.
// Operations never fail: refused edits answer false and change nothing.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "daw/audio_graph/render_plan.hpp"

namespace daw::audio_graph {

// Depth-first post-order over `ids`: every id comes after the id its upstream
// function names (when that is one of `ids`); otherwise the given order holds.
// Cycles are broken silently. `out` is cleared first.
void topo_sort_by_upstream(std::span<const AudioSourceId> ids,
                           const std::function<std::optional<AudioSourceId>(AudioSourceId)>& upstream,
                           std::vector<AudioSourceId>& out);
// The same with any number of upstreams per id, each appended to the list given.
void topo_sort_by_upstreams(std::span<const AudioSourceId> ids,
                            const std::function<void(AudioSourceId, std::vector<AudioSourceId>&)>& upstreams,
                            std::vector<AudioSourceId>& out);

class RenderPlanCompiler {
public:
    RenderPlanCompiler(std::size_t return_count, std::size_t folder_count);
    bool operator==(const RenderPlanCompiler&) const = default;

    // Sources and tracks.
    void add_source(AudioSourceId id, std::uint32_t latency_samples, bool instrument);
    void remove_source(AudioSourceId id);
    void declare_track_signal_path(const std::string& track_id, AudioSourceId owner);
    void remove_track_signal_path(AudioSourceId owner);
    void register_source_track(AudioSourceId id, const std::string& track_id, AudioSourceId owner);
    void unregister_source_track(AudioSourceId id);
    void register_instrument_source_track(const std::string& track_id, AudioSourceId owner, AudioSourceId instrument);
    [[nodiscard]] std::optional<AudioSourceId> track_bus_owner(AudioSourceId id) const;
    [[nodiscard]] std::optional<AudioSourceId> resolve_upstream_track_source(const std::string& track_id) const;

    // Inputs.
    void set_track_input(AudioSourceId id, GraphInput input, bool register_source, std::uint32_t latency_samples,
                         bool unregister_source, bool keep_track_registration);
    void set_plugin_audio_input(AudioSourceId id, GraphInput input);

    // Sends, folders, taps, routes.
    void set_track_sends(AudioSourceId id, const std::vector<RenderSend>& sends);
    void set_source_folder(AudioSourceId id, std::optional<std::uint8_t> folder);
    bool set_folder_parent(std::uint8_t folder, std::optional<std::uint8_t> parent);
    void register_track_tap(AudioSourceId id);
    void register_capture_tap(AudioSourceId id);
    void remove_capture_tap(AudioSourceId id);
    void set_hardware_routes(HardwareRenderRouting routes);

    // Effect chains; each answers whether it applied.
    bool append_master_effect(std::uint32_t latency_samples);
    bool append_return_effect(std::uint8_t return_index, std::uint32_t latency_samples);
    bool append_folder_effect(std::uint8_t folder, std::uint32_t latency_samples);
    bool append_source_effect(AudioSourceId id, std::uint32_t latency_samples);
    bool remove_master_effect(std::size_t slot);
    bool remove_return_effect(std::uint8_t return_index, std::size_t slot);
    bool remove_folder_effect(std::uint8_t folder, std::size_t slot);
    bool remove_source_effect(AudioSourceId id, std::size_t slot);
    bool set_master_effect_bypassed(std::size_t slot, bool bypassed);
    bool set_return_effect_bypassed(std::uint8_t return_index, std::size_t slot, bool bypassed);
    bool set_folder_effect_bypassed(std::uint8_t folder, std::size_t slot, bool bypassed);
    bool set_source_effect_bypassed(AudioSourceId id, std::size_t slot, bool bypassed);
    // The chain plans by owner, for changes to one slot; null for a return,
    // folder or source that has none.
    [[nodiscard]] EffectChainPlan* master_chain_plan() noexcept { return &master_chain_; }
    [[nodiscard]] EffectChainPlan* return_chain_plan(std::uint8_t return_index) noexcept;
    [[nodiscard]] EffectChainPlan* folder_chain_plan(std::uint8_t folder) noexcept;
    [[nodiscard]] EffectChainPlan* source_chain_plan(AudioSourceId id) { return chain_of_source(id); }
    void set_master_chain_slots(EffectChainPlan chain);
    bool set_return_chain_slots(std::uint8_t return_index, EffectChainPlan chain);
    bool set_folder_chain_slots(std::uint8_t folder, EffectChainPlan chain);
    void set_source_chain_slots(AudioSourceId id, EffectChainPlan chain);

    void set_latency_floor_samples(std::uint32_t floor) { latency_floor_samples_ = floor; }

    // A fresh, complete plan of the current topology.
    [[nodiscard]] CompiledMixerGraph compile() const;

    // Read access, for the mixer's own compiler and for tests.
    [[nodiscard]] std::size_t return_count() const noexcept { return return_chains_.size(); }
    [[nodiscard]] std::size_t folder_count() const noexcept { return folder_chains_.size(); }
    [[nodiscard]] const EffectChainPlan& master_chain() const noexcept { return master_chain_; }
    [[nodiscard]] const std::vector<EffectChainPlan>& return_chains() const noexcept { return return_chains_; }
    [[nodiscard]] const std::vector<EffectChainPlan>& folder_chains() const noexcept { return folder_chains_; }
    [[nodiscard]] const std::vector<std::optional<std::uint8_t>>& folder_parents() const noexcept {
        return folder_parents_;
    }
    [[nodiscard]] std::vector<std::optional<std::uint8_t>>& folder_parents_mut() noexcept { return folder_parents_; }
    [[nodiscard]] const std::unordered_map<AudioSourceId, PlannedSource>& sources() const noexcept { return sources_; }
    [[nodiscard]] const std::unordered_map<AudioSourceId, EffectChainPlan>& source_chains() const noexcept {
        return source_chains_;
    }
    [[nodiscard]] const std::unordered_map<AudioSourceId, std::string>& source_tracks() const noexcept {
        return source_tracks_;
    }
    [[nodiscard]] const std::unordered_map<std::string, AudioSourceId>& track_signal_paths() const noexcept {
        return track_signal_paths_;
    }
    [[nodiscard]] const std::unordered_map<std::string, AudioSourceId>& instrument_source_tracks() const noexcept {
        return instrument_source_tracks_;
    }
    [[nodiscard]] const std::unordered_map<AudioSourceId, GraphInput>& track_inputs() const noexcept {
        return track_inputs_;
    }
    [[nodiscard]] const std::unordered_map<AudioSourceId, GraphInput>& plugin_audio_inputs() const noexcept {
        return plugin_audio_inputs_;
    }
    [[nodiscard]] const std::unordered_map<AudioSourceId, std::vector<RenderSend>>& track_sends() const noexcept {
        return track_sends_;
    }
    [[nodiscard]] const std::unordered_set<AudioSourceId>& track_taps() const noexcept { return track_taps_; }
    [[nodiscard]] const std::unordered_set<AudioSourceId>& capture_taps() const noexcept { return capture_taps_; }
    [[nodiscard]] const std::unordered_map<AudioSourceId, std::uint8_t>& source_folders() const noexcept {
        return source_folders_;
    }
    [[nodiscard]] const HardwareRenderRouting& hardware_routes() const noexcept { return hardware_routes_; }
    [[nodiscard]] std::uint32_t latency_floor_samples() const noexcept { return latency_floor_samples_; }

private:
    // The sources on each track bus, by bus owner, in id order.
    using BusMembers = std::unordered_map<AudioSourceId, std::vector<AudioSourceId>>;
    // What a source taking a track's output must follow: every source on that
    // track's bus, and its own source or instrument.
    void upstreams_of(AudioSourceId id, const BusMembers& members, std::vector<AudioSourceId>& out) const;
    [[nodiscard]] EffectChainPlan* chain_of_source(AudioSourceId id);
    static bool remove_slot(EffectChainPlan& chain, std::size_t slot);
    static bool set_slot_bypassed(EffectChainPlan& chain, std::size_t slot, bool bypassed);

    EffectChainPlan master_chain_;
    std::vector<EffectChainPlan> return_chains_;
    std::vector<EffectChainPlan> folder_chains_;
    std::vector<std::optional<std::uint8_t>> folder_parents_;
    std::unordered_map<AudioSourceId, PlannedSource> sources_;
    std::unordered_map<AudioSourceId, EffectChainPlan> source_chains_;
    std::unordered_map<AudioSourceId, std::string> source_tracks_;
    std::unordered_map<std::string, AudioSourceId> instrument_source_tracks_;
    std::unordered_map<std::string, AudioSourceId> track_signal_paths_;
    std::unordered_map<AudioSourceId, GraphInput> track_inputs_;
    std::unordered_map<AudioSourceId, GraphInput> plugin_audio_inputs_;
    std::unordered_map<AudioSourceId, std::vector<RenderSend>> track_sends_;
    std::unordered_set<AudioSourceId> track_taps_;
    std::unordered_set<AudioSourceId> capture_taps_;
    std::unordered_map<AudioSourceId, std::uint8_t> source_folders_;
    HardwareRenderRouting hardware_routes_;
    std::uint32_t latency_floor_samples_ = 0;
};

} // namespace daw::audio_graph
