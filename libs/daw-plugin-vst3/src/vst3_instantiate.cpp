/*
 * Builds a plug-in instance from a bundle path and a hex class id. When a main-thread executor is
 * set, the whole build runs there and the result is wrapped in an object tied to that executor;
 * otherwise it runs on the calling thread. The build takes the module from a cache, creates the
 * component, its processor and its controller, links the two halves, and then sets up parameter
 * storage and the change queues that share its indices. Failures start as audio errors, and their
 * text decides which plug-in error kind the caller sees.
 */
#include "daw/plugin_vst3/vst3_host.hpp"

#include "tresult_text.hpp"

#include "daw/plugin_vst3/bus_capabilities.hpp"
#include "daw/plugin_vst3/class_description.hpp"
#include "daw/plugin_vst3/host_byte_stream.hpp"
#include "daw/plugin_vst3/main_thread_owned_instance.hpp"

#include <optional>
#include <string>
#include <vector>
#include <string_view>
#include <system_error>

namespace daw::plugin_vst3 {

namespace {

using audio_api::AudioError;

std::optional<std::uint8_t> hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

// Two digits make one byte, the first being the high half: "4F" gives 4 << 4 | 15 = 79. Bytes keep
// the order of the text. A form with dashes or braces is refused, by its length or by the digit
// test.
std::optional<abi::Uid> parse_class_id(std::string_view text) {
    if (text.size() != 32) return std::nullopt;
    abi::Uid uid;
    for (std::size_t i = 0; i < 16; ++i) {
        const auto high = hex_digit(text[2 * i]);
        const auto low = hex_digit(text[2 * i + 1]);
        if (!high || !low) return std::nullopt;
        uid.bytes[i] = static_cast<std::uint8_t>(*high << 4 | *low);
    }
    return uid;
}

// The separate controller named by the component, initialised; none when any
// step fails.
VstRef<abi::IEditController> create_separate_controller(abi::IPluginFactory& factory, abi::IComponent& component,
                                                        HostApplication& host) {
    abi::TUID controller_class{};
    // A component that names no controller class ends here, and the instance is then built without
    // a controller.
    if (component.getControllerClassId(controller_class) != abi::kResultOk) return {};
    void* created = nullptr;
    if (factory.createInstance(controller_class, abi::IEditController::iid.data(), &created) != abi::kResultOk ||
        created == nullptr) {
        return {};
    }
    // createInstance returns a reference already counted for the caller, so it is adopted and not
    // counted again. The early return below then gives it up when initialize fails.
    auto controller = VstRef<abi::IEditController>::adopt(static_cast<abi::IEditController*>(created));
    if (controller->initialize(&host) != abi::kResultOk) return {};
    return controller;
}

} // namespace

// Chooses the kind by searching the message, so the wording used in instantiate_impl is part of
// the contract: rewording an error there can change its kind here. A text that matches nothing,
// such as a failed IComponent::initialize, stays InstantiateFailed.
plugin_api::PluginError Vst3Host::map_instantiate_error(const AudioError& error) {
    using plugin_api::PluginErrorKind;
    // The plug-in error is shown as an engine error in its turn: an I/O error's
    // own prefix would then stand twice.
    std::string message =
        error.kind() == audio_api::AudioErrorKind::IoError ? std::string(error.detail()) : error.display();
    PluginErrorKind kind = PluginErrorKind::InstantiateFailed;
    if (message.find("bundle not found") != std::string::npos) {
        kind = PluginErrorKind::NotFound;
    } else if (message.find("class_id is not") != std::string::npos) {
        // This test has to come before the plain "class_id" one, because "VST3 class_id is not a
        // 32-char hex string" contains both. A failed createInstance, whose text says "for
        // class_id", falls through to ClassIdMismatch.
        kind = PluginErrorKind::InvalidIdentifier;
    } else if (message.find("factory failed") != std::string::npos) {
        kind = PluginErrorKind::FactoryFailed;
    } else if (message.find("class_id") != std::string::npos) {
        kind = PluginErrorKind::ClassIdMismatch;
    }
    return {kind, std::move(message)};
}

// The executor is read once, so the choice of path, the dispatch and the returned wrapper all use
// the same one.
std::expected<std::unique_ptr<plugin_api::PluginInstance>, plugin_api::PluginError> Vst3Host::instantiate(
    const plugin_api::PluginIdentifier& identifier) {
    using Result = std::expected<std::unique_ptr<plugin_api::PluginInstance>, plugin_api::PluginError>;
    auto executor = executor_slot_->get();
    if (!executor) {
        auto built = instantiate_mapped(identifier);
        if (!built) return std::unexpected(std::move(built.error()));
        return Result(std::move(*built));
    }
    // The job owns copies of the host and the identifier. Should it still run after the wait has
    // timed out, it does not refer to arguments of a call that has returned.
    auto job = [host = *this, identifier] { return host.instantiate_mapped(identifier); };
    auto ruled = run_vst3_controller_main_thread_sync_with_timeout(executor, "controller lifecycle", std::move(job),
                                                                   main_thread_wait_);
    // Two layers can fail: the outer result says whether the job was run and answered in time, the
    // inner one whether the build itself succeeded. Only the outer failure is worded here; the
    // inner one was mapped inside the job.
    if (!ruled) {
        return std::unexpected(plugin_api::PluginError{plugin_api::PluginErrorKind::InstantiateFailed,
                                                       "VST3 main-thread instantiate dispatch failed: " +
                                                           ruled.error().display()});
    }
    if (!*ruled) return std::unexpected(std::move(ruled->error()));
    // The first dereference opens the dispatch result, the second the build result. The wrapper
    // gets the same executor and time limit as the build.
    return Result(std::make_unique<MainThreadOwnedVst3PluginInstance>(executor, std::move(**ruled), main_thread_wait_));
}

// Const because the job calls it on its captured host copy, which is const inside a lambda that is
// not mutable.
std::expected<std::unique_ptr<Vst3PluginInstance>, plugin_api::PluginError> Vst3Host::instantiate_mapped(
    const plugin_api::PluginIdentifier& identifier) const {
    auto built = instantiate_impl(identifier);
    if (!built) return std::unexpected(map_instantiate_error(built.error()));
    return std::move(*built);
}

// Checks the path and the class id before loading anything, so a malformed identifier runs no
// plug-in code. The instance is filled in steps, and the locals are moved into it only once
// nothing below needs them.
std::expected<std::unique_ptr<Vst3PluginInstance>, AudioError> Vst3Host::instantiate_impl(
    const plugin_api::PluginIdentifier& identifier) const {
    const std::filesystem::path bundle_path(identifier.path);
    std::error_code unreadable;
    // Only the error code matters here. Any failure to look the path up, not just a missing
    // bundle, is reported with the text that maps to NotFound.
    [[maybe_unused]] const auto metadata = std::filesystem::status(bundle_path, unreadable);
    if (unreadable) return std::unexpected(AudioError::io_error("VST3 bundle not found: " + identifier.path));
    const auto class_id = parse_class_id(identifier.class_id);
    if (!class_id) {
        return std::unexpected(
            AudioError::io_error("VST3 class_id is not a 32-char hex string: " + identifier.class_id));
    }

    auto module = load_cached_vst3_module(*module_cache_, bundle_path);
    if (!module) {
        // The "factory failed" prefix makes map_instantiate_error choose FactoryFailed. The bare
        // detail is used so that the I/O prefix does not end up in the middle of the text.
        if (module.error().kind() == audio_api::AudioErrorKind::IoError) {
            return std::unexpected(AudioError::io_error("VST3 factory failed: " + std::string(module.error().detail())));
        }
        return std::unexpected(std::move(module.error()));
    }
    // Held until the function returns, so it covers the plug-in calls below. Locals go in reverse
    // order, so on an early return the component is dropped before the lock, and the lock before
    // the module reference.
    const auto operations = (*module)->lock_operations();
    abi::IPluginFactory& factory = (*module)->factory();

    auto host_application = make_vst_object<HostApplication>();
    void* created = nullptr;
    const abi::tresult created_result = factory.createInstance(class_id->data(), abi::IComponent::iid.data(), &created);
    // A success code with a null pointer counts as a failure too.
    if (created_result != abi::kResultOk || created == nullptr) {
        return std::unexpected(AudioError::io_error(
            with_result("VST3 createInstance failed for class_id " + identifier.class_id, created_result)));
    }
    auto component = VstRef<abi::IComponent>::adopt(static_cast<abi::IComponent*>(created));
    if (const abi::tresult result = component->initialize(host_application.get()); result != abi::kResultOk) {
        return std::unexpected(AudioError::io_error(with_result("VST3 IComponent::initialize failed", result)));
    }
    auto processor = query_interface<abi::IAudioProcessor>(component.get());
    if (!processor) {
        // Initialised components are terminated before release, as their
        // lifecycle requires.
        component->terminate();
        return std::unexpected(
            AudioError::io_error("VST3 plugin does not implement IAudioProcessor (= ABI mismatch?)"));
    }

    std::unique_ptr<Vst3PluginInstance> instance(new Vst3PluginInstance());
    // A plug-in may implement the controller on the component object itself. Then there is nothing
    // to create, connect or synchronise, and separate_controller_ is not set here.
    instance->controller_ = query_interface<abi::IEditController>(component.get());
    if (!instance->controller_) {
        instance->controller_ = create_separate_controller(factory, *component, *host_application);
        if (instance->controller_) {
            instance->separate_controller_ = true;
            auto component_point = query_interface<abi::IConnectionPoint>(component.get());
            auto controller_point = query_interface<abi::IConnectionPoint>(instance->controller_.get());
            if (component_point && controller_point) {
                const auto executor = executor_slot_->get();
                // Neither half is given the other directly. The component connects to the proxy
                // around the controller, and the controller to the proxy around the component.
                instance->controller_proxy_ = make_vst_object<HostConnectionProxy>(controller_point, executor);
                instance->component_proxy_ = make_vst_object<HostConnectionProxy>(component_point, executor);
                // The two results are kept apart because one side may accept the connection while
                // the other refuses it.
                instance->component_connected_ =
                    component_point->connect(instance->controller_proxy_.get()) == abi::kResultOk;
                instance->controller_connected_ =
                    controller_point->connect(instance->component_proxy_.get()) == abi::kResultOk;
            }
            auto stream = make_vst_object<HostByteStream>();
            component->getState(stream.get());
            // Writing the state leaves the stream position at its end. Without going back to the
            // start, the controller would find nothing to read.
            stream->seek(0, abi::kIBSeekSet, nullptr);
            instance->controller_->setComponentState(stream.get());
        }
    }

    // Without a controller this gives an empty store, so the id list and the structures sized from
    // it below are empty as well.
    auto parameters = build_param_store(instance->controller_.get());
    // Pending changes are kept by store index, as the component handler and
    // parameter setting mark them; an index without a record has no id.
    std::vector<abi::ParamID> ids(parameters.store->size(), abi::kNoParamId);
    // Inverts the lookup. With a store of 3 and the map {7 to 0, 9 to 2}, the list becomes 7,
    // kNoParamId, 9. Where two indices reported the same id, only the later one has it.
    for (const auto& [id, index] : parameters.index_by_id) ids[index] = id;
    instance->pending_param_changes_ = std::make_shared<PendingParamChanges>(ids);
    instance->input_param_changes_ = make_vst_object<HostParameterChanges>(ids.size());
    instance->output_param_changes_ = make_vst_object<HostOutputParameterChanges>(ids.size());
    instance->pending_controller_changes_ = std::make_shared<PendingControllerChanges>(
        ids, parameters.store, instance->controller_, executor_slot_->get(), instance->latency_report_);
    instance->midi_cc_param_map_ = build_midi_cc_param_map(instance->controller_.get());
    instance->gesture_queue_ = std::make_shared<plugin_api::ParamGestureQueue>();
    // The handler shares the store, the pending changes and the gesture queue with the instance,
    // so edits it records there are visible to the instance.
    instance->component_handler_ = make_vst_object<HostComponentHandler>(HostComponentHandler::Targets{
        parameters.store, parameters.index_by_id, instance->pending_param_changes_, instance->gesture_queue_,
        instance->controller_edit_counter_, instance->controller_, instance->restart_request_});
    // Installed only after its targets exist, because a controller may call the handler as soon as
    // it has it.
    if (instance->controller_) instance->controller_->setComponentHandler(instance->component_handler_.get());

    auto info = build_plugin_info(factory, *class_id, bundle_path);
    // Missing class information does not fail the build: the descriptor then carries just the
    // identifier the caller asked for.
    if (!info) {
        info.emplace();
        info->identifier = identifier;
    }
    // The ARA value is read from the factory's information before the next line overwrites the
    // whole capabilities record; the rest is asked of the live component.
    const auto capabilities = query_component_bus_capabilities(*component, info->capabilities.ara);
    info->capabilities = capabilities;
    instance->event_output_bus_count_.store(capabilities.event_output_buses, std::memory_order_relaxed);

    instance->descriptor_.info = std::move(*info);
    instance->name_for_crash_report({});
    // The store and the index map were copied into the objects made above. Moving them out any
    // earlier would have handed those objects empty values.
    instance->descriptor_.params = std::move(parameters.params);
    instance->param_store_ = std::move(parameters.store);
    instance->param_index_by_id_ = std::move(parameters.index_by_id);
    instance->main_thread_executor_ = executor_slot_->get();
    instance->restart_request_->executor = instance->main_thread_executor_;
    // A plain pointer, which stays valid when the unique_ptr is returned, since moving it does not
    // move the instance.
    instance->restart_request_->instance = instance.get();
    instance->restart_request_->latency = instance->latency_report_;
    instance->input_events_ = make_vst_object<HostEventList>();
    instance->output_events_ = make_vst_object<HostOutputEventList>();
    instance->main_thread_wait_ = main_thread_wait_;
    // A copy of the module reference, so the instance holds on to the library whose code its
    // plug-in objects run.
    instance->module_ = *module;
    instance->component_ = std::move(component);
    instance->processor_ = std::move(processor);
    instance->host_application_ = std::move(host_application);
    return instance;
}

} // namespace daw::plugin_vst3
