/*
 * Saves and restores plug-in state on the main thread. Methods pack the references and bytes they
 * need into a job, on_controller_thread runs it with a limited wait, and the helpers exchange the
 * bytes with the plug-in through a HostByteStream. A full load goes to the component first, then
 * to the controller, and ends by refreshing the parameter store from the controller.
 * get_state_bundle also depends on the fence left by flush_pending_state_changes and fails if the
 * controller edit count has moved since.
 */
#include "daw/plugin_vst3/vst3_instance.hpp"

#include "daw/plugin_vst3/host_byte_stream.hpp"
#include "daw/plugin_vst3/main_thread_call.hpp"

#include <algorithm>
#include <string>

namespace daw::plugin_vst3 {

namespace {

using plugin_api::PluginError;
using plugin_api::PluginErrorKind;
using plugin_api::StateBytes;

// Appends the raw result in decimal, so a message ends like "getState failed (tresult=1)".
PluginError state_error(std::string text, abi::tresult result) {
    text += " (tresult=";
    text += std::to_string(result);
    text += ')';
    return {PluginErrorKind::StateFailed, std::move(text)};
}

// Only kResultOk counts as success: a component that answers kNotImplemented is an error here,
// unlike a controller in the next function.
std::expected<StateBytes, PluginError> read_vst3_component_state(abi::IComponent& component) {
    auto stream = make_vst_object<HostByteStream>();
    if (const abi::tresult result = component.getState(stream.get()); result != abi::kResultOk) {
        return std::unexpected(state_error("VST3 IComponent::getState failed", result));
    }
    return stream->contents();
}

// An empty optional means there is no controller state to save, either because there is no
// controller or because it does not implement getState. It is not an error.
std::expected<std::optional<StateBytes>, PluginError> read_vst3_controller_state(abi::IEditController* controller) {
    if (controller == nullptr) return std::nullopt;
    auto stream = make_vst_object<HostByteStream>();
    const abi::tresult result = controller->getState(stream.get());
    if (result == abi::kNotImplemented) return std::nullopt;
    if (result != abi::kResultOk) return std::unexpected(state_error("VST3 IEditController::getState failed", result));
    return stream->contents();
}

std::expected<void, PluginError> set_component_state(abi::IComponent& component, std::span<const std::uint8_t> bytes) {
    auto stream = make_vst_object<HostByteStream>(bytes);
    if (const abi::tresult result = component.setState(stream.get()); result != abi::kResultOk) {
        return std::unexpected(state_error("VST3 IComponent::setState failed", result));
    }
    return {};
}

// Gives the controller the component's bytes so that it can match the processor. kResultFalse and
// kNotImplemented pass, as a controller may have no use for them.
std::expected<void, PluginError> set_controller_component_state(abi::IEditController& controller,
                                                                std::span<const std::uint8_t> bytes) {
    auto stream = make_vst_object<HostByteStream>(bytes);
    const abi::tresult result = controller.setComponentState(stream.get());
    if (result != abi::kResultOk && result != abi::kResultFalse && result != abi::kNotImplemented) {
        return std::unexpected(state_error("VST3 IEditController::setComponentState failed", result));
    }
    return {};
}

// The bytes are the controller's own this time, and kResultFalse is an error; kNotImplemented
// still passes.
std::expected<void, PluginError> set_controller_own_state(abi::IEditController& controller,
                                                          std::span<const std::uint8_t> bytes) {
    auto stream = make_vst_object<HostByteStream>(bytes);
    const abi::tresult result = controller.setState(stream.get());
    if (result != abi::kResultOk && result != abi::kNotImplemented) {
        return std::unexpected(state_error("VST3 IEditController::setState failed", result));
    }
    return {};
}

// A state result produced on the main thread, or the rule's own error.
template <class T>
std::expected<T, PluginError> flatten(std::expected<std::expected<T, PluginError>, PluginError> ruled) {
    if (!ruled) return std::unexpected(std::move(ruled.error()));
    // The inner result may itself hold the job's error, which reaches the caller unchanged.
    return std::move(*ruled);
}

// Parameter values after a controller state load; nothing is marked pending,
// the processor received the state itself.
void refresh_parameters(abi::IEditController& controller, const ParamIndexById& ids,
                        plugin_api::PluginParamStore& store) {
    for (const auto& [id, index] : ids) {
        store.set(index, static_cast<float>(std::clamp(controller.getParamNormalized(id), 0.0, 1.0)));
    }
}

// Succeeds only if the count equals the fence. With a fence of 7 and a count of 8, the error shows
// both numbers, and check names which of the four tests in get_state_bundle noticed the edit.
std::expected<void, PluginError> crossed_edit(std::string_view check, std::uint64_t fence, std::uint64_t observed) {
    if (observed == fence) return {};
    std::string text = "VST3 state capture crossed a controller edit at ";
    text += check;
    text += " (flush fence=";
    text += std::to_string(fence);
    text += ", observed=";
    text += std::to_string(observed);
    text += ')';
    return std::unexpected(PluginError{PluginErrorKind::StateFailed, std::move(text)});
}

} // namespace

// Main-thread jobs hold their own references to what they touch: a job whose
// caller stopped waiting may still run later, after the instance moved on.
template <class Job>
auto Vst3PluginInstance::on_controller_thread(Job job) {
    // main_thread_wait_ bounds the caller's wait. The outer expected carries a failure to get the
    // job run in time, the inner one the job's own result.
    return flatten(run_vst3_controller_main_thread_sync_with_timeout(main_thread_executor_, "controller lifecycle",
                                                                     std::move(job), main_thread_wait_));
}

// IComponent::getState and setState belong to the main thread as much as the
// controller's calls do.
std::expected<StateBytes, PluginError> Vst3PluginInstance::get_state() {
    return on_controller_thread([component = component_] { return read_vst3_component_state(*component); });
}

// The same bytes go to the component and then the controller. The first error ends the load, and a
// step already done is not undone. Without a controller the parameter store keeps its old values.
// The job owns a copy of the bytes, since the caller's span may be gone when a late job runs.
std::expected<void, PluginError> Vst3PluginInstance::set_state(std::span<const std::uint8_t> state) {
    return on_controller_thread([component = component_, controller = controller_, ids = param_index_by_id_,
                                 store = param_store_,
                                 bytes = StateBytes(state.begin(), state.end())]() -> std::expected<void, PluginError> {
        if (auto loaded = set_component_state(*component, bytes); !loaded) return loaded;
        if (!controller) return {};
        if (auto loaded = set_controller_component_state(*controller, bytes); !loaded) return loaded;
        refresh_parameters(*controller, ids, *store);
        return {};
    });
}

std::expected<std::optional<StateBytes>, PluginError> Vst3PluginInstance::get_controller_state() {
    if (!controller_) return std::nullopt;
    return on_controller_thread([controller = controller_] { return read_vst3_controller_state(controller.get()); });
}

// Without a controller the bytes are ignored and the call succeeds. The component is not called
// here; only the controller and the parameter store change.
std::expected<void, PluginError> Vst3PluginInstance::set_controller_state(std::span<const std::uint8_t> state) {
    if (!controller_) return {};
    return on_controller_thread([controller = controller_, ids = param_index_by_id_, store = param_store_,
                                 bytes = StateBytes(state.begin(), state.end())]() -> std::expected<void, PluginError> {
        if (auto loaded = set_controller_own_state(*controller, bytes); !loaded) return loaded;
        refresh_parameters(*controller, ids, *store);
        return {};
    });
}

// Returns component and controller state as a pair that no counted controller edit has crossed.
// The fence is not used up, so several captures can follow one flush while the count stands still.
std::expected<plugin_api::PluginStateBundle, PluginError> Vst3PluginInstance::get_state_bundle() {
    // A flush clears the fence before its work and sets it again only on success, so a failed
    // flush also ends here.
    if (!flush_fence_) {
        return std::unexpected(
            PluginError{PluginErrorKind::StateFailed, "VST3 state capture has no completed parameter flush fence"});
    }
    const std::uint64_t fence = *flush_fence_;
    // The job captures this by copy, which copies the pointer itself, so the counter can still be
    // read if the job runs late.
    const auto& counter = controller_edit_counter_;
    // An edit already made is caught here without a trip to the main thread.
    if (auto checked = crossed_edit("caller pre-dispatch check", fence, counter->load()); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    auto captured = on_controller_thread(
        [component = component_, controller = controller_, counter,
         fence]() -> std::expected<plugin_api::PluginStateBundle, PluginError> {
            // The job may have waited in the queue, so an edit can have come in since the caller's
            // check.
            if (auto checked = crossed_edit("main-thread task pre-check", fence, counter->load()); !checked) {
                return std::unexpected(std::move(checked.error()));
            }
            auto component_state = read_vst3_component_state(*component);
            if (!component_state) return std::unexpected(std::move(component_state.error()));
            auto controller_state = read_vst3_controller_state(controller.get());
            if (!controller_state) return std::unexpected(std::move(controller_state.error()));
            // An edit between the two reads could pair an older component state with a newer
            // controller state; such a pair is discarded.
            if (auto checked = crossed_edit("main-thread task post-check", fence, counter->load()); !checked) {
                return std::unexpected(std::move(checked.error()));
            }
            return plugin_api::PluginStateBundle{std::move(*component_state), std::move(*controller_state)};
        });
    if (!captured) return captured;
    // Covers the time between the job's last check and the caller's wake-up.
    if (auto checked = crossed_edit("caller post-dispatch check", fence, counter->load()); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    return captured;
}

// The controller first gets the component's bytes and then its own, so its own state has the last
// word; the parameters are read after both.
std::expected<void, PluginError> Vst3PluginInstance::set_state_bundle(const plugin_api::PluginStateBundle& bundle) {
    return on_controller_thread([component = component_, controller = controller_, ids = param_index_by_id_,
                                 store = param_store_, bundle]() -> std::expected<void, PluginError> {
        if (auto loaded = set_component_state(*component, bundle.component_state); !loaded) return loaded;
        if (!controller) return {};
        if (auto loaded = set_controller_component_state(*controller, bundle.component_state); !loaded) return loaded;
        // A bundle without controller state is valid: the controller then keeps what it took from
        // the component's bytes.
        if (bundle.controller_state) {
            if (auto loaded = set_controller_own_state(*controller, *bundle.controller_state); !loaded) return loaded;
        }
        refresh_parameters(*controller, ids, *store);
        return {};
    });
}

} // namespace daw::plugin_vst3
