#pragma once
// The host's IComponentHandler: how an edit controller reports edits made in
// its own editor. An edit writes the parameter store, marks the change pending
// for the processor and raises the controller edit counter, which lets state
// capture and the pending-change flush notice an edit that crossed them. The
// plug-in calls it on any thread while the audio thread reads the same store
// and pending changes: performEdit and restartComponent take no lock and
// allocate nothing. Gesture marks go to the bounded gesture queue.

#include "daw/plugin_vst3/abi/edit_controller.hpp"
#include "daw/plugin_vst3/pending_param_changes.hpp"
#include "daw/plugin_vst3/vst3_parameters.hpp"
#include "daw/plugin_vst3/vst_object.hpp"

#include "daw/plugin_api/param_gesture_queue.hpp"
#include "daw/plugin_api/plugin_param_store.hpp"

#include <atomic>
#include <cstdint>
#include <memory>

namespace daw::plugin_vst3 {

class HostComponentHandler final : public VstObject<HostComponentHandler, abi::IComponentHandler> {
public:
    struct Targets {
        std::shared_ptr<plugin_api::PluginParamStore> store;
        ParamIndexById index_by_id; // the handler's own copy
        std::shared_ptr<PendingParamChanges> pending;
        std::shared_ptr<plugin_api::ParamGestureQueue> gestures;
        std::shared_ptr<std::atomic<std::uint64_t>> edit_counter;
        VstRef<abi::IEditController> controller; // refreshed from on restart; may be empty
    };

    explicit HostComponentHandler(Targets targets) : targets_(std::move(targets)) {}

    abi::tresult beginEdit(abi::ParamID id) override;
    abi::tresult performEdit(abi::ParamID id, abi::ParamValue valueNormalized) override;
    abi::tresult endEdit(abi::ParamID id) override;
    abi::tresult restartComponent(abi::int32 flags) override;

private:
    void count_edit() noexcept { targets_.edit_counter->fetch_add(1, std::memory_order_acq_rel); }

    Targets targets_;
};

} // namespace daw::plugin_vst3
