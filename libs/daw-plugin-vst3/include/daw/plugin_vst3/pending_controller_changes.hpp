#pragma once
// Which parameters the edit controller has not yet been told of: a flag per
// parameter index, raised for every value the host hands the processor
// (automation, MIDI-mapped controllers) and every value the processor reports
// back. Edits that came from the controller itself are never raised, so they
// are not echoed. Any thread marks without locking or allocating (the audio
// thread included); `post_changes` (a control thread) hands one job to the main
// thread at a time, which calls `setParamNormalized` with the store's newest
// value of each raised parameter. Without a main-thread executor the job runs
// on the caller. The instance's teardown detaches the controller first.

#include "daw/plugin_api/controller_param_sync.hpp"
#include "daw/plugin_api/latency_report.hpp"
#include "daw/plugin_api/plugin_param_store.hpp"
#include "daw/plugin_vst3/abi/edit_controller.hpp"
#include "daw/plugin_vst3/main_thread_executor.hpp"
#include "daw/plugin_vst3/vst_ref.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace daw::plugin_vst3 {

class PendingControllerChanges final : public plugin_api::ControllerParamSync,
                                       public std::enable_shared_from_this<PendingControllerChanges> {
public:
    // One flag per id, in parameter index order; an entry whose id is
    // kNoParamId is never sent. A null controller makes every post a no-op.
    // A posted job counts in `latency` (when given) until it has run: what
    // the controller is told may make it ask for a restart.
    PendingControllerChanges(std::span<const abi::ParamID> ids, std::shared_ptr<plugin_api::PluginParamStore> store,
                             VstRef<abi::IEditController> controller,
                             std::shared_ptr<Vst3MainThreadExecutor> executor,
                             std::shared_ptr<plugin_api::LatencyReport> latency = nullptr);
    PendingControllerChanges(const PendingControllerChanges&) = delete;
    PendingControllerChanges& operator=(const PendingControllerChanges&) = delete;

    // --- Any thread. ---
    // An index out of range is ignored.
    void mark(std::size_t index) noexcept;

    // --- A control thread. ---
    void post_changes() override;

    // --- The instance's teardown, on the thread that runs controller calls. ---
    // Later jobs find no controller and do nothing.
    void detach_controller();

private:
    void send_to_controller();

    const std::size_t count_;
    const std::unique_ptr<std::atomic<std::uint8_t>[]> dirty_;
    const std::vector<abi::ParamID> ids_;
    const std::shared_ptr<plugin_api::PluginParamStore> store_;
    const std::shared_ptr<Vst3MainThreadExecutor> executor_;
    const std::shared_ptr<plugin_api::LatencyReport> latency_;
    std::atomic<bool> any_dirty_{false};
    std::atomic<bool> job_queued_{false};
    // Held by the job while it calls the controller and by the detach; both
    // run on the main thread when there is one, so it never waits there.
    std::mutex controller_mutex_;
    VstRef<abi::IEditController> controller_;
};

} // namespace daw::plugin_vst3
