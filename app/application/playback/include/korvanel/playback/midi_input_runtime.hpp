#pragma once
// Hardware MIDI input for the playback session: which input ports are open
// (those with the control or track role and those the tracks name), which
// tracks an incoming message feeds, and the recorded note or controller event
// it makes while recording. Engine worker thread only; input callbacks run on
// the MIDI system's threads and only post to the worker. A port that cannot be
// opened is reported on standard error and tried again at the next sync.

#include "korvanel/playback/project_install.hpp"

#include "korvanel/engine_event/engine_event.hpp"
#include "korvanel/project/project.hpp"

#include "daw/midi/input_matching.hpp"
#include "daw/midi/midi_message.hpp"
#include "daw/midi/recorder.hpp"

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::playback {

// An open input connection; destroying it closes the port.
class MidiInputConnection {
public:
    virtual ~MidiInputConnection() = default;
};

// Opens the named input port, its messages going to the engine worker; the
// error text on failure.
using MidiInputOpener =
    std::function<std::expected<std::unique_ptr<MidiInputConnection>, std::string>(const std::string& port)>;

// Where the system's connections post: the port name and each parsed message,
// on the connection's forwarder thread.
using MidiInputPost = std::function<void(const std::string& port, const daw::midi::MidiMessage& message)>;

// Opens ports of the system MIDI layer, posting their messages through `post`.
[[nodiscard]] MidiInputOpener system_midi_input_opener(MidiInputPost post);

class ProjectMidiInputRuntime {
public:
    explicit ProjectMidiInputRuntime(MidiInputOpener open);

    // Replaces the role sets and syncs, unless both are unchanged.
    void set_port_roles(const std::vector<std::string>& control_ports, const std::vector<std::string>& track_ports);
    // Closes the ports no longer wanted and opens the wanted ones not yet open.
    void sync_connections();
    // After a project install: when the routes changed, the recorder's held
    // notes are dropped, the ports the tracks name are collected again (when a
    // project is installed) and the connections synced.
    void reconcile(std::vector<MidiInputRoute> routes, const project::Project* installed,
                   daw::midi::Recorder& recorder);

    [[nodiscard]] const daw::midi::PortNameSet& track_ports() const noexcept { return track_ports_; }
    [[nodiscard]] const daw::midi::PortNameSet& control_ports() const noexcept { return control_ports_; }
    [[nodiscard]] bool is_open(std::string_view port) const { return connections_.contains(port); }
    [[nodiscard]] std::size_t open_count() const noexcept { return connections_.size(); }

private:
    MidiInputOpener open_;
    std::vector<MidiInputRoute> input_routes_;
    std::map<std::string, std::unique_ptr<MidiInputConnection>, std::less<>> connections_;
    daw::midi::PortNameSet track_input_ports_;
    daw::midi::PortNameSet control_ports_;
    daw::midi::PortNameSet track_ports_; // "__all__" listens to these
};

// Which tracks one channel message feeds, borrowed from the project.
struct IncomingMidiDecision {
    std::vector<const project::MidiTrack*> midi_tracks;             // document order
    std::vector<const project::InstrumentTrack*> instrument_tracks; // document order
    std::vector<std::string> armed_track_ids;                       // MIDI tracks first
    bool solo_active = false; // a MIDI or instrument track is soloed; audio tracks do not count
    daw::midi::MidiVoiceMessage message;
};

// None for system messages and when no track matches.
[[nodiscard]] std::optional<IncomingMidiDecision> decide_incoming_midi(
    const project::Project& project, std::string_view port, const daw::midi::MidiMessage& message,
    const daw::midi::PortNameSet& track_ports, const std::optional<daw::midi::AutoInputState>& auto_input);

// A note-on is held (no event yet); a note-off or a note-on of velocity 0
// ends the held note of that port, channel and key as "recording:note";
// controllers, channel pressure and pitch bend are "recording:cc"; program
// changes and polyphonic pressure record nothing.
[[nodiscard]] std::optional<engine_event::EngineEvent> build_recording_event(
    daw::midi::Recorder& recorder, std::string_view port, const std::vector<std::string>& armed_track_ids,
    const daw::midi::MidiVoiceMessage& message, double beat);

// The event an instrument plays for the message, on channel 0; none for
// polyphonic pressure.
[[nodiscard]] std::optional<daw::audio_api::TimedMidiEvent> live_instrument_event(
    const daw::midi::ChannelVoice& voice) noexcept;

} // namespace korvanel::playback
