// Rendering one block through the plug-in, handing it pending parameter
// changes, taking back the values it reports, and setting parameters from the
// audio thread. None of it allocates, locks or waits; process_audio makes
// exactly one call into the plug-in.
#include "daw/plugin_vst3/vst3_instance.hpp"

#include "daw/plugin_vst3/midi_input_routing.hpp"
#include "daw/plugin_vst3/midi_output_delivery.hpp"
#include "daw/plugin_vst3/vst3_process_context.hpp"

#include "daw/plugin_api/plugin_crash_report.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace daw::plugin_vst3 {

namespace {

using plugin_api::PluginProcessError;

std::unexpected<PluginProcessError> fail(std::int32_t code) noexcept {
    return std::unexpected(PluginProcessError{code});
}

// Stereo frames split into the plug-in's two channels and joined back. The
// buffers never overlap; saying so lets the compiler vectorise the loops,
// which are most of the host's own time in a block.
void split_frames(const float* __restrict frames_in, float* __restrict left, float* __restrict right,
                  std::size_t frames) noexcept {
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = frames_in[2 * i];
        right[i] = frames_in[2 * i + 1];
    }
}

void join_frames(const float* __restrict left, const float* __restrict right, float* __restrict frames_out,
                 std::size_t frames) noexcept {
    for (std::size_t i = 0; i < frames; ++i) {
        frames_out[2 * i] = left[i];
        frames_out[2 * i + 1] = right[i];
    }
}

// At most this many frames split one block: changes at later frames act at
// the last split's frame.
constexpr std::size_t kMaxParameterSplits = 16;

// The context of a call that starts `frame` frames into the block, on the
// block's tempo.
plugin_api::ProcessContext context_from_frame(const plugin_api::ProcessContext& context, std::uint32_t frame) noexcept {
    if (frame == 0) return context;
    plugin_api::ProcessContext from = context;
    from.sample_position += frame;
    from.frames = context.frames > frame ? context.frames - frame : 0;
    if (from.musical && context.sample_rate != 0 && context.tempo_bpm > 0.0f) {
        from.musical->quarters += frame * static_cast<double>(context.tempo_bpm) / (60.0 * context.sample_rate);
    }
    return from;
}

bool accepted(abi::tresult result) noexcept { return result == abi::kResultOk || result == abi::kResultFalse; }

struct ParamIndexOf {
    const ParamIndexById& map;
    std::optional<std::size_t> operator()(abi::ParamID id) const noexcept {
        const auto found = map.find(id);
        return found == map.end() ? std::nullopt : std::optional<std::size_t>(found->second);
    }
};

// The values a plug-in reported (meters, read-only displays) go where its
// editing side and the user interface read them; ids it never declared are
// dropped. The controller hears every report, a repeated value too: a plug-in
// may tell its controller of a change that way (DPF's latency readout sends
// the same value each time, and its controller then asks for a restart). The
// store moves only on a new value, so a quiet display costs the user
// interface no events.
void take_output_parameters(HostOutputParameterChanges& changes, const ParamIndexOf& param_index,
                            plugin_api::PluginParamStore& store, PendingControllerChanges& controller) noexcept {
    changes.for_each_last_value([&](abi::ParamID id, abi::ParamValue value) {
        const std::optional<std::size_t> index = param_index(id);
        if (!index || std::isnan(value)) return;
        const auto normalized = static_cast<float>(std::clamp(value, 0.0, 1.0));
        if (store.get_or_zero(*index) != normalized) store.set(*index, normalized);
        controller.mark(*index);
    });
    changes.reset();
}

} // namespace

void Vst3PluginInstance::name_for_crash_report(std::string_view instance_id) {
    crash_line_ = plugin_api::plugin_crash_line(descriptor_.info.name, instance_id, "process");
}

abi::tresult Vst3PluginInstance::process_marked(abi::ProcessData& data) noexcept {
    const plugin_api::PluginCallScope call(crash_line_.c_str());
    return processor_->process(data);
}

std::expected<void, PluginProcessError> Vst3PluginInstance::process_audio(plugin_api::PluginProcessBlock& block) {
    const ProcessGatePass pass(process_gate_);
    if (!pass) {
        // The main thread is restarting the plug-in.
        const std::span<float> output = block.audio_output().samples();
        std::fill(output.begin(), output.end(), 0.0f);
        return {};
    }
    if (!active_) return fail(PluginProcessError::kNotActive);
    const std::uint32_t frames = block.frames();
    if (frames == 0) return {};
    if (frames > max_block_size_) return fail(PluginProcessError::kBlockTooLarge);
    Vst3BusLayout& buses = bus_layout_;
    const std::span<float> in_left = buses.input_left().first(frames);
    const std::span<float> in_right = buses.input_right().first(frames);
    const std::span<float> out_left = buses.output_left().first(frames);
    const std::span<float> out_right = buses.output_right().first(frames);

    const auto& input = block.audio_input();
    const bool has_input = input && input->samples().size() >= 2 * std::size_t{frames};
    if (has_input) {
        split_frames(input->samples().data(), in_left.data(), in_right.data(), frames);
    } else {
        std::fill(in_left.begin(), in_left.end(), 0.0f);
        std::fill(in_right.begin(), in_right.end(), 0.0f);
    }
    // An effect that leaves its output alone passes its input through.
    if (!has_input || descriptor_.info.is_instrument) {
        std::fill(out_left.begin(), out_left.end(), 0.0f);
        std::fill(out_right.begin(), out_right.end(), 0.0f);
    } else {
        std::copy(in_left.begin(), in_left.end(), out_left.begin());
        std::copy(in_right.begin(), in_right.end(), out_right.begin());
    }

    input_param_changes_->reset();
    if (pending_param_changes_->drain_into(*input_param_changes_, *param_store_, PendingParamChanges::Offsets::Stored)
            .pool_exhausted) {
        return fail(PluginProcessError::kTooManyParameterChanges);
    }

    input_events_->clear();
    output_events_->clear();
    const auto output_bus_limit = static_cast<std::uint32_t>(std::max<abi::int32>(event_output_bus_count_.load(std::memory_order_relaxed), 0));
    output_events_->set_limits(frames, output_bus_limit);
    const ParamIndexOf param_index{param_index_by_id_};
    const MidiInputTargets<ParamIndexOf> targets{*input_events_,           note_ids_,
                                                 *input_param_changes_,    midi_cc_param_map_,
                                                 param_index,              *param_store_,
                                                 *pending_controller_changes_, unmapped_midi_cc_events_};
    if (auto routed = route_midi_input(block.midi_input(), frames, targets); !routed) return routed;

    // Many plug-ins apply a parameter's last point to their whole block: the
    // block is processed in one call per frame where a change falls, each
    // change at the start of its call, so that it acts on its sample.
    std::array<std::int32_t, kMaxParameterSplits> splits{};
    const auto frame_count = static_cast<std::int32_t>(frames);
    const std::size_t split_count = input_param_changes_->order_by_offset(frame_count, splits);
    const std::int64_t system_time_ns = vst3_system_time_ns();
    for (std::size_t call = 0; call <= split_count; ++call) {
        const std::int32_t first = call == 0 ? 0 : splits[call - 1];
        const std::int32_t end = call == split_count ? frame_count : splits[call];
        if (split_count > 0) {
            // The last call also takes whatever lies past the block, as an unsplit one would.
            const std::int32_t shown_end = call == split_count ? INT32_MAX : end;
            input_param_changes_->show_frames(first, shown_end);
            input_events_->show_frames(first, shown_end);
            output_events_->set_frame_base(first);
        }
        const auto call_frames = static_cast<std::uint32_t>(end - first);
        buses.rebind(call_frames, static_cast<std::uint32_t>(first));
        abi::ProcessContext context = vst3_process_context(
            context_from_frame(block.context(), static_cast<std::uint32_t>(first)),
            // Each call of a split block is told a later time than the one before
            // (a nanosecond more), which stays below the next block's: an offline
            // render may run far faster than the frames it renders.
            Vst3BlockClock{.system_time_ns = system_time_ns + static_cast<std::int64_t>(call),
                           .continuous_samples = continuous_time_samples_});
        continuous_time_samples_ += call_frames;
        abi::ProcessData data{};
        data.processMode = process_mode_;
        data.symbolicSampleSize = abi::kSample32;
        data.numSamples = static_cast<abi::int32>(call_frames);
        data.numInputs = buses.input_bus_count();
        data.numOutputs = buses.output_bus_count();
        data.inputs = buses.input_buses();
        data.outputs = buses.output_buses();
        data.inputParameterChanges = input_param_changes_.get();
        data.outputParameterChanges = output_param_changes_.get();
        data.inputEvents = input_events_.get();
        data.outputEvents = output_events_.get();
        data.processContext = &context;
        const abi::tresult result = process_marked(data);
        if (!accepted(result)) {
            continuous_time_samples_ += frames - static_cast<std::uint32_t>(end);
            input_param_changes_->show_all();
            input_events_->show_all();
            output_param_changes_->reset();
            output_events_->clear();
            output_events_->set_limits(frames, output_bus_limit);
            return fail(result);
        }
        take_output_parameters(*output_param_changes_, param_index, *param_store_, *pending_controller_changes_);
    }
    input_param_changes_->show_all();
    input_events_->show_all();
    output_events_->set_frame_base(0);

    deliver_midi_output(*output_events_, block);

    const std::span<float> output = block.audio_output().samples();
    if (output.size() < 2 * std::size_t{frames}) return {};
    const bool mono = buses.host_output_channels() == 1;
    join_frames(out_left.data(), mono ? out_left.data() : out_right.data(), output.data(), frames);
    return {};
}

std::expected<void, PluginProcessError> Vst3PluginInstance::flush_pending_state_changes() {
    // During a restart the changes stay pending.
    const ProcessGatePass pass(process_gate_);
    if (!pass) return {};
    flush_fence_.reset();
    const std::uint64_t observed = controller_edit_count();
    input_param_changes_->reset();
    if (!active_) {
        // process may be called only while processing: the changes wait for
        // the first block after activation and apply from its start.
        pending_param_changes_->move_to_block_start();
    } else if (pending_param_changes_->size() != 0) {
        const PendingDrainResult drained = pending_param_changes_->drain_into(
            *input_param_changes_, *param_store_, PendingParamChanges::Offsets::Zero);
        if (drained.pool_exhausted) return fail(PluginProcessError::kTooManyParameterChanges);
        if (drained.drained > 0) {
            // Parameters only: no audio and no events. The output list and a
            // stopped context are there all the same, as plug-ins read both on
            // every call.
            abi::ProcessContext context = vst3_parameter_flush_context(
                static_cast<double>(sample_rate_), Vst3BlockClock{.system_time_ns = vst3_system_time_ns(),
                                                                  .continuous_samples = continuous_time_samples_});
            abi::ProcessData data{};
            data.processMode = process_mode_;
            data.symbolicSampleSize = abi::kSample32;
            data.inputParameterChanges = input_param_changes_.get();
            data.outputParameterChanges = output_param_changes_.get();
            data.processContext = &context;
            const abi::tresult result = process_marked(data);
            if (!accepted(result)) {
                output_param_changes_->reset();
                return fail(result);
            }
            take_output_parameters(*output_param_changes_, ParamIndexOf{param_index_by_id_}, *param_store_,
                                   *pending_controller_changes_);
        }
    }
    if (controller_edit_count() != observed) return fail(PluginProcessError::kEditDuringFlush);
    flush_fence_ = observed;
    return {};
}

bool Vst3PluginInstance::set_parameter_normalized_at(std::uint32_t param_id, std::uint32_t frame_offset,
                                                     float value) noexcept {
    const auto found = param_index_by_id_.find(param_id);
    if (found == param_index_by_id_.end()) return false;
    if (!param_store_->set(found->second, std::clamp(value, 0.0f, 1.0f))) return false;
    pending_param_changes_->mark(found->second, static_cast<std::int32_t>(std::min<std::uint32_t>(frame_offset, INT32_MAX)));
    pending_controller_changes_->mark(found->second);
    return true;
}

} // namespace daw::plugin_vst3
