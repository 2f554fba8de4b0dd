/*
 * Passes a plug-in's parameter edits and restart requests on to the host's targets. Gestures are
 * pushed under the parameter id; values go to the store and are marked pending under the
 * parameter's index.
 */
#include "daw/plugin_vst3/host_component_handler.hpp"

namespace daw::plugin_vst3 {

abi::tresult HostComponentHandler::beginEdit(abi::ParamID id) {
    return targets_.gestures->push(id, plugin_api::ParamGesture::Begin) ? abi::kResultOk : abi::kResultFalse;
}

abi::tresult HostComponentHandler::endEdit(abi::ParamID id) {
    return targets_.gestures->push(id, plugin_api::ParamGesture::End) ? abi::kResultOk : abi::kResultFalse;
}

abi::tresult HostComponentHandler::performEdit(abi::ParamID id, abi::ParamValue valueNormalized) {
    // An id without an index changes nothing, yet the edit is counted and answered with kResultOk.
    if (const auto found = targets_.index_by_id.find(id); found != targets_.index_by_id.end()) {
        // Value first, mark second: the other way round, a reader could act on the mark and take
        // the old value.
        targets_.store->set(found->second, static_cast<float>(valueNormalized));
        targets_.pending->mark(found->second, 0);
    }
    count_edit();
    return abi::kResultOk;
}

abi::tresult HostComponentHandler::restartComponent(abi::int32 flags) {
    if ((flags & abi::kParamValuesChanged) != 0) {
        if (targets_.controller) {
            for (const auto& [id, index] : targets_.index_by_id) {
                targets_.store->set(index, static_cast<float>(targets_.controller->getParamNormalized(id)));
                targets_.pending->mark(index, 0);
            }
        } else {
            // Without a controller there is nothing to read new values from, so the stored ones
            // are kept.
            targets_.pending->mark_all();
        }
    }
    // The interface has the host deactivate and reactivate the plug-in, then
    // ask its latency again or read its buses again.
    if ((flags & kVst3RestartFlags) != 0 && targets_.restart) {
        request_vst3_restart(targets_.restart, flags & kVst3RestartFlags);
    }
    count_edit();
    return abi::kResultOk;
}

} // namespace daw::plugin_vst3
