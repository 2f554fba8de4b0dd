#pragma once
// The host's IComponentHandler: an edit from the plug-in's editor writes the
// store, marks the change pending and raises the edit counter (so captures and
// flushes see edits that crossed them). Any thread, concurrently with the
// audio thread: performEdit and restartComponent neither lock nor allocate,
// except that a latency or bus change posts the instance's restart to the main
// thread; gesture marks go to the bounded gesture queue. Results are VST3 codes.

#include "daw/plugin_vst3/abi/edit_controller.hpp"
#include "daw/plugin_vst3/pending_param_changes.hpp"
#include "daw/plugin_vst3/vst3_parameters.hpp"
#include "daw/plugin_vst3/vst3_restart_request.hpp"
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
        std::shared_ptr<Vst3RestartRequest> restart; // may be empty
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
