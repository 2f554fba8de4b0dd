/*
 * Builds the mixer that an offline render plays a project through. The build steps share one
 * context and run in a fixed order: master, returns, folders, routing, then the tracks and at last
 * the output routes. Routing comes after the folders because it reads the latency of their filled
 * effect chains. Each step reports failure as text, and the first failure ends the build. The
 * finished object owns the mixer and tears down its effect chains unless the mixer is released or
 * moved on.
 */
#include "korvanel/mixdown/offline_mixer.hpp"

#include "korvanel/mixdown/content_end.hpp"
#include "korvanel/mixdown/offline_bus_maps.hpp"
#include "korvanel/mixdown/offline_output_routing.hpp"
#include "korvanel/mixdown/offline_plugin.hpp"
#include "offline_clip_player.hpp"

#include "korvanel/audio_engine/last_applied_inputs.hpp"
#include "korvanel/audio_engine/project_routing_spec.hpp"
#include "korvanel/audio_engine/track_input_wiring.hpp"
#include "korvanel/playback_compiler/compiled_runtime_snapshot.hpp"

#include "daw/audio_api/output_port.hpp"
#include "daw/audio_graph/project_routing_graph.hpp"
#include "daw/core/stable_hash.hpp"
#include "daw/engine/track_input_source_id.hpp"
#include "daw/mixer/channel_strip.hpp"
#include "daw/mixer/mixer_limits.hpp"
#include "daw/plugin_host/plugin_instrument_node.hpp"

#include <cmath>
#include <span>
#include <unordered_map>
#include <utility>
#include <variant>

namespace korvanel::mixdown {

namespace {

using audio_engine::MixerInputBuildSpec;
using audio_engine::TrackInputWiring;
using daw::core::AudioSourceId;
using daw::mixer::AudioSourceUpdate;
using daw::mixer::Mixer;
using daw::plugin_api::PluginEffectChainProcessor;
using daw::plugin_api::PluginErrorKind;
using daw::plugin_host::PluginInstrumentNode;
using project::TrackPlugin;

using Outcome = std::expected<void, std::string>;

// What the tracks need while the mixer is built.
struct BuildContext {
    // The reference members refer to the caller's arguments and to fields of the OfflineMixer
    // under construction, so the context must not outlive either of them.
    const project::Project& project;
    daw::plugin_api::PluginHost& host;
    const audio_files::AudioRoots& roots;
    audio_files::PcmCache& cache;
    const daw::transport::TempoMap& tempo_map;
    std::uint32_t sample_rate;
    // When set, clips, inputs and instruments get no track gain, pan, mute, solo, sends or folder.
    // Plugins are still loaded, and the master, return and folder buses still get their own
    // settings.
    bool raw;
    // This map and the folder map turn project bus ids into mixer indices. An id that is absent
    // counts as not connected, not as an error.
    ReturnIndexMap returns;
    FolderPositionMap folders;
    // The active arrangement's entries by track id; a later entry replaces an earlier one.
    std::unordered_map<std::string, const project::ArrangementClipsForTrack*> arrangement;
    // The instrument source of each instrument track that has an instrument.
    const daw::scheduler::InstrumentSourceMap& instruments;
    // Every chain given effects, in building order.
    std::vector<PluginEffectChainProcessor*>& effect_chains;
    // The track inputs wired so far, in track order.
    audio_engine::TextMap<MixerInputBuildSpec> wired_inputs{};
};

// The output bus takes precedence over the folder bus even when it names no known folder. A track
// with an output bus outside the folder map and a valid folder bus gets no folder, because the
// second id is not tried.
std::optional<std::uint8_t> folder_of(const BuildContext& context, const std::optional<std::string>& output_bus,
                                      const std::optional<std::string>& folder_bus) {
    const std::optional<std::string>& bus = output_bus ? output_bus : folder_bus;
    if (!bus) return std::nullopt;
    const auto found = context.folders.find(*bus);
    if (found == context.folders.end()) return std::nullopt;
    return found->second;
}

// Loads the slots in project order and appends each one, bypassed ones included, so that a
// bypassed plugin still takes up its place in the chain. On an error the effects appended so far
// stay in the chain, and the owner of the mixer tears them down.
Outcome append_effects(BuildContext& context, PluginEffectChainProcessor& chain, std::span<const TrackPlugin> slots) {
    // Chains without effects are left out of the list. The entry is made before the first plugin
    // is loaded, so it is there even if loading fails.
    if (!slots.empty()) context.effect_chains.push_back(&chain);
    for (const TrackPlugin& slot : slots) {
        auto instance = instantiate_effect(context.host, slot, context.sample_rate);
        if (!instance) return std::unexpected(std::move(instance.error()));
        const std::size_t index = chain.append(std::move(*instance));
        chain.set_bypassed(index, slot.bypassed);
    }
    return {};
}

Outcome build_master(BuildContext& context, Mixer& mixer) {
    const project::BusTrack& master = context.project.model.master_bus;
    // The setter takes a linear factor, not decibels. A gain that is not a number becomes 0, which
    // is silence, whereas 0 dB would be a factor of 1.
    mixer.set_master_gain(std::isnan(master.gain_db) ? 0.0f : daw::mixer::gain_db_to_linear(master.gain_db));
    mixer.set_track_mute(daw::mixer::kMasterId, master.mute);
    return append_effects(context, mixer.master_chain(), master.effects);
}

// A return bus whose index names no return chain has no strip, and sends to it
// are dropped (it is not in the return map); only effects on it are refused.
Outcome build_returns(BuildContext& context, Mixer& mixer) {
    for (const project::BusTrack& bus : context.project.model.return_buses) {
        const auto* role = std::get_if<project::ReturnRole>(&bus.role);
        // A bus in this list with another role is passed over entirely, its effects included.
        if (role == nullptr) continue;
        const std::uint8_t index = role->return_index;
        if (index >= daw::mixer::kReturnBusCount) {
            if (bus.effects.empty()) continue;
            return std::unexpected("return bus index " + std::to_string(index) + " out of range (bus id " + bus.id +
                                   ")");
        }
        // The reserved id lets the return bus use the same strip setters as a track. Solo is not
        // set for returns.
        const AudioSourceId id = daw::mixer::return_bus_id(index);
        mixer.set_track_gain_db(id, bus.gain_db);
        mixer.set_track_pan(id, bus.pan);
        mixer.set_track_mute(id, bus.mute);
        if (auto built = append_effects(context, mixer.return_chain(index), bus.effects); !built) return built;
    }
    return {};
}

// A folder's place in the project list is its mixer index, under the same limit as in
// folder_positions, so both must change together. Folders past the limit get no strip, and their
// effects are not loaded.
Outcome build_folders(BuildContext& context, Mixer& mixer) {
    const auto& folders = context.project.model.folder_buses;
    for (std::size_t position = 0; position < folders.size() && position < daw::mixer::kFolderBusCount; ++position) {
        const project::FolderBusTrack& folder = folders[position];
        const auto index = static_cast<std::uint8_t>(position);
        const AudioSourceId id = daw::mixer::folder_bus_id(position);
        mixer.set_track_gain_db(id, folder.gain_db);
        mixer.set_track_pan(id, folder.pan);
        mixer.set_track_mute(id, folder.mute);
        mixer.set_track_solo(id, folder.solo);
        // A parent id that is not in the map is treated like no parent. The flag tells the two
        // cases apart, since 0 is also a valid index: a child of the first folder passes true and
        // 0, a top-level folder false and 0.
        const auto parent = folder.parent_folder_id ? context.folders.find(*folder.parent_folder_id)
                                                    : context.folders.end();
        if (parent != context.folders.end()) {
            mixer.set_folder_parent(index, true, parent->second);
        } else {
            mixer.set_folder_parent(index, false, 0);
        }
        mixer.set_track_sends(id, convert_sends(folder.sends, context.returns));
        if (auto built = append_effects(context, mixer.folder_chain(position), folder.effects); !built) return built;
    }
    return {};
}

// The folder processing order and the alignment of parallel folder paths,
// from the project's routing graph with each folder's chain latency.
Outcome install_routing(BuildContext& context, Mixer& mixer) {
    using daw::audio_graph::MixerNodeId;
    // The callback answers with the chain latency for known folders and with 0 for any other node.
    // It reads the chains as build_folders left them, so running this step earlier would align the
    // paths to empty chains.
    const auto graph = daw::audio_graph::CompiledProjectRoutingGraph::compile(
        audio_engine::routing_spec_from_project(context.project), [&](const MixerNodeId& node) -> std::uint32_t {
            if (node.kind != MixerNodeId::Kind::Folder) return 0;
            const auto found = context.folders.find(node.id);
            return found == context.folders.end() ? 0 : mixer.folder_chain_latency_samples(found->second);
        });
    // The routing could not be compiled, and the graph's own message becomes the error of the
    // whole build.
    if (!graph) return std::unexpected(graph.error().message);
    std::vector<std::uint8_t> order;
    std::vector<std::pair<std::uint8_t, std::uint32_t>> compensation;
    // Walking the compiled order keeps both lists in processing order. Nodes that are not folders,
    // and folders past the mixer's limit, have no mixer index and are left out.
    for (const MixerNodeId& node : graph->order) {
        if (node.kind != MixerNodeId::Kind::Folder) continue;
        const auto found = context.folders.find(node.id);
        if (found == context.folders.end()) continue;
        order.push_back(found->second);
        // A folder without a compensation entry is given 0, so both lists hold the same folders in
        // the same order.
        const auto delay = graph->compensation_samples.find(node);
        compensation.emplace_back(found->second, delay == graph->compensation_samples.end() ? 0 : delay->second);
    }
    mixer.install_compiled_folder_plan(order, compensation);
    return {};
}

// A track's input as the live engine wires it: another track's or a return's
// output through a tap, whose registration this makes (an input of the audio
// interface records nothing here), and no input where it would close a loop
// of track inputs, found in track order. None when nothing is to be wired.
std::expected<std::optional<TrackInputWiring>, std::string> wire_track_input(
    BuildContext& context, Mixer& mixer, const std::string& track_id, const std::optional<project::MixerInput>& input) {
    if (!input) return std::nullopt;
    static const daw::audio_graph::InputPortTable no_ports;
    MixerInputBuildSpec spec = MixerInputBuildSpec::from_project(*input, no_ports, context.project.model.return_buses);
    std::optional<AudioSourceId> upstream_instrument;
    if (const auto* upstream = std::get_if<audio_engine::TrackOutputInputSpec>(&spec.value)) {
        // Only inputs wired so far are looked at, so the track order decides which input of a loop
        // is lost. If A listens to B and B to A, and A comes first, A is wired and B goes without.
        // A track listening to itself is refused at once.
        if (upstream->upstream_track_id == track_id ||
            audio_engine::closes_input_cycle(context.wired_inputs, track_id, upstream->upstream_track_id)) {
            return std::nullopt;
        }
        // An upstream track found in the instrument map plays from its instrument source, so that
        // id is passed along. For other tracks it stays unset.
        if (const auto found = context.instruments.find(upstream->upstream_track_id);
            found != context.instruments.end()) {
            upstream_instrument = found->second;
        }
    }
    auto wiring = audio_engine::build_track_input_wiring(track_id, spec, nullptr, upstream_instrument);
    if (!wiring) return std::unexpected("build input of track " + track_id + ": " + wiring.error().display());
    // Leaving before the insert below keeps an input without a source out of wired_inputs, where
    // it could make a later track seem to close a loop.
    if (!wiring->source) return std::nullopt;
    context.wired_inputs.insert_or_assign(track_id, std::move(spec));
    // The taps are moved into the mixer here, while the input and its source go back to the
    // caller, who has to attach them. Afterwards the returned wiring's taps are moved-from and
    // must not be used.
    for (audio_engine::MixerInputTapRegistration& tap : wiring->taps) {
        if (auto* track = std::get_if<audio_engine::TrackTapRegistration>(&tap)) {
            mixer.register_track_output_tap(track->upstream_source_id, std::move(track->tap));
        } else {
            auto& ret = std::get<audio_engine::ReturnTapRegistration>(tap);
            mixer.register_return_output_tap(ret.return_index, std::move(ret.tap));
        }
    }
    return std::optional<TrackInputWiring>(std::move(*wiring));
}

// Makes one mixer source for each clip, then one for the track's input, and fills the effect chain
// last. Because a track is spread over several sources, its strip settings are repeated on each of
// them.
Outcome build_audio_track(BuildContext& context, Mixer& mixer, const project::AudioTrack& track) {
    const auto entry = context.arrangement.find(track.id);
    const project::ArrangementClipsForTrack* arranged = entry == context.arrangement.end() ? nullptr : entry->second;
    // An arrangement entry without audio clips falls back to the track's own clips. The crossfades
    // below still come from that entry, and a track without an entry has none.
    const std::vector<project::AudioClip>& clips =
        arranged != nullptr && !arranged->audio_clips.empty() ? arranged->audio_clips : track.clips;
    const std::span<const project::AudioClipCrossfade> crossfades =
        arranged != nullptr ? std::span(arranged->audio_crossfades) : std::span<const project::AudioClipCrossfade>();
    const std::optional<std::uint8_t> folder = folder_of(context, track.output_bus_id, track.folder_bus_id);
    const std::vector<daw::audio_graph::RenderSend> sends = convert_sends(track.sends, context.returns);
    for (const project::AudioClip& clip : clips) {
        auto player = build_offline_clip_player(clip, crossfades, context.roots, context.sample_rate,
                                                context.tempo_map, context.cache);
        if (!player) return std::unexpected(std::move(player.error()));
        // The id depends on the clip id alone, so clips with the same id would share one mixer
        // source id.
        const AudioSourceId id{daw::core::stable_hash_u64(clip.id)};
        (void)mixer.add_source(id, std::move(*player));
        mixer.register_source_track(id, track.id);
        // A raw render stops here for the clip. Its own gain, envelope and fades remain, as they
        // are part of the player.
        if (context.raw) continue;
        apply_strip(mixer, id, track.gain_db, track.pan, track.mute, track.solo, sends);
        mixer.set_source_folder(id, folder);
    }
    // The input plays on the track's own bus beside its clips.
    const AudioSourceId input_id = daw::engine::track_input_source_id(track.id);
    auto wiring = wire_track_input(context, mixer, track.id, track.mixer_input);
    if (!wiring) return std::unexpected(std::move(wiring.error()));
    // The outer result held the error, tested above; the inner optional says whether there is an
    // input to attach at all.
    if (*wiring) {
        (void)mixer.set_track_input(input_id, std::move((*wiring)->input),
                                    AudioSourceUpdate::replace(std::move((*wiring)->source)));
        mixer.register_source_track(input_id, track.id);
        if (!context.raw) {
            apply_strip(mixer, input_id, track.gain_db, track.pan, track.mute, track.solo, sends);
            mixer.set_source_folder(input_id, folder);
        }
    }
    // The inserts sit on the track's own bus, where its clips and input meet,
    // as live; a bounce keeps them like an instrument track's.
    PluginEffectChainProcessor* chain = mixer.source_chain_mut(input_id);
    if (chain == nullptr) return {};
    return append_effects(context, *chain, track.effects);
}

// Puts the project's processor at position i into slot i of the node. Automation addresses
// processors by that index, so a skipped slot would send later parameter changes to the wrong
// plugin.
Outcome build_midi_processors(BuildContext& context, PluginInstrumentNode& node, std::span<const TrackPlugin> slots) {
    for (std::size_t index = 0; index < slots.size(); ++index) {
        const TrackPlugin& slot = slots[index];
        const std::string at = std::to_string(index);
        auto instance = context.host.instantiate(slot.identifier);
        if (!instance) {
            // Only a plugin that is not found may be left out. Any other failure to instantiate it
            // ends the build.
            if (instance.error().kind != PluginErrorKind::NotFound) {
                return std::unexpected("instantiate MIDI processor " + slot.id + ": " + instance.error().debug());
            }
            // A processor that is not installed keeps its place, so later ones keep their indices.
            if (!node.append_missing_midi_processor(index)) {
                return std::unexpected("append missing MIDI processor " + slot.id + ": expected exact slot " + at);
            }
        } else {
            auto ready = activate_and_restore_plugin(std::move(*instance), slot, context.sample_rate);
            if (!ready) return std::unexpected(std::move(ready.error()));
            auto appended = node.append_midi_processor(std::move(*ready));
            // A full chain hands the refused processor back as the error value, so it is destroyed
            // here before the failure is reported.
            if (!appended) {
                (void)appended.error()->destroy();
                return std::unexpected("append MIDI processor " + slot.id + " at slot " + at + ": chain is full");
            }
        }
        // Runs after the append, once the slot exists, and also for a missing processor's
        // placeholder. A slot that refuses the bypass is an error, since the processor would
        // otherwise be heard.
        if (slot.bypassed && !node.set_midi_processor_bypassed(index, true)) {
            return std::unexpected("set MIDI processor " + slot.id + " bypass at slot " + at + ": slot unavailable");
        }
    }
    return {};
}

// Completes the node with its instrument, MIDI processors, effects and audio input before the
// mixer takes ownership of it. An error on the way therefore leaves no half-built source in the
// mixer. A track without an instrument, or without an entry in the instrument map, adds nothing
// and counts as success.
Outcome build_instrument_track(BuildContext& context, Mixer& mixer, const project::InstrumentTrack& track,
                               std::vector<AudioSourceId>& instrument_sources) {
    if (!track.instrument) return {};
    const auto mapped = context.instruments.find(track.id);
    if (mapped == context.instruments.end()) return {};
    // The instrument is asked for with its audio input as a side chain, unlike the effects further
    // down, which leave that role at its default.
    auto instrument = instantiate_effect(context.host, *track.instrument, context.sample_rate,
                                         daw::plugin_api::AudioInputRole::SideChain);
    if (!instrument) return std::unexpected(std::move(instrument.error()));
    auto node = std::make_unique<PluginInstrumentNode>(std::move(*instrument), kOfflineBlockFrames,
                                                       "mixdown / " + track.name);
    node->set_bypassed(track.instrument->bypassed);
    if (auto built = build_midi_processors(context, *node, track.midi_processors); !built) return built;
    for (const TrackPlugin& slot : track.effects) {
        auto effect = instantiate_effect(context.host, slot, context.sample_rate);
        if (!effect) return std::unexpected(std::move(effect.error()));
        const std::size_t index = node->append_effect(std::move(*effect));
        node->set_effect_bypassed(index, slot.bypassed);
    }
    const AudioSourceId id = mapped->second;
    // The instrument's audio input, as live; a return's output is no input for an instrument.
    std::optional<project::MixerInput> input = track.mixer_input;
    if (const auto* output = input ? std::get_if<project::MixerOutputInput>(&*input) : nullptr;
        output != nullptr && output->source_kind == project::MixerOutputKind::Return) {
        input.reset();
    }
    auto wiring = wire_track_input(context, mixer, track.id, input);
    if (!wiring) return std::unexpected(std::move(wiring.error()));
    if (*wiring) {
        // The mixer must get the descriptor before the next call moves it into the node; in the
        // other order it would receive a moved-from value.
        mixer.set_plugin_audio_input_descriptor(id, (*wiring)->input);
        (void)node->set_audio_input_source(std::move((*wiring)->input),
                                           AudioSourceUpdate::replace(std::move((*wiring)->source)));
    }
    (void)mixer.add_source(id, std::move(node));
    mixer.register_instrument_source_track(track.id, id);
    if (!context.raw) {
        apply_strip(mixer, id, track.gain_db, track.pan, track.mute, track.solo,
                    convert_sends(track.sends, context.returns));
        mixer.set_source_folder(id, folder_of(context, track.output_bus_id, track.folder_bus_id));
    }
    // Reached only for instruments that were added, so the list follows track order and leaves out
    // the tracks that returned early.
    instrument_sources.push_back(id);
    return {};
}

} // namespace

OfflineMixer::OfflineMixer(Mixer mixer, std::vector<AudioSourceId> sources, daw::scheduler::InstrumentSourceMap map)
    : instrument_sources(std::move(sources)), instrument_map(std::move(map)), mixer_(std::move(mixer)) {}

// Moving an optional leaves the old one engaged, holding a moved-from mixer. The exchange empties
// it, so the destructor of the moved-from object does not run the teardown on that mixer.
OfflineMixer::OfflineMixer(OfflineMixer&& other) noexcept
    : instrument_sources(std::move(other.instrument_sources)),
      instrument_map(std::move(other.instrument_map)),
      effect_chains(std::move(other.effect_chains)),
      mixer_(std::exchange(other.mixer_, std::nullopt)) {}

// Tears down the effect chains only while the mixer is still owned here. This also covers a failed
// build, where the half-built object goes out of scope.
OfflineMixer::~OfflineMixer() {
    if (mixer_) mixer_->destroy_plugin_effect_chains();
}

// Hands the mixer over, and with it the duty to destroy its plugin effect chains. The reset keeps
// the destructor away from the moved-from mixer. It may be called only while the mixer is still
// held, as an empty optional must not be dereferenced.
Mixer OfflineMixer::release() && {
    Mixer mixer = std::move(*mixer_);
    mixer_.reset();
    return mixer;
}

std::expected<OfflineMixer, std::string> build_offline_mixer(const project::Project& project,
                                                             daw::plugin_api::PluginHost& host,
                                                             const audio_files::AudioRoots& roots,
                                                             std::uint32_t sample_rate,
                                                             const daw::transport::TempoMap& tempo_map, bool raw,
                                                             audio_files::PcmCache& cache) {
    // The resolver derives input ids with the same function as build_audio_track, so the mixer and
    // the build agree on the source id of a track's input.
    OfflineMixer built(Mixer::with_track_input_source_id_resolver(
                           [](const std::string& track_id) { return daw::engine::track_input_source_id(track_id); }),
                       {}, playback::build_routing(project));
    // From here on the context refers to fields inside this object, so it must not be moved before
    // the tracks are done.
    Mixer& mixer = built.mixer();
    BuildContext context{project,   host, roots, cache, tempo_map, sample_rate, raw, return_indices(project),
                         folder_positions(project), {}, built.instrument_map, built.effect_chains};
    // Without an active arrangement the map stays empty, and audio tracks play their own clips
    // without crossfades.
    if (const project::Arrangement* arrangement = active_arrangement(project)) {
        for (const project::ArrangementClipsForTrack& entry : arrangement->clips_by_track) {
            context.arrangement.insert_or_assign(entry.track_id, &entry);
        }
    }

    // This order also shapes effect_chains, which lists the master first, then returns and
    // folders, and the audio tracks' chains after them.
    for (Outcome (*step)(BuildContext&, Mixer&) : {build_master, build_returns, build_folders, install_routing}) {
        if (auto done = step(context, mixer); !done) return std::unexpected(std::move(done.error()));
    }
    for (const project::Track& track : project.model.tracks) {
        // Starts out as success, so a track that is neither audio nor instrument is passed over
        // without an error.
        Outcome done;
        if (const auto* audio = std::get_if<project::AudioTrack>(&track)) {
            done = build_audio_track(context, mixer, *audio);
        } else if (const auto* instrument = std::get_if<project::InstrumentTrack>(&track)) {
            done = build_instrument_track(context, mixer, *instrument, built.instrument_sources);
        }
        if (!done) return std::unexpected(std::move(done.error()));
    }

    const daw::mixer::LogicalOutputRouting routes = build_offline_logical_output_routing(project);
    if (!routes.empty()) mixer.configure_hardware_output_routes(routes, daw::audio_api::OutputPortTable());
    // The move into the result leaves the local object without a mixer, so its destructor has
    // nothing to tear down.
    return built;
}

// Reads the project alone and loads nothing. Bypassed plugins count, since the build loads them as
// well. MIDI processors are not looked at, because the build loads them only on a track with an
// instrument, and the instrument by itself already makes the answer true.
bool project_has_plugins(const project::Project& project) {
    const project::ProjectModel& model = project.model;
    if (!model.master_bus.effects.empty()) return true;
    for (const project::BusTrack& bus : model.return_buses) {
        if (!bus.effects.empty()) return true;
    }
    for (const project::FolderBusTrack& folder : model.folder_buses) {
        if (!folder.effects.empty()) return true;
    }
    for (const project::Track& track : model.tracks) {
        if (const auto* audio = std::get_if<project::AudioTrack>(&track); audio && !audio->effects.empty()) return true;
        if (const auto* instrument = std::get_if<project::InstrumentTrack>(&track);
            instrument && (instrument->instrument || !instrument->effects.empty())) {
            return true;
        }
    }
    return false;
}

} // namespace korvanel::mixdown
