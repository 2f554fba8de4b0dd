#pragma once
// How one block's engine MIDI reaches a VST3 plug-in: note events go into the
// input event list with the instance's note ids; control changes, pitch bend
// and channel pressure become parameter changes through the plug-in's MIDI
// controller mapping (and update the parameter store, marked for the edit
// controller); program changes and
// unmapped controllers are only counted. Runs on the processing thread; never
// allocates; fails with the process error code of the first capacity it runs
// out of.

#include "daw/audio_api/timed_midi_event.hpp"
#include "daw/plugin_api/plugin_error.hpp"
#include "daw/plugin_api/plugin_param_store.hpp"
#include "daw/plugin_vst3/abi/parameter_changes.hpp"
#include "daw/plugin_vst3/host_event_list.hpp"
#include "daw/plugin_vst3/host_parameter_changes.hpp"
#include "daw/plugin_vst3/input_event_conversion.hpp"
#include "daw/plugin_vst3/note_ids.hpp"
#include "daw/plugin_vst3/pending_controller_changes.hpp"
#include "daw/plugin_vst3/vst3_parameters.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>

namespace daw::plugin_vst3 {

// The entry of `MidiCcParamMap` for a channel (taken modulo 16) and a
// controller number (0..127, kMidiCcChannelPressure or kMidiCcPitchBend).
[[nodiscard]] constexpr std::size_t midi_cc_map_index(std::uint8_t channel, std::size_t controller) noexcept {
    return (channel % kMidiCcChannels) * kMidiCcControllers + controller;
}

// What routing needs of the instance. `param_index` maps a parameter id to its
// index in the store, or none.
template <class ParamIndexLookup>
struct MidiInputTargets {
    HostEventList& events;
    NoteIds& note_ids;
    HostParameterChanges& changes;
    const MidiCcParamMap& cc_map;
    const ParamIndexLookup& param_index;
    plugin_api::PluginParamStore& store;
    PendingControllerChanges& controller_changes;
    std::uint64_t& unmapped; // raised with saturation
};

template <class ParamIndexLookup>
[[nodiscard]] std::expected<void, plugin_api::PluginProcessError>
route_midi_input(std::span<const audio_api::TimedMidiEvent> midi, std::uint32_t frames,
                 const MidiInputTargets<ParamIndexLookup>& to) noexcept;

// ---------------------------------------------------------------------------

template <class ParamIndexLookup>
std::expected<void, plugin_api::PluginProcessError>
route_midi_input(std::span<const audio_api::TimedMidiEvent> midi, std::uint32_t frames,
                 const MidiInputTargets<ParamIndexLookup>& to) noexcept {
    using audio_api::MidiEventKind;
    using plugin_api::PluginProcessError;
    const auto count_unmapped = [&] {
        if (to.unmapped != std::numeric_limits<std::uint64_t>::max()) ++to.unmapped;
    };
    for (const audio_api::TimedMidiEvent& event : midi) {
        switch (event.kind) {
        case MidiEventKind::NoteOn:
        case MidiEventKind::NoteOff:
        case MidiEventKind::PolyPressure: {
            abi::Event* slot = to.events.append_slot();
            if (slot == nullptr) {
                to.events.count_dropped();
                return std::unexpected(PluginProcessError{PluginProcessError::kInputEventsFull});
            }
            (void)write_vst3_note_event(event, to.note_ids.take(event), *slot);
            break;
        }
        case MidiEventKind::ControlChange:
        case MidiEventKind::PitchBend:
        case MidiEventKind::ChannelPressure: {
            std::size_t controller = 0;
            double value = 0.0;
            if (event.kind == MidiEventKind::ControlChange) {
                controller = event.data1 % 128u;
                value = std::min<unsigned>(event.data2, 127) / 127.0;
            } else if (event.kind == MidiEventKind::ChannelPressure) {
                controller = kMidiCcChannelPressure;
                value = std::min<unsigned>(event.data1, 127) / 127.0;
            } else {
                controller = kMidiCcPitchBend;
                value = std::min<unsigned>(event.pitch_bend_value(), 16383) / 16383.0;
            }
            const abi::ParamID id = to.cc_map[midi_cc_map_index(event.channel, controller)];
            if (id == abi::kNoParamId) {
                count_unmapped();
                break;
            }
            const auto offset = static_cast<abi::int32>(frames == 0 ? 0 : std::min(event.frame_offset, frames - 1));
            if (!to.changes.try_add(id, offset, value)) {
                return std::unexpected(PluginProcessError{PluginProcessError::kMappedControllerChangesFull});
            }
            if (const std::optional<std::size_t> index = to.param_index(id)) {
                to.store.set(*index, static_cast<float>(value));
                to.controller_changes.mark(*index);
            }
            break;
        }
        case MidiEventKind::ProgramChange:
        default: count_unmapped(); break;
        }
    }
    return {};
}

} // namespace daw::plugin_vst3
