/*
 * Changes which input a track plays and keeps three things in step: the commands sent to the
 * engine, the state's registry of track input sources, and the table of last applied inputs.
 * set_track_input turns the request into a spec, weighs it against that table, builds the wiring,
 * sends one list and updates the books once the list has gone through. remove_track_input_runtime
 * follows the same order, commands before books. Both hold the lifecycle lock throughout, while
 * the table has its own mutex, taken briefly by the helpers here.
 */
#include "korvanel/audio_commands/track_input_commands.hpp"

#include <shared_mutex>
#include <utility>
#include <variant>
#include <vector>

#include "bus_targets.hpp"
#include "daw/core/diagnostic_line.hpp"
#include "daw/core/json_write.hpp"
#include "daw/engine/track_input_source_id.hpp"
#include "korvanel/audio_engine/last_applied_inputs.hpp"
#include "korvanel/audio_engine/track_input_wiring.hpp"
#include "korvanel/plugin_runtime/plugin_runtime_operation.hpp"
#include "korvanel/audio_engine/retrying_command_sender.hpp"

namespace korvanel::audio_commands {

namespace {

using audio_engine::AudioEngineState;
using audio_engine::LastInputPerTrack;
using audio_engine::MasterCommand;
using audio_engine::send_whole;
using audio_engine::MixerInputBuildSpec;
using audio_engine::NoInputSpec;
using audio_engine::TrackOutputInputSpec;
using daw::audio_graph::GraphInput;
using daw::core::AudioSourceId;
using daw::mixer::AudioSourceUpdate;

constexpr std::string_view kInstrumentReturnInput =
    "InstrumentTrack return-bus audio input is not supported yet; use an interface or track input";

// The id goes in as a JSON string, quoted and escaped, so a quote or line break in it cannot split
// the diagnostic line.
void print_track_line(std::string_view before, std::string_view track_id, std::string_view after) {
    std::string line(before);
    daw::core::json::append_json_string(line, track_id);
    line += after;
    line += '\n';
    daw::core::print_diagnostic(line);
}

// What the table says about the new input for the track.
struct LastInputVerdict {
    bool repeat = false; // the input applied already is the same
    // A loop through at least one other track; a track fed by itself is not counted here.
    bool longer_cycle = false;
};

// `upstream` is the track whose output the input takes, if any; a self-loop
// has been found by the caller.
LastInputVerdict judge_against_last_inputs(LastInputPerTrack& last, const std::string& track_id,
                                           const MixerInputBuildSpec& spec, const std::optional<std::string>& upstream,
                                           bool self_loop) {
    // One lock covers both questions, so they are answered from the same state of the table.
    const std::scoped_lock lock(last.mutex);
    LastInputVerdict verdict;
    // If B is recorded as taking A's output, a request for A to take B's output would close the
    // loop from A through B back to A.
    verdict.longer_cycle = upstream && !self_loop && audio_engine::closes_input_cycle(last.value, track_id, *upstream);
    const MixerInputBuildSpec none{NoInputSpec{}};
    // A loop is compared as no input, since that is how it will be applied. If the table already
    // records no input for the track, a looping request is a repeat and nothing needs sending.
    const MixerInputBuildSpec& applied = self_loop || verdict.longer_cycle ? none : spec;
    const auto found = last.value.find(track_id);
    verdict.repeat = found != last.value.end() && audio_engine::same_applied_input(found->second, applied);
    return verdict;
}

void erase_last_input(LastInputPerTrack& last, std::string_view track_id) {
    const std::scoped_lock lock(last.mutex);
    // A track without an entry is left alone, so erasing twice does no harm.
    if (const auto found = last.value.find(track_id); found != last.value.end()) last.value.erase(found);
}

// The taps in the factory's order.
void add_tap_registrations(std::vector<MasterCommand>& list, audio_engine::TrackInputWiring& wiring) {
    // Moves the taps out of the wiring, so this can be done once per wiring.
    for (audio_engine::MixerInputTapRegistration& tap : wiring.taps) {
        if (auto* track = std::get_if<audio_engine::TrackTapRegistration>(&tap)) {
            list.emplace_back(MasterCommand::RegisterTrackOutputTap{track->upstream_source_id, std::move(track->tap)});
        } else {
            auto& ret = std::get<audio_engine::ReturnTapRegistration>(tap);
            list.emplace_back(MasterCommand::RegisterReturnOutputTap{ret.return_index, std::move(ret.tap)});
        }
    }
}

} // namespace

std::expected<void, std::string> set_track_input(AudioEngineState& state, daw::engine::MeterRegistry& meters,
                                                 const plugin_runtime::PluginInstanceMap& plugins,
                                                 audio_engine::MixerInputSourceFactory& factory,
                                                 const SetTrackInputArgs& args) {
    if (auto checked = check_folder_bus(args.folder_index); !checked) return checked;
    // Held to the end, so an engine restart cannot fall between sending the commands and updating
    // the books.
    const std::shared_lock lifecycle(state.lifecycle_lock());
    const daw::audio_graph::InputPortTable ports = state.input_port_table()->copy();
    MixerInputBuildSpec spec = MixerInputBuildSpec::from_project(args.input, ports, {});
    const std::string& track_id = args.track_id;
    const AudioSourceId input_id = daw::engine::track_input_source_id(track_id);
    const bool instrument_track = args.track_kind == "instrument";
    // Done ahead of the repeat check, so a repeated request marks the track too.
    if (!instrument_track) state.mark_track_effect_owner(track_id);

    std::optional<std::string> upstream;
    if (const auto* track = std::get_if<TrackOutputInputSpec>(&spec.value)) upstream = track->upstream_track_id;
    // An empty upstream never equals an id, so inputs other than a track's output cannot count as
    // a self-loop.
    const bool self_loop = upstream == track_id;
    if (self_loop) {
        print_track_line("[mixer-input] cycle would be introduced (self-loop) for track=", track_id,
                         "; proceeding without reject (TS layer handles UI revert)");
    }

    std::optional<AudioSourceId> instrument;
    if (instrument_track) {
        instrument = plugins.instrument_for_track(track_id);
        // With no instrument there is nothing to feed, and that counts as success. Nothing is
        // recorded, so this call does not make a later one look like a repeat.
        if (!instrument) return {};
        if (std::holds_alternative<audio_engine::ReturnOutputInputSpec>(spec.value)) {
            return std::unexpected(std::string(kInstrumentReturnInput));
        }
    }

    const LastInputVerdict verdict =
        judge_against_last_inputs(*state.last_input_per_track(), track_id, spec, upstream, self_loop);
    if (verdict.longer_cycle) {
        print_track_line("[mixer-input] cycle would be introduced for track=", track_id, "; input not applied");
    }
    // A loop is applied as no input, and the loop itself is never recorded.
    const bool cyclic = self_loop || verdict.longer_cycle;
    // From here on spec is what is really applied. upstream still names the track that was asked
    // for, hence the test of cyclic before its instrument is looked up.
    if (cyclic) spec = MixerInputBuildSpec{NoInputSpec{}};
    if (verdict.repeat) return {};

    // The factory also builds no input: the track's previous input ring is let go.
    bool record = !cyclic;
    // The fallback if building fails: the spec's graph input with no source and no taps. The list
    // is sent in that case too.
    audio_engine::TrackInputWiring wiring{spec.graph_input(), nullptr, {}};
    if (auto built = audio_engine::build_track_input_wiring(
            track_id, spec, &factory, upstream && !cyclic ? plugins.instrument_for_track(*upstream) : std::nullopt)) {
        wiring = std::move(*built);
    } else {
        daw::core::print_diagnostic("[mixer-input] factory.build_with_taps failed: " + built.error().display() + "\n");
        // Left unrecorded, so the same request is tried again and does not pass for a repeat.
        record = false;
    }

    std::vector<MasterCommand> list;
    // Taps go to the front of the list, ahead of the command that sets the input.
    add_tap_registrations(list, wiring);
    // Must be read before the source is moved into the update below.
    const bool built_source = wiring.source != nullptr;
    const bool no_input = std::holds_alternative<NoInputSpec>(spec.value);
    AudioSourceUpdate update =
        built_source ? AudioSourceUpdate::replace(std::move(wiring.source)) : AudioSourceUpdate::clear();
    // An instrument track feeds its plugin, so its commands carry the plugin's source id. Other
    // tracks use the id derived from the track id, and a newly built source must also be tied to
    // its track, meter and folder.
    if (instrument_track) {
        list.emplace_back(MasterCommand::SetPluginAudioInput{*instrument, std::move(wiring.input), std::move(update)});
        list.emplace_back(MasterCommand::SetSourceFolder{args.folder_index, *instrument});
    } else {
        list.emplace_back(MasterCommand::SetTrackInput{input_id, std::move(wiring.input), std::move(update)});
        if (built_source) {
            list.emplace_back(MasterCommand::RegisterSourceTrack{input_id, track_id});
            list.emplace_back(
                MasterCommand::RegisterSourceMeter{input_id, meters.get_or_create(daw::engine::MeterKey::track(track_id))});
            list.emplace_back(MasterCommand::SetSourceFolder{args.folder_index, input_id});
        } else if (no_input) {
            // Sent when there is truly no input. An input that came without a source leaves the
            // registration as it was.
            list.emplace_back(MasterCommand::UnregisterSourceTrack{input_id});
        }
    }
    // On failure the registry and the table have not been touched yet, so the request can be made
    // again.
    if (auto sent = send_whole(state, std::move(list)); !sent) return sent;

    // Mirrors the register and unregister commands in the list above; instrument tracks have none
    // to mirror.
    if (!instrument_track && built_source) {
        state.register_track_input_source(track_id, input_id);
    } else if (!instrument_track && no_input) {
        (void)state.unregister_track_input_source(track_id);
    }
    // What was recorded no longer plays; the next request is applied afresh.
    if (cyclic) erase_last_input(*state.last_input_per_track(), track_id);
    record_applied_mixer_input(*state.last_input_per_track(), track_id, spec, record);
    return {};
}

std::expected<void, std::string> remove_track_input_runtime(AudioEngineState& state,
                                                            plugin_runtime::PluginInstanceMap& plugins,
                                                            audio_engine::RealMixerInputSourceFactory& factory,
                                                            const daw::audio_api::MainThreadDispatcher& main_thread,
                                                            const RemoveTrackInputRuntimeArgs& args) {
    const auto operation =
        plugin_runtime::lock_plugin_runtime_operation_alone(state.lifecycle_lock(), plugins, main_thread);
    const bool audio = args.track_kind == TrackInputRuntimeKind::Audio;
    // No restart can come between: it waits for the lifecycle lock held here.
    const bool running = state.with_engine([](const audio_engine::AudioEngine* engine) { return engine != nullptr; });
    // With no engine there is nothing to send, but the books below are cleared all the same.
    if (running) {
        std::vector<MasterCommand> list;
        if (audio) {
            list.emplace_back(MasterCommand::SetTrackInput{daw::engine::track_input_source_id(args.track_id),
                                                           GraphInput::none(), AudioSourceUpdate::clear()});
        } else if (const std::optional<AudioSourceId> instrument = plugins.instrument_for_track(args.track_id)) {
            list.emplace_back(MasterCommand::SetPluginAudioInput{*instrument, GraphInput::none(), AudioSourceUpdate::clear()});
        }
        // The list may be empty, when no instrument is found for the track. A failed send returns
        // before the books are cleared, so the removal can be repeated.
        if (auto sent = send_whole(state, std::move(list)); !sent) return sent;
    }
    if (audio) (void)state.unregister_track_input_source(args.track_id);
    return forget_track_input_control_state(*state.last_input_per_track(), factory, args.track_id);
}

std::expected<void, std::string> forget_track_input_control_state(LastInputPerTrack& last_input_per_track,
                                                                  audio_engine::RealMixerInputSourceFactory& factory,
                                                                  std::string_view track_id) {
    factory.forget_track(track_id);
    // Without this, a track that came back under the same id with the same input would pass for a
    // repeat and have nothing sent.
    erase_last_input(last_input_per_track, track_id);
    return {};
}

void record_applied_mixer_input(LastInputPerTrack& last_input_per_track, std::string track_id,
                                const MixerInputBuildSpec& applied, bool record) {
    // A loop or a failed build arrives with record false and adds nothing to the table.
    if (!record) return;
    const std::scoped_lock lock(last_input_per_track.mutex);
    // Replaces an earlier entry, so the table holds one input per track: the one
    // judge_against_last_inputs compares the next request with.
    last_input_per_track.value.insert_or_assign(std::move(track_id), applied);
}

} // namespace korvanel::audio_commands
