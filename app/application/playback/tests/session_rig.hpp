#pragma once
// What the playback tests drive a session with: an engine that records every
// master command it is sent (or refuses them once a set room is used up), a small project install (the transport, the
// sequencer, the instruments and the automation rebuilt from the compiled
// snapshot) and readers for the commands the MIDI sink received.

#include "korvanel/playback_compiler/compiled_runtime_snapshot.hpp"
#include "korvanel/playback/audio_engine_slot.hpp"
#include "korvanel/playback/playback_engine.hpp"
#include "korvanel/playback/playback_session_state.hpp"

#include "korvanel/project/project.hpp"

#include "daw/engine/master_command.hpp"
#include "daw/scheduler/testing/recording_midi_command_sink.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace korvanel::playback::testing {

using daw::engine::MasterCommand;
using daw::scheduler::MidiCommand;

class RecordingEngine final : public RunningAudioEngine {
public:
    explicit RecordingEngine(std::uint32_t buffer_frames = 512, std::uint32_t sample_rate = 48000)
        : config_{sample_rate, buffer_frames, 2} {}

    std::expected<void, daw::audio_api::AudioError> send(MasterCommand command) override {
        if (room) {
            if (*room == 0) return std::unexpected(daw::audio_api::AudioError::command_queue_full());
            --*room;
        }
        commands.push_back(std::move(command));
        return {};
    }
    [[nodiscard]] daw::audio_device::DeviceConfig device_config() const override { return config_; }
    [[nodiscard]] std::shared_ptr<const daw::engine::SharedAudioClock> clock_block() const override { return clock; }
    [[nodiscard]] std::vector<daw::plugin_host::GraveyardItem> take_graveyard_items() override {
        return std::exchange(graveyard, {});
    }

    template <typename Alternative>
    [[nodiscard]] std::vector<const Alternative*> sent() const {
        std::vector<const Alternative*> found;
        for (const MasterCommand& command : commands) {
            if (const auto* alternative = std::get_if<Alternative>(&command.value)) found.push_back(alternative);
        }
        return found;
    }

    std::vector<MasterCommand> commands;
    // When set, the ring takes that many more commands, then refuses.
    std::optional<std::size_t> room;
    std::shared_ptr<daw::engine::SharedAudioClock> clock = std::make_shared<daw::engine::SharedAudioClock>();
    std::vector<daw::plugin_host::GraveyardItem> graveyard;

private:
    daw::audio_device::DeviceConfig config_;
};

// An engine slot whose engine a test puts in and takes out; counts its locks.
class FakeEngineSlot final : public AudioEngineSlot {
public:
    std::unique_ptr<RecordingEngine> engine;
    int locks = 0;

protected:
    bool lock_and_run(EngineAct act) override {
        ++locks;
        if (!engine) return false;
        act(*engine);
        return true;
    }
};

// The commands of one kind, in the order sent.
template <typename Alternative>
[[nodiscard]] std::vector<Alternative> midi_sent(const std::vector<MidiCommand>& commands) {
    std::vector<Alternative> found;
    for (const MidiCommand& command : commands) {
        if (const auto* alternative = std::get_if<Alternative>(&command.value)) found.push_back(*alternative);
    }
    return found;
}

// The transport sync messages and clock resets, the MIDI clock followers' view.
[[nodiscard]] inline std::vector<MidiCommand> sync_messages(const std::vector<MidiCommand>& commands) {
    std::vector<MidiCommand> found;
    std::ranges::copy_if(commands, std::back_inserter(found), [](const MidiCommand& command) {
        return std::holds_alternative<MidiCommand::SyncTransport>(command.value) ||
               std::holds_alternative<MidiCommand::SongPosition>(command.value) ||
               std::holds_alternative<MidiCommand::ResetClock>(command.value);
    });
    return found;
}

inline MidiCommand sync(MidiCommand::TransportMessage message) {
    return MidiCommand{MidiCommand::SyncTransport{message}};
}

template <typename Alternative>
[[nodiscard]] std::size_t intents_of(const PlaybackSessionState& session) {
    return static_cast<std::size_t>(std::ranges::count_if(session.runtime.audio_intents, [](const auto& intent) {
        return std::holds_alternative<Alternative>(intent);
    }));
}

// Installs `project` the way the worker does: the transport's tempo map and
// end, then every scheduler rebuilt at the current position.
inline void install(PlaybackSessionState& session, project::Project project, double end_beats) {
    project.model.normalize_tempo_maps();
    CompiledRuntimeSnapshot snapshot = PlaybackCompiler::compile_runtime_snapshot(project, session.sample_rate());
    daw::transport::Transport& transport = session.transport.transport();
    transport.set_tempo_map(snapshot.tempo_map);
    transport.end_beats = end_beats;
    const double beat = transport.position_beats;
    session.runtime.sequencer.rebuild_from_events(snapshot.sequencer_events, beat);
    session.runtime.automation_scheduler.rebuild_from_snapshot(
        daw::scheduler::AutomationScheduleSnapshot::compile(snapshot.automation_events, *session.delay_compensation),
        transport.position_samples(session.sample_rate()));
    session.runtime.instrument_runtime.rebuild_from_snapshot(std::move(snapshot), beat);
    session.project = std::make_shared<const project::Project>(std::move(project));
}

// Empties what the worker would have taken out after an operation.
inline void take_pending(PlaybackSessionState& session, daw::scheduler::testing::RecordingMidiCommandSink& sink) {
    session.runtime.audio_intents.clear();
    session.runtime.intents = {};
    sink.commands.clear();
}

} // namespace korvanel::playback::testing
