#include "daw/plugin_vst3/pending_controller_changes.hpp"

#include "daw/plugin_vst3/latency_change_in_flight.hpp"

#include <utility>

namespace daw::plugin_vst3 {

PendingControllerChanges::PendingControllerChanges(std::span<const abi::ParamID> ids,
                                                   std::shared_ptr<plugin_api::PluginParamStore> store,
                                                   VstRef<abi::IEditController> controller,
                                                   std::shared_ptr<Vst3MainThreadExecutor> executor,
                                                   std::shared_ptr<plugin_api::LatencyReport> latency)
    : count_(ids.size()),
      dirty_(std::make_unique<std::atomic<std::uint8_t>[]>(ids.size())),
      ids_(ids.begin(), ids.end()),
      store_(std::move(store)),
      executor_(std::move(executor)),
      latency_(std::move(latency)),
      controller_(std::move(controller)) {}

void PendingControllerChanges::mark(std::size_t index) noexcept {
    if (index >= count_) return;
    // The value is in the store already: the flag's release publishes it to
    // the job that sees the flag.
    dirty_[index].store(1, std::memory_order_release);
    any_dirty_.store(true, std::memory_order_release);
}

void PendingControllerChanges::post_changes() {
    if (!any_dirty_.load(std::memory_order_acquire)) return;
    if (job_queued_.exchange(true, std::memory_order_acq_rel)) return;
    if (!executor_) {
        send_to_controller();
        return;
    }
    auto job = [self = shared_from_this(), counted = LatencyChangeInFlight(latency_)] { self->send_to_controller(); };
    // A refused job leaves the flags raised for the next post.
    if (!executor_->dispatch(std::move(job))) job_queued_.store(false, std::memory_order_release);
}

void PendingControllerChanges::send_to_controller() {
    // Cleared before the scan: a mark landing during it is sent now or by the next job.
    any_dirty_.store(false, std::memory_order_release);
    job_queued_.store(false, std::memory_order_release);
    const std::lock_guard lock(controller_mutex_);
    for (std::size_t i = 0; i < count_; ++i) {
        if (dirty_[i].load(std::memory_order_relaxed) == 0) continue;
        if (dirty_[i].exchange(0, std::memory_order_acq_rel) == 0 || ids_[i] == abi::kNoParamId) continue;
        if (controller_) controller_->setParamNormalized(ids_[i], store_->get_or_zero(i));
    }
}

void PendingControllerChanges::detach_controller() {
    VstRef<abi::IEditController> detached;
    const std::lock_guard lock(controller_mutex_);
    detached = std::move(controller_);
}

} // namespace daw::plugin_vst3
