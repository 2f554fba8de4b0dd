/*
 * Serves the audio-thread end of lending a plug-in instance out of its slot and taking it back.
 * Each service() call first retries an event that found the ring full, then deals with at most one
 * command from the shared rings. A detach waits one call, flushes the instance's pending state
 * changes and moves the instance out inside an event; a restore claims the instance from the
 * hand-off by token and puts it back in its slot. Refused instances travel to the worker inside
 * the Failed event, so that plug-in teardown runs there.
 */
#include "daw/plugin_host/plugin_control_audio_port.hpp"

#include <utility>

namespace daw::plugin_host {

using SlotKind = PluginControlTarget::SlotKind;

namespace {

// Builds the Failed answer with the command's token, revision and target, so the worker can match
// it to its transaction. An instance passed in changes owner with the event; without one the event
// carries null.
PluginControlEvent failed(const PluginControlCommand& command, PluginControlErrorCode code,
                          std::unique_ptr<PluginInstance> instance = nullptr) noexcept {
    return PluginControlEvent{PluginControlEvent::Kind::Failed, code, std::move(instance), command.token,
                              command.project_revision, command.target};
}

// Maps a refusal to the error code one value higher: a refusal of value 0 becomes code 1, value 1
// becomes code 2. The two enums must therefore keep the same order, with one extra error code in
// front.
PluginControlErrorCode refusal_code(ControlSlotRefusal refusal) noexcept {
    return static_cast<PluginControlErrorCode>(static_cast<std::uint8_t>(refusal) + 1);
}

} // namespace

PluginControlAudioPort::~PluginControlAudioPort() {
    // A parked event never reached the ring, so the ring's own cleanup would not see its instance.
    if (has_parked_) destroy_plugin_instance(std::move(parked_.instance));
}

std::optional<PluginControlCommand> PluginControlAudioPort::pop() noexcept { return rings_->commands.try_pop(); }

void PluginControlAudioPort::publish(PluginControlEvent event) noexcept {
    // A refused push must leave the event whole, since the next line still moves the instance out
    // of it.
    if (rings_->events.try_push(event)) return;
    parked_ = std::move(event);
    has_parked_ = true;
}

void PluginControlAudioPort::flush_pending() noexcept {
    // When the ring is still full the flag stays set, and the next service() call tries again.
    if (has_parked_ && rings_->events.try_push(parked_)) has_parked_ = false;
}

void PluginControlAudioPort::service(PluginControlSlots& slots, std::uint64_t midi_epoch) noexcept {
    flush_pending();
    // There is room for one parked event only. Taking no new command while it waits means
    // publish() cannot overwrite it and lose the instance inside.
    if (has_parked_) return;
    std::optional<PluginControlEvent> event;
    if (pending_detach_) {
        // Copied out before the reset, which would destroy the command being served. The held
        // detach goes ahead of the ring, so commands keep their order.
        const PluginControlCommand detach = *pending_detach_;
        pending_detach_.reset();
        event = serve_detach(detach, slots, midi_epoch);
    } else if (std::optional<PluginControlCommand> command = pop()) {
        if (command->kind == PluginControlCommand::Kind::Detach) {
            // Served next block: the instance processes one more block first.
            pending_detach_ = *command;
        } else {
            event = serve_restore(*command, slots, midi_epoch);
        }
    }
    // Nothing is published when no command came, when a detach was only put aside, or when a
    // restore found its instance withdrawn.
    if (event) publish(std::move(*event));
}

PluginControlEvent PluginControlAudioPort::serve_detach(const PluginControlCommand& detach, PluginControlSlots& slots,
                                                        std::uint64_t midi_epoch) noexcept {
    // The command's target was chosen against one project revision. If the project has moved on,
    // the same source id and index could name another slot, so the detach fails before any lookup.
    if (detach.project_revision != midi_epoch) return failed(detach, PluginControlErrorCode::RevisionChanged);
    const PluginControlTarget& target = detach.target;
    PluginInstrumentNode* node = nullptr;
    PluginEffectChainProcessor* chain = nullptr;
    PluginInstance* instance = nullptr;
    switch (target.kind) {
    case SlotKind::Instrument:
    case SlotKind::MidiProcessor:
        node = slots.instrument_node(target.source_id);
        if (node) instance = target.kind == SlotKind::Instrument ? node->instrument_mut() : node->midi_processor_mut(target.index);
        break;
    case SlotKind::Effect:
        chain = slots.effect_chain(target.source_id);
        if (chain) instance = chain->slot_instance_mut(target.index);
        break;
    }
    // Covers both a missing node or chain and a slot without an instance. Past this point the
    // pointer that belongs to the target's kind, node or chain, is known to be non-null.
    if (instance == nullptr) return failed(detach, PluginControlErrorCode::TargetNotFound);

    // Stays false both when the flush returns an error and when it throws, so either way the
    // detach fails with the instance still in its slot.
    bool flushed = false;
    try {
        flushed = instance->flush_pending_state_changes().has_value();
    } catch (...) {
        // Plug-in code threw; it must not leave the audio thread's call.
    }
    if (!flushed) return failed(detach, PluginControlErrorCode::ParameterFlushFailed);

    // Starts as a refusal so that a kind matching no case gives a failure, not an empty instance.
    std::expected<std::unique_ptr<PluginInstance>, ControlSlotRefusal> lent =
        std::unexpected(ControlSlotRefusal::NotFound);
    switch (target.kind) {
    case SlotKind::Instrument: lent = node->detach_instrument_for_control(detach.token); break;
    case SlotKind::MidiProcessor: lent = node->detach_midi_processor_for_control(target.index, detach.token); break;
    case SlotKind::Effect: lent = chain->detach_for_control(target.index, detach.token); break;
    }
    if (!lent) return failed(detach, refusal_code(lent.error()));
    // The error code is only a filler here; the worker reads it for Failed events alone.
    return PluginControlEvent{PluginControlEvent::Kind::Detached, PluginControlErrorCode::TargetNotFound,
                              std::move(*lent), detach.token, detach.project_revision, target};
}

// Closes the slot's side of a lend without giving an instance back. The token names the lend, and
// a node or chain that no longer exists is skipped.
void PluginControlAudioPort::end_lend(const PluginControlCommand& restore, PluginControlSlots& slots) noexcept {
    const PluginControlTarget& target = restore.target;
    switch (target.kind) {
    case SlotKind::Instrument:
        if (PluginInstrumentNode* node = slots.instrument_node(target.source_id)) node->end_instrument_lend(restore.token);
        break;
    case SlotKind::MidiProcessor:
        if (PluginInstrumentNode* node = slots.instrument_node(target.source_id)) {
            node->end_midi_processor_lend(restore.token);
        }
        break;
    case SlotKind::Effect:
        if (PluginEffectChainProcessor* chain = slots.effect_chain(target.source_id)) chain->end_lend(restore.token);
        break;
    }
}

std::optional<PluginControlEvent> PluginControlAudioPort::serve_restore(const PluginControlCommand& restore,
                                                                        PluginControlSlots& slots,
                                                                        std::uint64_t midi_epoch) noexcept {
    // Claiming swaps the shared pointer for null, so either this call or the worker's withdraw()
    // gets the instance, not both.
    std::unique_ptr<PluginInstance> instance = rings_->restore.claim(restore.token);
    // The worker withdrew it after waiting too long: the transaction is over.
    if (!instance) return std::nullopt;
    if (restore.project_revision != midi_epoch) {
        // The instance goes to the worker to be freed: no slot may play it on.
        end_lend(restore, slots);
        return failed(restore, PluginControlErrorCode::RevisionChanged, std::move(instance));
    }
    const PluginControlTarget& target = restore.target;
    // The instance is moved only in a branch that also sets found. If the lookup fails, it is
    // still held here and can go back with the TargetNotFound event.
    std::expected<void, ControlRestoreRefused> restored =
        std::unexpected(ControlRestoreRefused{ControlSlotRefusal::NotFound, nullptr});
    bool found = false;
    switch (target.kind) {
    case SlotKind::Instrument:
        if (PluginInstrumentNode* node = slots.instrument_node(target.source_id)) {
            found = true;
            restored = node->restore_instrument_from_control(restore.token, std::move(instance));
        }
        break;
    case SlotKind::MidiProcessor:
        if (PluginInstrumentNode* node = slots.instrument_node(target.source_id)) {
            found = true;
            restored = node->restore_midi_processor_from_control(target.index, restore.token, std::move(instance));
        }
        break;
    case SlotKind::Effect:
        if (PluginEffectChainProcessor* chain = slots.effect_chain(target.source_id)) {
            found = true;
            restored = chain->restore_from_control(target.index, restore.token, std::move(instance));
        }
        break;
    }
    if (!found) return failed(restore, PluginControlErrorCode::TargetNotFound, std::move(instance));
    // A refusing slot returns the instance inside the error; it is passed on so that the worker
    // destroys it.
    if (!restored) {
        ControlRestoreRefused& refused = restored.error();
        return failed(restore, refusal_code(refused.reason), std::move(refused.instance));
    }
    return PluginControlEvent{PluginControlEvent::Kind::Restored, PluginControlErrorCode::TargetNotFound, nullptr,
                              restore.token, restore.project_revision, target};
}

} // namespace daw::plugin_host
