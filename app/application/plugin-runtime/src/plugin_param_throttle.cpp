/*
 * Polls the parameter entries of live plug-ins at a steady pace and turns what changed into
 * events. Each pass works on a snapshot of the registry and reports an entry's gestures before its
 * values. A worker thread repeats the pass until its handle is told to stop, and sleeps on that
 * handle so that a stop cuts the pause short.
 */
#include "korvanel/plugin_runtime/plugin_param_throttle.hpp"

#include "daw/core/fatal_invariant.hpp"
#include "daw/core/thread_name.hpp"

#include <string>
#include <system_error>
#include <utility>

namespace korvanel::plugin_runtime {
namespace {

using engine_event::EngineEvent;
using engine_event::PluginEvent;

void emit(engine_event::EngineEventSink& sink, PluginEvent event) { sink.emit(EngineEvent::Plugin{std::move(event)}); }

void report_gestures(const PluginParamEntry& entry, engine_event::EngineEventSink& sink) {
    if (!entry.gestures) return;
    for (const auto& mark : entry.gestures->drain()) {
        engine_event::PluginParamGesturePayload payload{entry.instance_id, mark.param_id};
        if (mark.gesture == daw::plugin_api::ParamGesture::Begin) {
            emit(sink, PluginEvent::ParamGestureStarted{std::move(payload)});
        } else {
            emit(sink, PluginEvent::ParamGestureEnded{std::move(payload)});
        }
    }
}

void report_values(PluginParamEntry& entry, engine_event::EngineEventSink& sink) {
    const std::uint32_t epoch = entry.store->epoch();
    // The exchange comes first, so the epoch is remembered even for an entry without parameters.
    // As the epoch is read before the values, one that moves while they are being read differs
    // next time and causes another report.
    if (entry.last_epoch.exchange(epoch, std::memory_order_relaxed) == epoch || entry.params.empty()) return;
    engine_event::PluginParamChangedPayload payload{.instance_id = entry.instance_id, .params = {}};
    payload.params.reserve(entry.params.size());
    for (std::size_t i = 0; i < entry.params.size(); ++i) {
        // Values are fetched by position, so `params` must keep the order of the store's slots.
        // Once the epoch has moved, the whole list is sent and not just the changed values.
        payload.params.push_back({entry.params[i].id, entry.store->get_or_zero(i)});
    }
    emit(sink, PluginEvent::ParamChanged{std::move(payload)});
}

} // namespace

void poll_param_changes_once(const PluginParamRegistry& registry, engine_event::EngineEventSink& sink) {
    for (const auto& entry : registry.entries()) {
        report_gestures(*entry, sink);
        report_values(*entry, sink);
        if (entry->controller_sync) entry->controller_sync->post_changes();
    }
}

void PluginParamThrottleHandle::request_stop() {
    {
        // The flag is set under the sleeper's mutex; otherwise a stop could fall between its check
        // and its wait, the wake-up would be lost and the sleep would last the full period.
        const std::lock_guard lock(mutex_);
        stop_.store(true, std::memory_order_release);
    }
    wake_.notify_all();
}

bool PluginParamThrottleHandle::sleep_unless_stopped(std::chrono::nanoseconds period) {
    std::unique_lock lock(mutex_);
    // True means stopped, false that the period ran out; a stop made before the call returns at
    // once.
    return wake_.wait_for(lock, period, [this] { return stop_requested(); });
}

PluginParamWorker::~PluginParamWorker() {
    // Without a running thread there is nothing to end, and the handle is not touched.
    if (!thread_.joinable()) return;
    // Has to precede the join, which waits for the pass in progress to finish and the loop to see
    // the flag.
    handle_->request_stop();
    thread_.join();
}

PluginParamWorker spawn_plugin_param_throttle(std::shared_ptr<const PluginParamRegistry> registry,
                                              std::shared_ptr<PluginParamThrottleHandle> handle,
                                              std::shared_ptr<engine_event::EngineEventSink> sink,
                                              std::chrono::nanoseconds period) {
    // The handle is copied and not moved, because the worker object returned below needs it to
    // stop the thread.
    auto body = [registry = std::move(registry), handle, sink = std::move(sink), period] {
        daw::core::set_current_thread_role(kPluginParamThrottleRole);
        // A failing pass ends the thread, as a join would swallow it.
        try {
            while (!handle->stop_requested()) {
                poll_param_changes_once(*registry, *sink);
                if (handle->sleep_unless_stopped(period)) break;
            }
        } catch (...) {
        }
    };
    try {
        return PluginParamWorker(handle, std::thread(std::move(body)));
    } catch (const std::system_error& error) {
        std::string message = "spawn korvanel-plugin-param-throttle thread: ";
        message += error.what();
        daw::core::fatal_invariant(message);
    }
}

} // namespace korvanel::plugin_runtime
