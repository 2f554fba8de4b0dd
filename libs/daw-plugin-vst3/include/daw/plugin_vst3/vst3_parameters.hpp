#pragma once
// What an instance learns of its parameters from the edit controller at
// instantiation: the parameter records, the shared store of normalized values
// with the id-to-index map, and the MIDI controller mapping (16 channels of
// 130 controller numbers; 128 is channel pressure, 129 pitch bend). Control
// thread, once per instance; a missing controller or a failing call leaves
// the corresponding part empty, nothing fails.

#include "daw/plugin_vst3/abi/edit_controller.hpp"

#include "daw/plugin_api/plugin_info.hpp"
#include "daw/plugin_api/plugin_param_store.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace daw::plugin_vst3 {

using ParamIndexById = std::unordered_map<abi::ParamID, std::size_t>;

struct Vst3ParameterSet {
    // In index order; an index whose info call failed has no record.
    std::vector<plugin_api::PluginParamMeta> params;
    // One value per index the controller counts, clamped to 0..1.
    std::shared_ptr<plugin_api::PluginParamStore> store;
    // A repeated id keeps its later index.
    ParamIndexById index_by_id;
};

[[nodiscard]] Vst3ParameterSet build_param_store(abi::IEditController* controller);

inline constexpr std::size_t kMidiCcChannels = 16;
inline constexpr std::size_t kMidiCcControllers = 130;
inline constexpr std::uint16_t kMidiCcChannelPressure = 128;
inline constexpr std::uint16_t kMidiCcPitchBend = 129;
// Entry channel * 130 + controller; kNoParamId for unmapped.
using MidiCcParamMap = std::array<abi::ParamID, kMidiCcChannels * kMidiCcControllers>;

[[nodiscard]] MidiCcParamMap build_midi_cc_param_map(abi::IEditController* controller);

} // namespace daw::plugin_vst3
