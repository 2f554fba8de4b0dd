/*
 * Takes a plug-in instance through activation, deactivation and teardown. activate and the
 * main-thread restart share start_processing, which sets up processing, plans and switches the
 * buses, makes the component active and builds the bus layout that process_audio uses. deactivate
 * stops an active plug-in, and destroy runs it first if needed before taking controller and
 * component apart in a fixed order. active_ and destroyed_ guard these steps: activate refuses an
 * active instance, while deactivate and destroy succeed without touching the plug-in when there is
 * nothing left to do.
 */
#include "daw/plugin_vst3/vst3_instance.hpp"

#include "tresult_text.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace daw::plugin_vst3 {

namespace {

using plugin_api::PluginError;
using plugin_api::PluginErrorKind;

// Covers the whole plan, not just the buses handed to process, so a bus the plan leaves out is
// switched off explicitly. The position in the plan is the VST3 bus index, so a plan must keep the
// plug-in's bus order.
void activate_buses(abi::IComponent& component, abi::BusDirection direction, std::span<const Vst3BusPlan> plans) {
    for (std::size_t i = 0; i < plans.size(); ++i) {
        component.activateBus(abi::kAudio, direction, static_cast<abi::int32>(i), plans[i].active ? 1 : 0);
    }
}

// Switches on each event bus of one direction and returns their number, taking a negative answer
// as 0. For outputs, process_audio later uses that number as the bus limit of the output event
// list.
abi::int32 activate_event_buses(abi::IComponent& component, abi::BusDirection direction) {
    const abi::int32 count = std::max(component.getBusCount(abi::kEvent, direction), 0);
    for (abi::int32 i = 0; i < count; ++i) component.activateBus(abi::kEvent, direction, i, 1);
    return count;
}

// Reads the channel counts the plug-in has settled on, so it must run after setBusArrangements.
// handed must not be negative or exceed plans.size(), as it sizes the reserve and each index reads
// a plan.
std::vector<std::int32_t> handed_bus_channels(abi::IComponent& component, abi::IAudioProcessor& processor,
                                              abi::BusDirection direction, std::span<const Vst3BusPlan> plans,
                                              std::int32_t handed) {
    std::vector<std::int32_t> channels;
    channels.reserve(static_cast<std::size_t>(handed));
    for (std::int32_t i = 0; i < handed; ++i) {
        channels.push_back(plugin_bus_channels(component, processor, direction, i, plans[static_cast<std::size_t>(i)]));
    }
    return channels;
}

// The calls destroy can make, in the order it queues them: the handler goes first, then both
// connections, and the controller ends before the component.
enum class TeardownStep {
    ClearHandler,
    DisconnectComponent,
    DisconnectController,
    TerminateController,
    TerminateComponent,
};

const char* step_name(TeardownStep step) {
    switch (step) {
    case TeardownStep::ClearHandler: return "IEditController::setComponentHandler(nullptr)";
    case TeardownStep::DisconnectComponent: return "component IConnectionPoint::disconnect(controller)";
    case TeardownStep::DisconnectController: return "controller IConnectionPoint::disconnect(component)";
    case TeardownStep::TerminateController: return "separate IEditController::terminate";
    case TeardownStep::TerminateComponent: return "IComponent::terminate";
    }
    // Each enumerator returns above; this line answers only for a value outside the enum.
    return "";
}

} // namespace

// destroy returns at once if the owner has already called it. An error found here is dropped, so
// an owner who wants it must call destroy itself.
Vst3PluginInstance::~Vst3PluginInstance() { static_cast<void>(destroy()); }

// Takes effect at the next start_processing, which hands the role to choose_input_bus; a layout
// already built stays as it is.
void Vst3PluginInstance::set_audio_input_role(plugin_api::AudioInputRole role) { audio_input_role_ = role; }

std::expected<void, PluginError> Vst3PluginInstance::activate_offline(std::uint32_t sample_rate,
                                                                     std::uint32_t max_frames) {
    // Has to precede activate, because start_processing copies the mode into the ProcessSetup.
    // process_audio and the parameter flush put the same member into their ProcessData.
    process_mode_ = abi::kOffline;
    return activate(sample_rate, max_frames);
}

std::expected<void, PluginError> Vst3PluginInstance::activate(std::uint32_t sample_rate, std::uint32_t max_frames) {
    // start_processing does not look at active_ itself, so this test keeps a running plug-in from
    // being set up a second time.
    if (active_) return std::unexpected(PluginError{PluginErrorKind::ActivateFailed, "plugin already activated"});
    auto latency = start_processing(sample_rate, max_frames);
    if (!latency) return std::unexpected(std::move(latency.error()));
    // The owner's own call: nothing reads the descriptor beside it.
    descriptor_.latency_samples = *latency;
    return {};
}

// Expects an inactive instance and no process call under way; a restart closes the process gate
// first. Setup and bus changes come before setActive(1), as VST3 wants them on an inactive
// component. active_ turns true only at the end, so an early error return leaves it false. The
// result is the latency in samples.
std::expected<std::uint32_t, PluginError> Vst3PluginInstance::start_processing(std::uint32_t sample_rate,
                                                                              std::uint32_t max_frames) {
    // Kept because a restart activates again with the same two values; process_audio also refuses
    // blocks longer than max_block_size_.
    sample_rate_ = sample_rate;
    max_block_size_ = max_frames;

    abi::ProcessSetup setup{process_mode_, abi::kSample32, static_cast<abi::int32>(max_frames),
                            static_cast<double>(sample_rate)};
    if (const abi::tresult result = processor_->setupProcessing(setup); result != abi::kResultOk) {
        return std::unexpected(
            PluginError{PluginErrorKind::ActivateFailed, with_result("VST3 setupProcessing failed", result)});
    }

    const auto input_buses = discover_audio_buses(*component_, abi::kInput);
    const auto output_buses = discover_audio_buses(*component_, abi::kOutput);
    // The second member, plugin_channels, stays empty until the arrangements have been offered and
    // the plug-in's real channel counts can be read.
    Vst3BusLayout::Direction inputs{
        plan_buses(input_buses, choose_input_bus(input_buses, audio_input_role_), Vst3BusRole::HostInput),
        {}};
    Vst3BusLayout::Direction outputs{plan_buses(output_buses, choose_output_bus(output_buses), Vst3BusRole::HostOutput),
                                     {}};

    const std::int32_t num_ins = handed_bus_count(inputs.plans);
    const std::int32_t num_outs = handed_bus_count(outputs.plans);
    // Only the leading plans are offered: with num_ins at 2, the arrangements of input buses 0 and
    // 1 go over. A direction with no handed bus passes a null pointer with a count of 0.
    std::vector<abi::SpeakerArrangement> in_arrangements, out_arrangements;
    for (std::int32_t i = 0; i < num_ins; ++i) in_arrangements.push_back(inputs.plans[static_cast<std::size_t>(i)].arrangement);
    for (std::int32_t i = 0; i < num_outs; ++i) out_arrangements.push_back(outputs.plans[static_cast<std::size_t>(i)].arrangement);
    // The plug-in may refuse; what it really has is read back below.
    processor_->setBusArrangements(num_ins > 0 ? in_arrangements.data() : nullptr, num_ins,
                                   num_outs > 0 ? out_arrangements.data() : nullptr, num_outs);
    inputs.plugin_channels = handed_bus_channels(*component_, *processor_, abi::kInput, inputs.plans, num_ins);
    outputs.plugin_channels = handed_bus_channels(*component_, *processor_, abi::kOutput, outputs.plans, num_outs);

    activate_buses(*component_, abi::kInput, inputs.plans);
    activate_buses(*component_, abi::kOutput, outputs.plans);
    activate_event_buses(*component_, abi::kInput);
    event_output_bus_count_.store(activate_event_buses(*component_, abi::kOutput), std::memory_order_relaxed);

    if (const abi::tresult result = component_->setActive(1); result != abi::kResultOk) {
        return std::unexpected(PluginError{PluginErrorKind::ActivateFailed,
                                           with_result("VST3 IComponent::setActive(true) failed", result)});
    }
    // The interface answers the latency only once processing is set up, and a
    // plug-in may compute it from the rate or set it while it activates.
    const std::uint32_t latency = processor_->getLatencySamples();
    // A restart asked for with kVst3LatencyCheck alone compares the plug-in's current latency with
    // this value and is skipped if they are equal.
    latency_report_->samples.store(latency, std::memory_order_release);
    // This activation answers what the plug-in asked a restart for.
    restart_request_->flags.store(0, std::memory_order_release);
    // Follows setActive(1), the order VST3 prescribes. The result is not looked at, so a plug-in
    // that answers kNotImplemented still activates.
    processor_->setProcessing(1);
    note_ids_.clear();
    bus_layout_ = Vst3BusLayout(std::move(inputs), std::move(outputs), max_frames);
    active_ = true;
    return latency;
}

// Writes what was lost during the active time to stderr, then stops processing before making the
// component inactive, the reverse of the order in start_processing.
std::expected<void, PluginError> Vst3PluginInstance::deactivate() {
    if (!active_) return {};
    const std::string& name = descriptor_.info.name;
    if (unmapped_midi_cc_events_ != 0) {
        const std::string line = "[vst3] " + name + ": dropped " + std::to_string(unmapped_midi_cc_events_) +
                                 " unmapped MIDI CC events (IMidiMapping)\n";
        std::fputs(line.c_str(), stderr);
        // Back to zero, so that the next deactivation does not report the same events again.
        unmapped_midi_cc_events_ = 0;
    }
    if (const std::uint64_t dropped = input_events_->take_dropped(); dropped != 0) {
        const std::string line = "[vst3] " + name + ": dropped " + std::to_string(dropped) +
                                 " MIDI events above fixed callback capacity (" +
                                 std::to_string(HostEventList::kCapacity) + ")\n";
        std::fputs(line.c_str(), stderr);
    }
    // A default OutputEventTelemetry means there is nothing to tell; if one field differs, all
    // five are printed.
    if (const auto t = output_events_->take_telemetry(); t != OutputEventTelemetry{}) {
        const std::string line = "[vst3] " + name + ": MIDI output telemetry rawOverflow=" +
                                 std::to_string(t.raw_overflow) + " rawReplacement=" +
                                 std::to_string(t.raw_replacement) + " unknown=" + std::to_string(t.unknown) +
                                 " invalid=" + std::to_string(t.invalid) +
                                 " neutralOverflow=" + std::to_string(t.neutral_overflow) + "\n";
        std::fputs(line.c_str(), stderr);
    }
    processor_->setProcessing(0);
    const abi::tresult result = component_->setActive(0);
    // Cleared before the result is examined: even if the plug-in refuses setActive(0), a restart
    // can go on to start_processing and destroy does not deactivate again.
    active_ = false;
    if (result != abi::kResultOk) {
        return std::unexpected(PluginError{PluginErrorKind::DeactivateFailed,
                                           with_result("VST3 IComponent::setActive(false) failed", result)});
    }
    return {};
}

// A failing step does not stop the teardown: the remaining steps still run, and the first error,
// which may come from deactivate, is returned. A second call returns success.
std::expected<void, PluginError> Vst3PluginInstance::destroy() {
    if (destroyed_) return {};
    // A restart posted before the teardown finds no instance.
    restart_request_->instance = nullptr;
    std::expected<void, PluginError> first_error;
    if (active_) first_error = deactivate();
    destroyed_ = true;
    // The local reference keeps the controller alive for the calls below and is let go only after
    // both proxies are detached.
    VstRef<abi::IEditController> controller = std::move(controller_);

    std::vector<TeardownStep> plan;
    if (!teardown_planned_) {
        teardown_planned_ = true;
        if (controller) plan.push_back(TeardownStep::ClearHandler);
        // Without a separate controller the plan is ClearHandler, if there is a controller, and
        // TerminateComponent, so one object serving as both is not terminated twice. A separate
        // controller connected both ways gets all five steps.
        if (separate_controller_) {
            if (component_connected_) plan.push_back(TeardownStep::DisconnectComponent);
            if (controller_connected_) plan.push_back(TeardownStep::DisconnectController);
            if (controller) plan.push_back(TeardownStep::TerminateController);
        }
        plan.push_back(TeardownStep::TerminateComponent);
    }
    separate_controller_ = component_connected_ = controller_connected_ = false;
    if (pending_controller_changes_) pending_controller_changes_->detach_controller();

    // Each side is disconnected from the proxy it was connected to.
    VstRef<abi::IConnectionPoint> component_point, controller_point;
    const bool disconnects = std::ranges::any_of(plan, [](TeardownStep step) {
        return step == TeardownStep::DisconnectComponent || step == TeardownStep::DisconnectController;
    });
    // Both connection points are used or neither. If a proxy or one side's IConnectionPoint is
    // missing, each planned disconnect yields kNoInterface and counts as a failed step.
    if (disconnects && controller && controller_proxy_ && component_proxy_) {
        component_point = query_interface<abi::IConnectionPoint>(component_.get());
        controller_point = query_interface<abi::IConnectionPoint>(controller.get());
        if (!component_point || !controller_point) {
            component_point.reset();
            controller_point.reset();
        }
    }

    bool points_released = false;
    for (const TeardownStep step : plan) {
        // The points are further references into the component and controller, so they are
        // released before the first terminate. The flag makes this happen once when both terminate
        // steps are planned.
        if (!points_released && (step == TeardownStep::TerminateController || step == TeardownStep::TerminateComponent)) {
            component_point.reset();
            controller_point.reset();
            points_released = true;
        }
        abi::tresult result = abi::kResultOk;
        switch (step) {
        case TeardownStep::ClearHandler: result = controller->setComponentHandler(nullptr); break;
        case TeardownStep::DisconnectComponent:
            result = component_point ? component_point->disconnect(controller_proxy_.get()) : abi::kNoInterface;
            break;
        case TeardownStep::DisconnectController:
            result = controller_point ? controller_point->disconnect(component_proxy_.get()) : abi::kNoInterface;
            break;
        case TeardownStep::TerminateController: result = controller->terminate(); break;
        case TeardownStep::TerminateComponent: result = component_ ? component_->terminate() : abi::kResultOk; break;
        }
        // first_error tests true while it still holds success, so only the first failure is
        // recorded.
        if (result != abi::kResultOk && first_error) {
            first_error = std::unexpected(PluginError{
                PluginErrorKind::DestroyFailed, with_result(std::string("VST3 ") + step_name(step) + " failed", result)});
        }
    }
    // Detached only now, since the disconnect calls above still pass the proxies to the plug-in.
    if (controller_proxy_) controller_proxy_->detach();
    if (component_proxy_) component_proxy_->detach();
    controller.reset();
    return first_error;
}

} // namespace daw::plugin_vst3
