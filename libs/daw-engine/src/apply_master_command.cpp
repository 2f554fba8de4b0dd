/*
 * Applies one master command at a time to the audio thread's state: mixer, clock, MIDI epoch,
 * instrument-node list and held automation. `apply_master_command` visits the command with
 * `Interpreter`, whose overloads move or swap payloads into the mixer or a plug-in node and hand
 * what comes back to the reclaim backlog, so the audio thread need not destroy it. Automation
 * changes run through the same overloads once their offset is set. The two drain functions move
 * MIDI blocks from the listed nodes to the backlog; a block that finds no place goes back to its
 * node and is tried again on a later call.
 */
#include "daw/engine/apply_master_command.hpp"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>

#include "daw/audio_graph/mapped_pcm_source.hpp"
#include "daw/audio_graph/timeline_pcm_source.hpp"
#include "daw/core/fatal_invariant.hpp"
#include "daw/engine/effect_chain_target.hpp"
#include "daw/engine/held_automation.hpp"
#include "daw/engine/metronome.hpp"
#include "daw/engine/source_ids.hpp"

namespace daw::engine {

namespace {

using MC = MasterCommand;
using Kind = core::PluginSlotKind::Kind;

// Unwraps the block from an item the backlog refused. The item was built around a `MidiBlockBox`
// in `try_retire_block`, so another payload type here is a broken invariant.
MidiBlockBox take_midi_block(GraveyardItem& item) noexcept {
    auto* block = std::get_if<MidiBlockBox>(&item.payload());
    if (block == nullptr) {
        core::fatal_invariant("internal error: entered unreachable code: MidiBlock variant is preserved by reclaim backlog");
    }
    return std::move(*block);
}

// Retires the block; answers it when it did not fit with `reserve` places kept free.
MidiBlockBox try_retire_block(AudioSourceReclaimBacklog& reclaim, MidiBlockBox block, std::size_t reserve) noexcept {
    // `reserve` holds places back for other retirements: with `reserve` 2, a backlog with two free
    // places refuses the block.
    std::optional<GraveyardItem> back =
        reclaim.try_retire(GraveyardItem(GraveyardItem::Payload(std::move(block))), reserve);
    // Null means the backlog took the block. A non-null answer is still the caller's to store,
    // since letting it go out of scope would free it on this thread.
    return back ? take_midi_block(*back) : nullptr;
}

// The visitor has one overload per command type, and `std::visit` does not compile while an
// alternative has none that accepts it. Commands arrive as non-const references so that payloads
// can be moved out or swapped; the overloads are const because they change state only through `c`.
// An exception escaping one ends the process, as they are all noexcept.
struct Interpreter {
    RealtimeCommandContext& c;
    // Read only by the `AdvanceMidiEpoch` overload, which passes it on to the pending-block drain;
    // the other overloads retire without keeping places free.
    std::size_t reserve;

    // Gives nothing back, unlike `try_retire_block`, so the overloads need no path for a refused
    // object.
    template <typename Object>
    void retire(Object&& object) const noexcept {
        c.reclaim.retire(std::forward<Object>(object));
    }
    // The null test keeps an empty result, such as a removal that found nothing, from being put
    // into the backlog.
    template <typename Pointer>
    void retire_if(Pointer&& pointer) const noexcept {
        if (pointer) retire(std::move(pointer));
    }
    void retire_source(std::unique_ptr<audio_api::AudioSource> source) const noexcept { retire_if(std::move(source)); }

    // Looks the node up through the instrument-node list as well as the mixer. The MIDI block
    // overloads use `downcast_plugin_node_mut` instead, which is given the mixer alone.
    plugin_host::PluginInstrumentNode* listed_node(AudioSourceId id) const noexcept {
        return listed_plugin_node_mut(c.mixer, c.instrument_nodes, id);
    }
    plugin_api::PluginEffectChainProcessor* chain(AudioSourceId id) const noexcept {
        return resolve_effect_chain_target_mut(c.mixer, c.instrument_nodes, id);
    }
    // A null source leaves the id as it is. Whatever `add_source` returns is retired, because
    // dropping the returned pointer would run its destructor here.
    void add(AudioSourceId id, std::unique_ptr<audio_api::AudioSource> source) const noexcept {
        if (!source) return;
        retire_source(c.mixer.add_source(id, std::move(source)));
    }
    void replace_metronome(std::unique_ptr<Metronome> metronome) const noexcept {
        if (metronome) retire_source(c.mixer.add_source(kMetronomeSourceId, std::move(metronome)));
    }

    // The position is stored before the state, both with release order, so a control thread that
    // reads this `Playing` also sees the new position. Held automation was timed against the old
    // position and is dropped; `transport_reset` tells the caller of the jump.
    void operator()(MC::TransportPlay& m) const noexcept {
        c.clock.set_position(m.position);
        c.clock.set_state(ClockState::Playing);
        c.transport_reset = true;
        c.held_automation.drop_all();
    }
    // Unlike stop, pause keeps the held automation and asks for no transport reset.
    void operator()(MC::TransportPause&) const noexcept { c.clock.set_state(ClockState::Paused); }
    // The position stays where it was: stop does not rewind the clock.
    void operator()(MC::TransportStop&) const noexcept {
        c.clock.set_state(ClockState::Stopped);
        c.transport_reset = true;
        c.held_automation.drop_all();
    }
    // The state is left alone, so a seek while playing goes on playing from the new position.
    void operator()(MC::TransportSeek& m) const noexcept {
        c.clock.set_position(m.position);
        c.transport_reset = true;
        c.held_automation.drop_all();
    }
    void operator()(MC::SetMasterGain& m) const noexcept { c.mixer.set_master_gain(m.linear_gain); }
    void operator()(MC::AddSource& m) const noexcept { add(m.id, std::move(m.source)); }
    void operator()(MC::RegisterSourceTrack& m) const noexcept { c.mixer.register_source_track(m.id, std::move(m.track_id)); }
    void operator()(MC::UnregisterSourceTrack& m) const noexcept { c.mixer.unregister_source_track(m.id); }
    void operator()(MC::RemoveSource& m) const noexcept {
        std::unique_ptr<audio_api::AudioSource> removed = c.mixer.remove_source(m.id);
        if (!removed) return;
        // Keeps the node list free of ids whose source is gone. For a source that is not an
        // instrument nothing matches and the list stays unchanged.
        std::erase(c.instrument_nodes, m.id);
        retire(std::move(removed));
    }
    void operator()(MC::RemoveTrackSignalPath& m) const noexcept {
        std::optional<mixer::RetiredTrackSignalPath> path = c.mixer.remove_track_signal_path(m.id);
        if (path) retire(std::move(*path));
    }
    // Handles either a gain shape or a placement, never both: a command with a shape returns
    // before its placement is read. Shapes fit both PCM source types, placements only
    // `TimelinePcmSource`. An unknown id or another source type ends in null casts and changes
    // nothing.
    void operator()(MC::UpdateClipSource& m) const noexcept {
        audio_api::AudioSource* source = c.mixer.get_source_mut(m.id);
        audio_api::AudioSource* concrete = source != nullptr ? source->as_any_mut() : nullptr;
        auto* timeline = dynamic_cast<audio_graph::TimelinePcmSource*>(concrete);
        if (m.gain_shape) {
            SourceGainShape& shape = *m.gain_shape;
            if (timeline != nullptr) {
                timeline->swap_gain_shape(shape);
            } else if (auto* mapped = dynamic_cast<audio_graph::MappedPcmSource*>(concrete)) {
                mapped->swap_gain_shape(shape);
            }
            retire(std::move(shape)); // the old shape, or the new one nobody took
            return;
        }
        if (timeline == nullptr) return;
        const ClipPlacement& p = m.placement;
        // The end saturates instead of wrapping. Start 48000 with length 24000 ends at 72000; a
        // start 10 below the 64-bit maximum with length 100 would wrap to 89, before its own
        // start, so it ends at the maximum.
        const std::uint64_t end =
            p.start > std::numeric_limits<std::uint64_t>::max() - p.length ? std::numeric_limits<std::uint64_t>::max()
                                                                            : p.start + p.length;
        timeline->set_placement(p.start, end, p.source_offset);
    }
    void operator()(MC::AddClipSource& m) const noexcept { add(m.id, std::move(m.source)); }
    // Both metronomes were built by the sender; a command that was never
    // prepared carries none and leaves source 0 as it is.
    void operator()(MC::ConfigureMetronome& m) const noexcept { replace_metronome(std::move(m.metronome)); }
    // The clock takes the new rate even when the command carries no metronome.
    void operator()(MC::SetSampleRate& m) const noexcept {
        c.clock.set_sample_rate(m.sample_rate);
        replace_metronome(std::move(m.metronome));
    }
    void operator()(MC::AddInstrumentSource& m) const noexcept {
        if (!m.node) return;
        retire_source(c.mixer.add_source(m.id, std::move(m.node)));
        for (std::string& track : m.track_ids) c.mixer.register_instrument_source_track(std::move(track), m.id);
        // Adding under an id already listed replaces the node but must not list it twice, or the
        // drains would visit it twice per pass. `push_back` allocates only when the list has used
        // up its capacity.
        if (std::find(c.instrument_nodes.begin(), c.instrument_nodes.end(), m.id) == c.instrument_nodes.end()) {
            c.instrument_nodes.push_back(m.id);
        }
    }
    // The instance ends in exactly one place: the effect chain, the node or the backlog. A missing
    // target falls through to the final retire.
    void operator()(MC::AppendPluginSlot& m) const noexcept {
        if (!m.instance) return;
        if (m.effect_chain) {
            if (plugin_api::PluginEffectChainProcessor* target = chain(m.target)) {
                if (m.panic_counter) {
                    target->append_with_panic_counter(std::move(m.instance), std::move(m.panic_counter));
                } else {
                    target->append(std::move(m.instance));
                }
                return;
            }
        } else if (plugin_host::PluginInstrumentNode* node = listed_node(m.target);
                   node != nullptr && node->midi_processor_count() == m.expected_midi_processor_count) {
            auto appended = node->append_midi_processor(std::move(m.instance));
            // On refusal the error value is the instance itself, so it still has an owner to pass
            // on.
            if (!appended) retire(std::move(appended.error()));
            return;
        }
        retire(std::move(m.instance));
    }
    void operator()(MC::AppendMissingMidiProcessor& m) const noexcept {
        if (m.effect_chain) return;
        plugin_host::PluginInstrumentNode* node = listed_node(m.target);
        // Same count test as in `AppendPluginSlot`; once it holds, the number passed on equals the
        // node's current processor count.
        if (node != nullptr && node->midi_processor_count() == m.expected_midi_processor_count) {
            node->append_missing_midi_processor(m.expected_midi_processor_count);
        }
    }
    // Only effect and MIDI processor slots can be removed this way; an instrument slot leaves
    // `removed` null and nothing happens.
    void operator()(MC::RemovePluginSlot& m) const noexcept {
        std::unique_ptr<plugin_api::PluginInstance> removed;
        if (m.slot.kind == Kind::Effect) {
            if (plugin_api::PluginEffectChainProcessor* target = chain(m.target)) {
                plugin_api::RemovedEffectSlot taken = target->take_slot(m.slot.index);
                removed = std::move(taken.instance);
                // The panic counter is not retired with the instance: it travels back inside the
                // command, for whoever takes the command over after it was applied.
                m.released_panic_counter = std::move(taken.panic_counter);
            }
        } else if (m.slot.kind == Kind::MidiProcessor) {
            if (plugin_host::PluginInstrumentNode* node = listed_node(m.target)) {
                removed = node->remove_midi_processor(m.slot.index);
            }
        }
        retire_if(std::move(removed));
    }
    void operator()(MC::SubmitInstrumentMidiBlock& m) const noexcept {
        if (!m.block) return;
        plugin_host::PluginInstrumentNode* node = downcast_plugin_node_mut(c.mixer, m.id);
        // A block prepared before the last epoch advance is turned away: at epoch 5 a block of
        // epoch 4 is retired, one of epoch 5 or later goes through. Epoch 0 means no advance has
        // happened yet, so nothing is stale.
        const bool stale = c.midi_epoch != 0 && m.block->midi_epoch() < c.midi_epoch;
        if (node == nullptr || stale) {
            retire(std::move(m.block));
            return;
        }
        retire_if(node->submit_midi_block(std::move(m.block)));
    }
    void operator()(MC::ReplaceInstrumentMidiBlock& m) const noexcept {
        if (!m.block) return;
        plugin_host::PluginInstrumentNode* node = downcast_plugin_node_mut(c.mixer, m.id);
        if (node == nullptr) {
            retire(std::move(m.block));
            return;
        }
        // The waiting block is taken out before the new one is submitted, so the two do not
        // compete for the pending place. The epoch is not compared here.
        retire_if(node->take_pending_midi_block());
        retire_if(node->submit_midi_block(std::move(m.block)));
    }
    // Live blocks are not compared with the epoch, so an advance does not turn them away as it
    // does scheduled ones.
    void operator()(MC::EnqueueLiveMidiBlock& m) const noexcept {
        if (!m.block) return;
        plugin_host::PluginInstrumentNode* node = downcast_plugin_node_mut(c.mixer, m.id);
        if (node == nullptr) {
            retire(std::move(m.block));
            return;
        }
        retire_if(node->enqueue_live_midi_block(std::move(m.block)));
    }
    void operator()(MC::SettleInstrumentNotes& m) const noexcept {
        if (!m.held) return;
        plugin_host::PluginInstrumentNode* node = downcast_plugin_node_mut(c.mixer, m.id);
        // Notes from an older epoch are ignored, equal ones accepted. The node works on the object
        // in place, so it can be retired only after this call, and it is retired whether or not it
        // was used.
        if (node != nullptr && m.held->midi_epoch() >= c.midi_epoch) node->settle_scheduled_notes(*m.held);
        retire(std::move(m.held));
    }
    void operator()(MC::AdvanceMidiEpoch& m) const noexcept {
        // The epoch only moves forward. A repeated or late command returns here, before it could
        // drain blocks or drop automation that belong to the current epoch.
        if (m.epoch <= c.midi_epoch) return;
        c.midi_epoch = m.epoch;
        // Runs after the new epoch is in force. The drain takes pending blocks without looking at
        // their epoch, and older blocks still in the queue are then refused on submission.
        drain_plugin_pending_blocks(c, reserve);
        c.held_automation.drop_all();
    }
    void operator()(MC::SetProcessTimeline& m) const noexcept {
        std::swap(c.mixer.timeline_mut(), m.timeline);
        // After the swap `m.timeline` is the old timeline, and that is what gets retired.
        retire(std::move(m.timeline));
    }
    // A target that cannot be found is passed over silently. The instrument case ignores the slot
    // index, as a node has a single instrument.
    void operator()(MC::SetPluginBypassed& m) const noexcept {
        switch (m.slot.kind) {
        case Kind::Instrument:
            if (plugin_host::PluginInstrumentNode* node = listed_node(m.target)) node->set_bypassed(m.bypassed);
            return;
        case Kind::MidiProcessor:
            if (plugin_host::PluginInstrumentNode* node = listed_node(m.target)) {
                node->set_midi_processor_bypassed(m.slot.index, m.bypassed);
            }
            return;
        case Kind::Effect:
            if (plugin_api::PluginEffectChainProcessor* target = chain(m.target)) {
                target->set_bypassed(m.slot.index, m.bypassed);
            }
            return;
        }
    }
    void operator()(MC::SetEffectLatency& m) const noexcept {
        if (plugin_api::PluginEffectChainProcessor* target = chain(m.target)) {
            target->set_latency(m.slot, m.latency_samples);
        }
    }
    // The slot kind only decides where the instance is looked up; the parameter call is shared. A
    // missing node, chain or slot leaves `instance` null and the change is dropped.
    void operator()(MC::SetPluginParameter& m) const noexcept {
        plugin_api::PluginInstance* instance = nullptr;
        switch (m.slot.kind) {
        case Kind::Instrument:
            if (plugin_host::PluginInstrumentNode* node = listed_node(m.target)) instance = node->instrument_mut();
            break;
        case Kind::MidiProcessor:
            if (plugin_host::PluginInstrumentNode* node = listed_node(m.target)) {
                instance = node->midi_processor_mut(m.slot.index);
            }
            break;
        case Kind::Effect:
            if (plugin_api::PluginEffectChainProcessor* target = chain(m.target)) {
                instance = target->slot_instance_mut(m.slot.index);
            }
            break;
        }
        if (instance != nullptr) instance->set_parameter_normalized_at(m.parameter_id, m.sample_offset, m.normalized_value);
    }
    void operator()(MC::ReorderPluginSlots& m) const noexcept {
        if (m.effect_chain) {
            if (plugin_api::PluginEffectChainProcessor* target = chain(m.target)) target->reorder(m.permutation);
        } else if (plugin_host::PluginInstrumentNode* node = listed_node(m.target)) {
            node->reorder_midi_processors(m.permutation);
        }
    }
    void operator()(MC::SetTrackGainDbAt& m) const noexcept { c.mixer.set_track_gain_db_at(m.id, m.sample_offset, m.gain_db); }
    void operator()(MC::SetTrackPanAt& m) const noexcept { c.mixer.set_track_pan_at(m.id, m.sample_offset, m.pan); }
    void operator()(MC::SetTrackOwnerGainDbAt& m) const noexcept {
        c.mixer.set_track_owner_gain_db_at(m.track_id, m.sample_offset, m.gain_db);
    }
    void operator()(MC::SetTrackOwnerPanAt& m) const noexcept {
        c.mixer.set_track_owner_pan_at(m.track_id, m.sample_offset, m.pan);
    }
    void operator()(MC::SetTrackOwnerMute& m) const noexcept { c.mixer.set_track_owner_mute(m.track_id, m.muted); }
    void operator()(MC::SetTrackOwnerSolo& m) const noexcept { c.mixer.set_track_owner_solo(m.track_id, m.soloed); }
    void operator()(MC::SetTrackMute& m) const noexcept { c.mixer.set_track_mute(m.id, m.muted); }
    void operator()(MC::SetTrackSolo& m) const noexcept { c.mixer.set_track_solo(m.id, m.soloed); }
    void operator()(MC::SetTrackSend& m) const noexcept { c.mixer.set_track_send(m.id, m.send); }
    void operator()(MC::SetTrackSends& m) const noexcept { c.mixer.set_track_sends(m.id, m.sends); }
    void operator()(MC::SetSourceFolder& m) const noexcept { c.mixer.set_source_folder(m.id, m.folder); }
    void operator()(MC::SetFolderParent& m) const noexcept {
        // The flag is needed because 0 is itself a valid folder index: without a parent the mixer
        // gets false and 0, with folder 0 as parent it gets true and 0.
        c.mixer.set_folder_parent(m.folder, m.parent.has_value(), m.parent.value_or(0));
    }
    void operator()(MC::SetTrackInput& m) const noexcept {
        // Up to two sources can come back; `retire_source` skips the null ones.
        auto [first, second] = c.mixer.set_track_input(m.id, std::move(m.input), std::move(m.update));
        retire_source(std::move(first));
        retire_source(std::move(second));
    }
    void operator()(MC::SetPluginAudioInput& m) const noexcept {
        // Must come before the node call, which moves `m.input` away. The mixer is given the
        // descriptor even when no plug-in node answers to the id.
        c.mixer.set_plugin_audio_input_descriptor(m.id, m.input);
        if (plugin_host::PluginInstrumentNode* node = downcast_plugin_node_mut(c.mixer, m.id)) {
            plugin_host::RetiredInputSources retired = node->set_audio_input_source(std::move(m.input), std::move(m.update));
            retire_source(std::move(retired.previous));
            retire_source(std::move(retired.refused));
            return;
        }
        // Without a node to take it, the source carried by a `Replace` update is still owned by
        // the command and is retired here.
        if (m.update.kind == AudioSourceUpdate::Kind::Replace) retire_source(std::move(m.update.source));
    }
    void operator()(MC::RegisterSourceMeter& m) const noexcept { c.mixer.register_source_meter(m.id, std::move(m.meter)); }
    void operator()(MC::UnregisterSourceMeter& m) const noexcept { c.mixer.unregister_source_meter(m.id); }
    void operator()(MC::SetMasterMeter& m) const noexcept { c.mixer.set_master_meter(std::move(m.meter)); }
    void operator()(MC::RegisterTrackOutputTap& m) const noexcept {
        c.mixer.register_track_output_tap(m.id, std::move(m.tap));
    }
    void operator()(MC::RegisterCaptureTap& m) const noexcept {
        retire_if(c.mixer.register_capture_tap(m.id, std::move(m.writer)));
    }
    void operator()(MC::RemoveCaptureTap& m) const noexcept { retire_if(c.mixer.remove_capture_tap(m.id)); }
    void operator()(MC::RegisterReturnOutputTap& m) const noexcept {
        c.mixer.register_return_output_tap(m.return_index, std::move(m.tap));
    }
    void operator()(MC::ReleaseUnreferencedTaps&) const noexcept { (void)c.mixer.release_unreferenced_taps(); }
    // Swaps the prepared mixer and node list in, so the old ones end up in the replacement box and
    // leave as a single backlog item. Clock, MIDI epoch and held automation are not touched.
    // `incoming` refers into the box and must not be used once it has been moved.
    void operator()(MC::ReplaceProjectRuntime& m) const noexcept {
        if (!m.replacement) return;
        ProjectRuntimeReplacement& incoming = *m.replacement;
        std::swap(c.mixer, incoming.mixer);
        std::swap(c.instrument_nodes, incoming.instrument_node_ids);
        // The running timeline stays in force; the replacement's leaves with the old mixer.
        std::swap(c.mixer.timeline_mut(), incoming.mixer.timeline_mut());
        retire(std::move(m.replacement));
    }
    void operator()(MC::InstallHardwareRouting& m) const noexcept {
        retire(c.mixer.install_hardware_routing(std::move(m.plan)));
    }
    void operator()(MC::SetSourcesGainDbAt& m) const noexcept {
        for (const AudioSourceId id : m.ids) c.mixer.set_track_gain_db_at(id, m.sample_offset, m.gain_db);
    }
    void operator()(MC::SetSourcesPanAt& m) const noexcept {
        for (const AudioSourceId id : m.ids) c.mixer.set_track_pan_at(id, m.sample_offset, m.pan);
    }
    void operator()(MC::SetSourcesMute& m) const noexcept {
        for (const AudioSourceId id : m.ids) c.mixer.set_track_mute(id, m.muted);
    }
    void operator()(MC::SetSourcesSolo& m) const noexcept {
        for (const AudioSourceId id : m.ids) c.mixer.set_track_solo(id, m.soloed);
    }
    void operator()(MC::SetSourcesSends& m) const noexcept {
        // `m.sends` is passed without a move because the next id in the list needs the same sends.
        for (const AudioSourceId id : m.ids) c.mixer.set_track_sends(id, m.sends);
    }
    void operator()(MC::SetSourcesFolder& m) const noexcept {
        for (const AudioSourceId id : m.ids) c.mixer.set_source_folder(id, m.folder);
    }
    // Reached only when no place was left to keep it: every change goes now.
    void operator()(MC::ScheduleAutomation& m) const noexcept {
        for (MC::TimedAutomationChange& timed : m.changes) apply_automation_change(c, timed.change, 0);
    }
};

} // namespace

// Overwrites the change's own `sample_offset` with `offset`, then runs the overload a direct
// command would use. Each alternative therefore needs a `sample_offset` member and a matching
// `Interpreter` overload, or this does not compile.
void apply_automation_change(RealtimeCommandContext& context, MasterCommand::AutomationChange& change,
                             std::uint32_t offset) noexcept {
    // A reserve of 0 has no effect here, since only an epoch advance reads it.
    const Interpreter interpreter{context, 0};
    std::visit(
        [&](auto& alternative) {
            alternative.sample_offset = offset;
            interpreter(alternative);
        },
        change);
}

// The command stays with the caller, and may afterwards hold moved-from payloads or objects handed
// back, such as a released panic counter.
void apply_master_command(RealtimeCommandContext& context, MasterCommand& command, std::size_t reserve) noexcept {
    std::visit(Interpreter{context, reserve}, command.value);
}

// Retires at most one block per node and call, the parked one first. While a parked block exists
// the pending one waits for a later call, which keeps the parking place empty for the case where a
// refused pending block is displaced.
void drain_plugin_pending_blocks(RealtimeCommandContext& context, std::size_t reserve) noexcept {
    for (const AudioSourceId id : context.instrument_nodes) {
        plugin_host::PluginInstrumentNode* node = downcast_plugin_node_mut(context.mixer, id);
        if (node == nullptr) continue;
        if (MidiBlockBox parked = node->take_reclaim_block()) {
            if (MidiBlockBox back = try_retire_block(context.reclaim, std::move(parked), reserve)) {
                node->restore_pending_reclaim_backlog(std::move(back));
            }
            continue;
        }
        MidiBlockBox pending = node->take_pending_midi_block();
        if (!pending) continue;
        if (MidiBlockBox back = try_retire_block(context.reclaim, std::move(pending), reserve)) {
            // A newer block may have arrived meanwhile; the older one is parked.
            if (MidiBlockBox displaced = node->restore_pending_midi_block(std::move(back))) {
                // The parking place is free at this point: a node with a parked block has already
                // left the loop body through `continue`.
                node->restore_pending_reclaim_backlog(std::move(displaced));
            }
        }
    }
}

// Collects the blocks the nodes have finished with, at most one per node and call. It passes a
// reserve of 0 and so may use the backlog's last place, and it takes mixer and list directly, so
// it needs no command context.
void drain_plugin_consumed_blocks(mixer::Mixer& mixer, std::span<const core::AudioSourceId> nodes,
                                  AudioSourceReclaimBacklog& reclaim) noexcept {
    for (const AudioSourceId id : nodes) {
        plugin_host::PluginInstrumentNode* node = downcast_plugin_node_mut(mixer, id);
        if (node == nullptr) continue;
        MidiBlockBox consumed = node->take_consumed_block();
        if (!consumed) continue;
        if (MidiBlockBox back = try_retire_block(reclaim, std::move(consumed), 0)) {
            // The backlog is full: the node keeps the block and offers it again on the next call.
            node->restore_consumed_block(std::move(back));
        }
    }
}

} // namespace daw::engine
