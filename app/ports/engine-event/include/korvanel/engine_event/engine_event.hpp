#pragma once
// Everything the running back end reports to the user interface, as one value
// handed to `EngineEventSink::emit`: fourteen kinds, each an alternative that
// holds its payload record and names its event (the plug-in events name
// theirs by plug-in event). `name` gives the event name, `write_json` the
// payload: its record's object, null for a device change, an array for capture
// progress. Plain value, any thread.

#include "korvanel/engine_event/autosave_payloads.hpp"
#include "korvanel/engine_event/plugin_event.hpp"
#include "korvanel/engine_event/recording_payloads.hpp"
#include "korvanel/engine_event/session_payloads.hpp"
#include "korvanel/engine_event/transport_payloads.hpp"
#include "korvanel/project/recorded_midi_input.hpp"

#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace korvanel::engine_event {

struct EngineEvent {
    struct TransportSnapshot {
        static constexpr std::string_view name = "transport:snapshot-changed";
        engine_event::TransportSnapshot payload;
        bool operator==(const TransportSnapshot&) const = default;
    };
    struct RecordedNote {
        static constexpr std::string_view name = "recording:note";
        project::RecordedNote payload;
        bool operator==(const RecordedNote&) const = default;
    };
    struct RecordedCc {
        static constexpr std::string_view name = "recording:cc";
        project::RecordedCc payload;
        bool operator==(const RecordedCc&) const = default;
    };
    // The audio devices of the system changed; carries nothing.
    struct DevicesChanged {
        static constexpr std::string_view name = "audio:devices-changed";
        bool operator==(const DevicesChanged&) const = default;
    };
    struct MidiInputActivity {
        static constexpr std::string_view name = "midi:input-activity";
        engine_event::MidiInputActivity payload;
        bool operator==(const MidiInputActivity&) const = default;
    };
    struct MappedCommand {
        static constexpr std::string_view name = "midi:mapped-command";
        MappedCommandTrigger payload;
        bool operator==(const MappedCommand&) const = default;
    };
    struct LearnCaptured {
        static constexpr std::string_view name = "midi:learn-captured";
        LearnCapture payload;
        bool operator==(const LearnCaptured&) const = default;
    };
    struct MacroIntents {
        static constexpr std::string_view name = "midi:macro-intent";
        MacroIntentBatch payload;
        bool operator==(const MacroIntents&) const = default;
    };
    struct MonitorEvents {
        static constexpr std::string_view name = "midi:monitor-event";
        MonitorBatch payload;
        bool operator==(const MonitorEvents&) const = default;
    };
    struct InitialProgramsSent {
        static constexpr std::string_view name = "transport:initial-programs-sent";
        engine_event::InitialProgramsSent payload;
        bool operator==(const InitialProgramsSent&) const = default;
    };
    struct CaptureProgress {
        static constexpr std::string_view name = "recording:capture-progress";
        std::vector<CaptureProgressChunk> payload;
        bool operator==(const CaptureProgress&) const = default;
    };
    struct RecordedAudioClip {
        static constexpr std::string_view name = "recording:audio-clip";
        RecordedClipCommit payload;
        bool operator==(const RecordedAudioClip&) const = default;
    };
    // An autosave generation that could not be written.
    struct AutosaveFailed {
        static constexpr std::string_view name = "autosave:write-failed";
        AutosaveWriteFailure payload;
        bool operator==(const AutosaveFailed&) const = default;
    };
    // Scanning, parameters, crashes and editor windows of plug-ins.
    struct Plugin {
        PluginEvent event;
        bool operator==(const Plugin&) const = default;
    };

    using Variant = std::variant<TransportSnapshot, RecordedNote, RecordedCc, DevicesChanged, MidiInputActivity,
                                 MappedCommand, LearnCaptured, MacroIntents, MonitorEvents, InitialProgramsSent,
                                 CaptureProgress, RecordedAudioClip, AutosaveFailed, Plugin>;
    static constexpr std::size_t kKindCount = 14;
    static_assert(std::variant_size_v<Variant> == kKindCount);

    Variant value;

    template <typename Alternative>
        requires std::is_constructible_v<Variant, Alternative&&>
    EngineEvent(Alternative&& alternative) // NOLINT: every alternative is an engine event
        : value(std::forward<Alternative>(alternative)) {}

    [[nodiscard]] std::string_view name() const noexcept;

    // Defined in engine_event.cpp: copying, moving, destroying and comparing visit every
    // alternative, and each unit that passes an event would compile them again.
    EngineEvent(const EngineEvent&);
    EngineEvent(EngineEvent&&) noexcept;
    EngineEvent& operator=(const EngineEvent&);
    EngineEvent& operator=(EngineEvent&&) noexcept;
    ~EngineEvent();

    bool operator==(const EngineEvent&) const;
};

// The event's payload as one JSON value.
void write_json(json::JsonWriter& writer, const EngineEvent& event);

} // namespace korvanel::engine_event
