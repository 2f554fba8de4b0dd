/*
 * Connects MIDI input ports and decides what an incoming message means for the project. The
 * runtime keeps three sets of wanted port names, for control, for tracks and from track routes,
 * and opens or drops connections until they match the union. An opened port posts its messages
 * through the callback given to the opener. The free functions then work on one message at a time:
 * one selects the tracks it concerns, one feeds the recorder and reports finished notes or
 * controls, and one converts it for an instrument.
 */
#include "korvanel/playback/midi_input_runtime.hpp"

#include "daw/midi_system/midi_input_handle.hpp"

#include <iostream>
#include <string>
#include <utility>
#include <variant>

namespace korvanel::playback {

namespace {

using daw::audio_api::MidiEventKind;
using daw::audio_api::TimedMidiEvent;
using daw::midi::ChannelVoice;
using VoiceKind = daw::midi::ChannelVoice::Kind;

// Owns the handle, so the handle lives exactly as long as the connection object.
class SystemMidiInputConnection final : public MidiInputConnection {
public:
    explicit SystemMidiInputConnection(daw::midi_system::MidiInputHandle handle) : handle_(std::move(handle)) {}

private:
    daw::midi_system::MidiInputHandle handle_;
};

// Keeps the low seven bits and wraps instead of limiting: 127 stays 127, but 128 becomes 0.
std::uint8_t data_byte(std::uint16_t value) noexcept { return static_cast<std::uint8_t>(value & 0x7F); }

// Anything that is not pitch bend or channel pressure is reported as a controller.
project::MessageType message_type(daw::midi::RecordedControlEvent::Kind kind) noexcept {
    switch (kind) {
    case daw::midi::RecordedControlEvent::Kind::pitch_bend: return project::MessageType::PitchBend;
    case daw::midi::RecordedControlEvent::Kind::channel_pressure: return project::MessageType::ChannelAftertouch;
    case daw::midi::RecordedControlEvent::Kind::control_change: break;
    }
    return project::MessageType::Cc;
}

} // namespace

MidiInputOpener system_midi_input_opener(MidiInputPost post) {
    return [post = std::move(post)](const std::string& port)
               -> std::expected<std::unique_ptr<MidiInputConnection>, std::string> {
        // The callback holds its own copies of the post function and the port name, because the
        // opener can be called for many ports and the callback runs after this call has returned.
        auto handle = daw::midi_system::open_midi_input_handle(
            port, [post, port](const daw::midi::MidiMessage& message) { post(port, message); });
        if (!handle) return std::unexpected(std::move(handle.error()));
        return std::make_unique<SystemMidiInputConnection>(std::move(*handle));
    };
}

ProjectMidiInputRuntime::ProjectMidiInputRuntime(MidiInputOpener open) : open_(std::move(open)) {}

void ProjectMidiInputRuntime::set_port_roles(const std::vector<std::string>& control_ports,
                                             const std::vector<std::string>& track_ports) {
    // Compared as sets, so a new order or a repeated name does not touch the connections.
    daw::midi::PortNameSet control(control_ports.begin(), control_ports.end());
    daw::midi::PortNameSet track(track_ports.begin(), track_ports.end());
    if (control == control_ports_ && track == track_ports_) return;
    control_ports_ = std::move(control);
    track_ports_ = std::move(track);
    sync_connections();
}

void ProjectMidiInputRuntime::sync_connections() {
    // A port wanted for several reasons appears once in the union, and it stays open until the
    // last reason is gone.
    daw::midi::PortNameSet wanted = track_ports_;
    wanted.insert(control_ports_.begin(), control_ports_.end());
    wanted.insert(track_input_ports_.begin(), track_input_ports_.end());
    std::erase_if(connections_, [&](const auto& entry) { return !wanted.contains(entry.first); });
    for (const std::string& port : wanted) {
        if (connections_.contains(port)) continue;
        auto connection = open_(port);
        // A failed port is logged and left out of the connections, so the next sync tries it
        // again. The other ports are still opened.
        if (!connection) {
            std::cerr << "[midi] open input failed: " << connection.error() << '\n';
            continue;
        }
        connections_.emplace(port, std::move(*connection));
    }
}

// Unchanged routes return at once and leave the recorder's state alone; any change clears it
// before the new routes are taken over.
void ProjectMidiInputRuntime::reconcile(std::vector<MidiInputRoute> routes, const project::Project* installed,
                                        daw::midi::Recorder& recorder) {
    if (routes == input_routes_) return;
    recorder.clear();
    // Without an installed project the previous track ports stay wanted, though the new routes are
    // still stored.
    if (installed != nullptr) {
        track_input_ports_.clear();
        for (const MidiInputRoute& route : routes) {
            // Unset, empty and "all" inputs name no single port, so they add none to open.
            if (route.midi_input && !route.midi_input->empty() && *route.midi_input != project::midi_input_all) {
                track_input_ports_.insert(*route.midi_input);
            }
        }
    }
    input_routes_ = std::move(routes);
    sync_connections();
}

// Returns nothing for a message without a voice part or one that no track takes. The decision
// points into the project's tracks, so it must not outlive them or a change to the track list.
std::optional<IncomingMidiDecision> decide_incoming_midi(const project::Project& project, std::string_view port,
                                                         const daw::midi::MidiMessage& message,
                                                         const daw::midi::PortNameSet& track_ports,
                                                         const std::optional<daw::midi::AutoInputState>& auto_input) {
    const daw::midi::MidiVoiceMessage* voice = message.voice();
    if (voice == nullptr) return std::nullopt;
    IncomingMidiDecision decision;
    decision.message = *voice;
    // Kept apart so that the armed ids list the MIDI tracks first and the instruments after them,
    // whatever the track order.
    std::vector<std::string> armed_instruments;
    const auto matches = [&](const auto& track) {
        return daw::midi::matches_input(track.id, track.midi_input, track.midi_input_channel, port, voice->channel,
                                        track_ports, auto_input);
    };
    for (const project::Track& track : project.model.tracks) {
        if (const auto* midi = std::get_if<project::MidiTrack>(&track)) {
            // Solo is read before the match, because a soloed track counts even when this message
            // is not meant for it.
            decision.solo_active = decision.solo_active || midi->solo;
            if (!matches(*midi)) continue;
            decision.midi_tracks.push_back(midi);
            if (midi->armed) decision.armed_track_ids.push_back(midi->id);
        } else if (const auto* instrument = std::get_if<project::InstrumentTrack>(&track)) {
            decision.solo_active = decision.solo_active || instrument->solo;
            if (!matches(*instrument)) continue;
            decision.instrument_tracks.push_back(instrument);
            if (instrument->armed) armed_instruments.push_back(instrument->id);
        }
    }
    if (decision.midi_tracks.empty() && decision.instrument_tracks.empty()) return std::nullopt;
    decision.armed_track_ids.insert(decision.armed_track_ids.end(), std::make_move_iterator(armed_instruments.begin()),
                                    std::make_move_iterator(armed_instruments.end()));
    return decision;
}

// A note yields no event when it starts; it is reported on its release, once its length is known.
// Controls are reported at once.
std::optional<engine_event::EngineEvent> build_recording_event(daw::midi::Recorder& recorder, std::string_view port,
                                                               const std::vector<std::string>& armed_track_ids,
                                                               const daw::midi::MidiVoiceMessage& message,
                                                               double beat) {
    const ChannelVoice& voice = message.voice;
    const std::uint8_t velocity = data_byte(voice.value);
    // Velocity zero falls through to the release branch, as MIDI uses such a note-on for a
    // note-off.
    if (voice.kind == VoiceKind::note_on && velocity > 0) {
        recorder.note_on(port, message.channel, voice.data1, velocity, armed_track_ids, beat);
        return std::nullopt;
    }
    if (voice.kind == VoiceKind::note_on || voice.kind == VoiceKind::note_off) {
        auto held = recorder.note_off(port, message.channel, voice.data1, beat);
        // A release without a held note, for instance after the recorder was cleared, reports
        // nothing.
        if (!held) return std::nullopt;
        // Track ids, velocity and start come from the held note, not from this message or the
        // tracks armed now.
        return engine_event::EngineEvent::RecordedNote{
            {std::move(held->track_ids), voice.data1, held->velocity, held->start_beat, held->length_beats}};
    }
    auto control = daw::midi::RecordedControlEvent::from_voice(armed_track_ids, voice, beat);
    if (!control) return std::nullopt;
    return engine_event::EngineEvent::RecordedCc{
        {std::move(control->track_ids), message_type(control->kind), control->controller, control->value, beat}};
}

// Every event goes out on channel 0, whatever channel the message came in on.
std::optional<TimedMidiEvent> live_instrument_event(const ChannelVoice& voice) noexcept {
    const std::uint8_t value = data_byte(voice.value);
    switch (voice.kind) {
    case VoiceKind::note_off: return TimedMidiEvent::note_off(0, voice.data1);
    case VoiceKind::note_on:
        return value == 0 ? TimedMidiEvent::note_off(0, voice.data1) : TimedMidiEvent::note_on(0, voice.data1, value);
    case VoiceKind::control_change: return TimedMidiEvent::control_change(0, voice.data1, value);
    // Program change and channel pressure carry their single data byte in data1, so the masked
    // value is not used.
    case VoiceKind::program_change: return TimedMidiEvent{MidiEventKind::ProgramChange, 0, voice.data1, 0, 0};
    case VoiceKind::channel_pressure: return TimedMidiEvent{MidiEventKind::ChannelPressure, 0, voice.data1, 0, 0};
    // Pitch bend takes the full value, because masking it to seven bits would lose its upper part.
    case VoiceKind::pitch_bend: return TimedMidiEvent::pitch_bend(0, voice.value);
    case VoiceKind::poly_pressure: break;
    }
    return std::nullopt;
}

} // namespace korvanel::playback
