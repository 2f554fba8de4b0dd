/*
 * Reports MIDI input activity as events, notes at once and other channel voice messages as
 * rate-limited pulses. push gathers the ports and channels of the latter in pending_, and
 * flush_if_due sends them when the interval allows. The worker cycle has to keep calling
 * flush_if_due, or the last pulses of a burst would wait for another message.
 */
#include "korvanel/engine_worker/midi_input_activity_emitter.hpp"

#include <vector>

namespace korvanel::engine_worker {

namespace {

using daw::midi::ChannelVoice;
using engine_event::MidiInputActivityItem;
using engine_event::MidiInputActivityKind;

void emit_items(engine_event::EngineEventSink& events, std::vector<MidiInputActivityItem> items) {
    events.emit(engine_event::EngineEvent::MidiInputActivity{{std::move(items)}});
}

} // namespace

MidiInputActivityEmitter::MidiInputActivityEmitter(NowFunction now) : now_(std::move(now)) {}

void MidiInputActivityEmitter::push(engine_event::EngineEventSink& events, std::string_view port,
                                    const daw::midi::MidiMessage& message) {
    const auto* voice = message.voice();
    if (voice == nullptr) return;
    const ChannelVoice& v = voice->voice;
    // A note-on with value 0 counts as a note-off, as MIDI defines it.
    const bool note_on = v.kind == ChannelVoice::Kind::note_on && v.value != 0;
    const bool note_off =
        v.kind == ChannelVoice::Kind::note_off || (v.kind == ChannelVoice::Kind::note_on && v.value == 0);
    if (note_on || note_off) {
        emit_items(events, {MidiInputActivityItem{std::string(port), voice->channel,
                                                  note_on ? MidiInputActivityKind::NoteOn
                                                          : MidiInputActivityKind::NoteOff,
                                                  v.data1}});
        return;
    }
    // Port and channel are all that is kept, so a Pulse carries no data byte.
    pending_.emplace(std::string(port), voice->channel);
    flush_if_due(events, now_());
}

void MidiInputActivityEmitter::flush_if_due(engine_event::EngineEventSink& events, SteadyInstant now) {
    if (pending_.empty()) return;
    // With no earlier flush the first pulse passes at once; after that, entries wait in pending_
    // until kFlushInterval has gone by.
    if (last_flush_ && now - *last_flush_ < kFlushInterval) return;
    last_flush_ = now;
    std::vector<MidiInputActivityItem> items;
    items.reserve(pending_.size());
    for (const auto& [port, channel] : pending_) {
        items.push_back({port, channel, MidiInputActivityKind::Pulse, std::nullopt});
    }
    pending_.clear();
    emit_items(events, std::move(items));
}

} // namespace korvanel::engine_worker
