/*
 * Reads what an edit controller tells about its parameters: a store of current values, a list of
 * descriptions, a lookup from id to store index, and a table of the parameter assigned to each
 * MIDI controller. Store positions follow the controller's own indices.
 */
#include "daw/plugin_vst3/vst3_parameters.hpp"

#include "daw/plugin_vst3/vst_ref.hpp"

#include "utf8_text.hpp"

#include <algorithm>

namespace daw::plugin_vst3 {

namespace {

constexpr std::size_t kString128Units = 128;

float clamped_unit(double value) { return static_cast<float>(std::clamp(value, 0.0, 1.0)); }

} // namespace

Vst3ParameterSet build_param_store(abi::IEditController* controller) {
    Vst3ParameterSet set;
    if (controller == nullptr) {
        set.store = std::make_shared<plugin_api::PluginParamStore>(0);
        return set;
    }
    // A negative count is raised to 0 before the conversion; -1 would otherwise become a huge
    // unsigned size.
    const auto count = static_cast<std::size_t>(std::max(controller->getParameterCount(), 0));
    set.store = std::make_shared<plugin_api::PluginParamStore>(count);
    set.index_by_id.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        abi::ParameterInfo info{};
        // A skipped index keeps its slot in the store but gets no id and no description. The
        // params list can thus be shorter than the store, and its positions are not store indices.
        if (controller->getParameterInfo(static_cast<abi::int32>(i), info) != abi::kResultOk) continue;
        set.store->set(i, clamped_unit(controller->getParamNormalized(info.id)));
        // When an id is reported twice, the later index replaces the earlier one.
        set.index_by_id.insert_or_assign(info.id, i);
        set.params.push_back(plugin_api::PluginParamMeta{
            .id = info.id,
            .name = utf16_to_utf8_lossy(info.title, kString128Units),
            .unit = utf16_to_utf8_lossy(info.units, kString128Units),
            .default_normalized = clamped_unit(info.defaultNormalizedValue),
            .step_count = static_cast<std::uint32_t>(std::max(info.stepCount, 0)),
            .can_automate = (info.flags & abi::kCanAutomate) != 0,
        });
    }
    return set;
}

MidiCcParamMap build_midi_cc_param_map(abi::IEditController* controller) {
    MidiCcParamMap map;
    map.fill(abi::kNoParamId);
    auto mapping = query_interface<abi::IMidiMapping>(controller);
    if (!mapping) return map;
    for (std::size_t channel = 0; channel < kMidiCcChannels; ++channel) {
        for (std::size_t number = 0; number < kMidiCcControllers; ++number) {
            abi::ParamID id = abi::kNoParamId;
            // Only event bus 0 is asked. Entries lie channel by channel, so controller 7 on
            // channel index 1 is at kMidiCcControllers + 7.
            if (mapping->getMidiControllerAssignment(0, static_cast<abi::int16>(channel),
                                                     static_cast<abi::CtrlNumber>(number), id) == abi::kResultOk &&
                id != abi::kNoParamId) {
                map[channel * kMidiCcControllers + number] = id;
            }
        }
    }
    return map;
}

} // namespace daw::plugin_vst3
