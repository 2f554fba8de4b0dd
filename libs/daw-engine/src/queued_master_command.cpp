/*
 * Prepares a command before it is queued: builds objects it will need, counts what applying it
 * takes from the mixer's reserve, and compiles a new render graph if the plan changes. `prepare`
 * edits a copy of the compiler and returns it with the graph, so the caller can adopt it once the
 * command is queued. `delay_lines_needed` then compares that result with the compiler before it.
 * Commands of a list go through both in order, each seeing the compiler and presence left by the
 * ones before.
 */
#include "daw/engine/queued_master_command.hpp"

#include <algorithm>
#include <type_traits>

#include "daw/mixer/mixer_limits.hpp"

namespace daw::engine {

namespace {

using MC = MasterCommand;

// Applies the command's topology part to `c`; answers whether the plan changes.
struct CompilerStep {
    // The copy made by `prepare`. When a step answers false the copy is dropped, so the caller's
    // compiler never sees a half-made change.
    RenderPlanCompiler& c;

    bool operator()(const MC::AddSource& m) const { return add(m.id, m.source.get()); }
    bool operator()(const MC::AddClipSource& m) const { return add(m.id, m.source.get()); }
    bool operator()(const MC::RegisterSourceTrack& m) const {
        c.register_source_track(m.id, m.track_id);
        return true;
    }
    bool operator()(const MC::UnregisterSourceTrack& m) const {
        c.unregister_source_track(m.id);
        return true;
    }
    bool operator()(const MC::RemoveSource& m) const {
        c.remove_source(m.id);
        return true;
    }
    bool operator()(const MC::RemoveTrackSignalPath& m) const {
        c.remove_track_signal_path(m.id);
        return true;
    }
    bool operator()(const MC::AddInstrumentSource& m) const {
        c.add_source(m.id, 0, true);
        for (const std::string& track : m.track_ids) c.register_instrument_source_track(track, m.id);
        return true;
    }
    bool operator()(const MC::AppendPluginSlot& m) const {
        // Without `effect_chain` or an instance there is no effect latency to enter, and the
        // present graph stays.
        if (!m.effect_chain || !m.instance) return false;
        return c.append_effect(m.target, m.instance->descriptor().latency_samples);
    }
    bool operator()(const MC::RemovePluginSlot& m) const {
        // Only effects have a place in the compiler's chains, so other slot kinds need no new
        // graph.
        if (m.slot.kind != core::PluginSlotKind::Kind::Effect) return false;
        return c.remove_effect(m.target, m.slot.index);
    }
    bool operator()(const MC::SetPluginBypassed& m) const {
        if (m.slot.kind != core::PluginSlotKind::Kind::Effect) return false;
        return c.set_effect_bypassed(m.target, m.slot.index, m.bypassed);
    }
    bool operator()(const MC::SetEffectLatency& m) const {
        return c.set_effect_latency(m.target, m.slot, m.latency_samples);
    }
    bool operator()(const MC::SetTrackSend& m) const {
        // The one send replaces the whole list, and an absent send clears it.
        c.set_track_sends(m.id, m.send ? std::vector<RenderSend>{*m.send} : std::vector<RenderSend>{});
        return true;
    }
    bool operator()(const MC::SetTrackSends& m) const {
        c.set_track_sends(m.id, m.sends);
        return true;
    }
    bool operator()(const MC::SetSourceFolder& m) const {
        c.set_source_folder(m.id, m.folder);
        return true;
    }
    bool operator()(const MC::SetSourcesSends& m) const {
        for (const AudioSourceId id : m.ids) c.set_track_sends(id, m.sends);
        // With no ids nothing was changed, so no graph is compiled.
        return !m.ids.empty();
    }
    bool operator()(const MC::SetSourcesFolder& m) const {
        for (const AudioSourceId id : m.ids) c.set_source_folder(id, m.folder);
        return !m.ids.empty();
    }
    bool operator()(const MC::SetFolderParent& m) const {
        return c.set_folder_parent(m.folder, m.parent.has_value(), m.parent.value_or(0));
    }
    bool operator()(const MC::SetTrackInput& m) const {
        const bool replace = m.update.kind == AudioSourceUpdate::Kind::Replace;
        const bool clear = m.update.kind == AudioSourceUpdate::Kind::Clear;
        // With a real input, Replace registers the new source if there is one, and Clear
        // unregisters the source but keeps the track registration. With no input the source is
        // unregistered whatever the update says, and the registration is not kept. The latency is
        // read only when `register_source` holds, which also guarantees a non-null source.
        const bool register_source = replace && !m.input.is_none() && m.update.source;
        const std::uint32_t latency = register_source ? m.update.source->latency_samples() : 0;
        const bool unregister_source = m.input.is_none() || clear;
        const bool keep_track_registration = !m.input.is_none() && clear;
        c.set_track_input(m.id, m.input, register_source, latency, unregister_source, keep_track_registration);
        return true;
    }
    bool operator()(const MC::SetPluginAudioInput& m) const {
        c.set_plugin_audio_input(m.id, m.input);
        return true;
    }
    bool operator()(const MC::RegisterTrackOutputTap& m) const {
        c.register_track_tap(m.id);
        return true;
    }
    bool operator()(const MC::RegisterCaptureTap& m) const {
        c.register_capture_tap(m.id);
        return true;
    }
    bool operator()(const MC::RemoveCaptureTap& m) const {
        c.remove_capture_tap(m.id);
        return true;
    }
    bool operator()(const MC::ReplaceProjectRuntime& m) const {
        if (!m.replacement) return false;
        // Takes the replacement's compiler whole, so nothing of the previous project's graph
        // remains and later commands in the list build on the new one.
        c = m.replacement->compiler;
        return true;
    }
    bool operator()(const MC::InstallHardwareRouting& m) const {
        c.set_hardware_routes(m.plan.render_routing());
        return true;
    }
    // Transport, strip controls, MIDI, meters and the rest never touch the
    // plan: there is no step for them (see `prepare`).

    bool add(AudioSourceId id, const audio_api::AudioSource* source) const {
        // A null source is still entered, with a latency of zero.
        c.add_source(id, source ? source->latency_samples() : 0, false);
        return true;
    }
};

// The source a command adds to the mixer's own entries, when it adds one.
const audio_api::AudioSource* added_source(const MasterCommand& command, AudioSourceId& id) {
    // `id` is written only for a command kind that can add a source, and it may be set even when
    // the result is null. Test the pointer before using it.
    return std::visit(
        [&id](const auto& m) -> const audio_api::AudioSource* {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, MC::AddSource> || std::is_same_v<T, MC::AddClipSource>) {
                id = m.id;
                return m.source.get();
            } else if constexpr (std::is_same_v<T, MC::AddInstrumentSource>) {
                id = m.id;
                return m.node.get();
            } else if constexpr (std::is_same_v<T, MC::SetTrackInput>) {
                // An update that clears or keeps the source, or a track left without input, adds
                // nothing.
                if (m.update.kind != AudioSourceUpdate::Kind::Replace || m.input.is_none()) return nullptr;
                id = m.id;
                return m.update.source.get();
            } else {
                return nullptr;
            }
        },
        command.value);
}

constexpr std::size_t kReturnAlignmentLines = mixer::kReturnBusCount + 1;

// What applying the command takes from the mixer's reserve: new entries
// (most commands create at most two), chains, bus buffers, send lists, and
// places for what it lets go of.
struct ReserveStep {
    // The caller's needs, changed in place. A step sets only the fields its command uses and
    // leaves the others at their defaults.
    mixer::Mixer::ReserveNeeds& n;

    void operator()(const MC::AddSource&) const { source(); }
    void operator()(const MC::AddClipSource&) const { source(); }
    void operator()(const MC::AddInstrumentSource& m) const {
        source();
        n.instrument_tracks = m.track_ids;
        // Two places per track: an instrument feeding three tracks asks for 6.
        n.released += 2 * m.track_ids.size();
    }
    void operator()(const MC::RegisterSourceTrack&) const {
        n.entries = 2;
        n.chains = 1;
        n.bus_buffers = 1;
    }
    void operator()(const MC::SetTrackSend&) const { sends(1); }
    void operator()(const MC::SetTrackSends& m) const { sends(m.sends.size()); }
    void operator()(const MC::SetSourceFolder&) const { n.entries = 2; }
    // A list takes what its one-source command takes, once per id.
    void operator()(const MC::SetSourcesSends& m) const {
        // `sends` must come first, as it sets the amounts for one source that are then multiplied.
        // Three ids give 6 entries, 6 send lists and at least 14 released places.
        sends(m.sends.size());
        per_id(m.ids.size());
        n.send_lists *= m.ids.size();
    }
    void operator()(const MC::SetSourcesFolder& m) const {
        n.entries = 2;
        per_id(m.ids.size());
    }
    void operator()(const MC::SetTrackInput&) const {
        n.entries = 1;
        n.chains = 1;
        n.released = 64; // the instrument bindings of the track cleared with it
    }
    void operator()(const MC::SetPluginAudioInput&) const { n.entries = 1; }
    void operator()(const MC::RegisterSourceMeter&) const { n.entries = 2; }
    void operator()(const MC::SetMasterMeter&) const { n.entries = 1; }
    void operator()(const MC::RegisterTrackOutputTap&) const { n.entries = 1; }
    void operator()(const MC::RegisterCaptureTap&) const { n.entries = 1; }
    // Taps beyond this are let go of by a later call.
    void operator()(const MC::ReleaseUnreferencedTaps&) const { n.released = 256; }
    // The overloads above win for the commands they name, and the rest land here and ask for
    // nothing. A new command that adds entries compiles without an overload of its own, so it is
    // easy to miss here.
    template <typename Other>
    void operator()(const Other&) const {}

    void source() const {
        n.entries = 1;
        n.chains = 1;
    }
    void sends(std::size_t length) const {
        n.entries = 2;
        n.send_lists = 2;
        n.send_list_length = length;
    }
    // Entries and released places for `count` ids; no change for none.
    void per_id(std::size_t count) const {
        // Multiplies what is already there, so `entries` has to be set before this call.
        n.entries *= count;
        n.released = std::max(n.released, 2 * count + 8);
    }
};

// Builds the metronome a metronome or sample-rate command installs, clicks included.
void build_metronome(MasterCommand& command, std::uint32_t engine_rate) {
    // The metronome generates its clicks when constructed, so building it here keeps that work and
    // its allocations out of applying the command.
    if (auto* m = std::get_if<MC::ConfigureMetronome>(&command.value)) {
        m->metronome = std::make_unique<Metronome>(
            engine_rate, MetronomeSettings{m->enabled, m->beats_per_bar, m->bpm, m->accent, m->clicks});
    } else if (auto* m = std::get_if<MC::SetSampleRate>(&command.value)) {
        // Uses the rate the command brings, since `engine_rate` is the one in force before it.
        m->metronome = std::make_unique<Metronome>(m->sample_rate);
    }
}

void build_panic_counter(MasterCommand& command) {
    // A counter supplied by the sender is kept, so whoever already watches it goes on seeing this
    // instance's panics.
    if (auto* m = std::get_if<MC::AppendPluginSlot>(&command.value); m && m->effect_chain && !m->panic_counter) {
        m->panic_counter = plugin_api::make_panic_counter();
    }
}

} // namespace

QueuedMasterCommand QueuedMasterCommand::prepare(MasterCommand command, const RenderPlanCompiler& compiler,
                                                 std::uint32_t engine_rate) {
    build_metronome(command, engine_rate);
    build_panic_counter(command);
    if (auto* swap = std::get_if<MC::ReplaceProjectRuntime>(&command.value); swap && swap->replacement) {
        // `MasterCommandQueue::plan_map_growth` reads this mixer's shape after `prepare` returns,
        // so the headroom has to be in place by then.
        swap->replacement->mixer.ensure_realtime_headroom();
    }
    mixer::Mixer::ReserveNeeds needs;
    std::visit(ReserveStep{needs}, command.value);
    // The compiler is copied only for a command that has a step, so a strip
    // control costs no copy of the whole graph.
    std::optional<RenderPlanCompiler> copy;
    const bool recompile = std::visit(
        [&](const auto& m) {
            // Decided at compile time for each command type. A new type that alters the topology
            // takes the false branch, and leaves the graph unchanged, until `CompilerStep` gets an
            // overload for it.
            if constexpr (std::is_invocable_r_v<bool, CompilerStep, const std::decay_t<decltype(m)>&>) {
                copy.emplace(compiler);
                return CompilerStep{*copy}(m);
            } else {
                return false;
            }
        },
        command.value);
    // An absent graph and compiler tell the caller that the current plan still holds.
    if (!recompile) return {std::move(command), std::nullopt, std::nullopt, std::move(needs)};
    CompiledMixerGraph graph = copy->compile();
    return {std::move(command), std::move(graph), std::move(copy), std::move(needs)};
}

// `presence` says which lines exist once the commands so far are applied, and is updated here so
// that the next command does not ask for them again. The queue passes a working copy and keeps it
// only when the whole list was accepted.
std::size_t delay_lines_needed(const QueuedMasterCommand& queued, const RenderPlanCompiler& before,
                               DelayLinePresence& presence) {
    if (const auto* swap = std::get_if<MC::ReplaceProjectRuntime>(&queued.command.value)) {
        // The replacement mixer arrives with whatever lines its builder gave it.
        if (!swap->replacement) return 0;
        const mixer::Mixer& incoming = swap->replacement->mixer;
        // Overwrites what earlier commands established, because those lines belong to the mixer
        // being replaced.
        presence.source_lines = incoming.has_delay_line(AudioSourceId{0});
        presence.return_alignment = incoming.has_return_alignment();
        std::size_t lines = 0;
        if (queued.graph && queued.graph->max_latency_samples > 0 && !presence.source_lines) {
            // `prepare` sets graph and compiler together, so the graph test above also covers this
            // dereference. A new project with 12 sources, some latency and no lines yet asks for
            // 12.
            lines += queued.compiler->graph().sources().size();
            presence.source_lines = true;
        }
        if (queued.graph && queued.graph->max_return_latency_samples > 0 && !presence.return_alignment) {
            lines += kReturnAlignmentLines;
            presence.return_alignment = true;
        }
        return lines;
    }

    std::size_t lines = 0;
    AudioSourceId added_id;
    const audio_api::AudioSource* added = added_source(queued.command, added_id);
    // A zero-latency source alone does not call for delay lines.
    const bool latent_source = added != nullptr && added->latency_samples() != 0;
    const bool latent_plan = queued.graph && queued.graph->max_latency_samples > 0;
    if (presence.source_lines) {
        // A new entry gets its line at once; an existing one keeps its own.
        if (added != nullptr && !before.graph().sources().contains(added_id)) lines += 1;
    } else if (latent_source || latent_plan) {
        // The first latency in the plan gives every source a line, not just the latent one, so
        // that the others can be delayed to match. If nine sources without lines are joined by a
        // latent tenth, the count is 10; an eleventh added later costs 1, and replacing an
        // existing source costs none.
        const RenderPlanCompiler& after = queued.compiler ? *queued.compiler : before;
        lines += after.graph().sources().size();
        presence.source_lines = true;
    }
    // The return lines are requested as one full set, the first time a plan has return latency.
    if (queued.graph && queued.graph->max_return_latency_samples > 0 && !presence.return_alignment) {
        lines += kReturnAlignmentLines;
        presence.return_alignment = true;
    }
    return lines;
}

} // namespace daw::engine
