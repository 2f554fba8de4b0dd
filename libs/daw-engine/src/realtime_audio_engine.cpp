/*
 * Renders one device block at a time on the audio thread. A block's shape is checked first, then
 * queued commands are drained, and the block is cut into pieces that the mixer renders in stereo
 * and the output mappers lay onto the device channels. Commands act on the mixer, the clock and
 * the instrument ids before the clock state is read, so a block already follows what it drained.
 * Whether and how far the last block played is kept for the next one, which needs it to fade out a
 * stop.
 */
#include "daw/engine/realtime_audio_engine.hpp"

#include <algorithm>
#include <limits>

#include "daw/engine/drain_realtime_commands.hpp"
#include "daw/engine/effect_chain_target.hpp"
#include "daw/engine/output_mapper.hpp"
#include "daw/transport/loop_samples.hpp"

namespace daw::engine {

namespace {

// The control worker finds its slots the way plug-in commands do.
class MixerControlSlots final : public plugin_host::PluginControlSlots {
public:
    MixerControlSlots(mixer::Mixer& mixer, std::span<const core::AudioSourceId> nodes) noexcept
        : mixer_(mixer), nodes_(nodes) {}
    plugin_host::PluginInstrumentNode* instrument_node(core::AudioSourceId id) noexcept override {
        return downcast_plugin_node_mut(mixer_, id);
    }
    plugin_api::PluginEffectChainProcessor* effect_chain(core::AudioSourceId id) noexcept override {
        return resolve_effect_chain_target_mut(mixer_, nodes_, id);
    }

private:
    mixer::Mixer& mixer_;
    // Borrowed from the engine's id vector, so an object of this class must not outlive a change
    // to that vector; serve_plugin_control builds a new one for each call.
    std::span<const core::AudioSourceId> nodes_;
};

} // namespace

RealtimeAudioEngine::RealtimeAudioEngine(mixer::Mixer mixer, Shared shared)
    : mixer_(std::move(mixer)),
      commands_(shared.commands),
      reclaim_(shared.reclaim),
      clock_(shared.clock),
      engine_rate_(shared.engine_rate),
      callback_timing_(shared.callback_timing),
      held_automation_(shared.commands),
      scratch_(2 * kMaxRenderFrames, 0.0f) {
    // Reserved up front so that ids added by commands do not make the vector grow on the audio
    // thread while they stay within the reserve.
    instrument_nodes_.reserve(kInstrumentNodeReserve);
    mixer_.ensure_realtime_headroom();
}

void RealtimeAudioEngine::process_block(std::span<float> device, std::size_t frames,
                                        const audio_device::CallbackTiming& timing) noexcept {
    // Stored ahead of the checks, so a block that is only silenced still publishes its timing.
    callback_timing_.store(timing, clock_.position());
    const std::uint32_t rate = engine_rate_.load(std::memory_order_relaxed);
    // The tests run left to right, so zero frames are caught before the modulo and the divisions.
    // With 256 frames, 512 floats pass as two channels and 500 fail, since 500 % 256 is 244. An
    // empty buffer passes the modulo and is caught by the last test.
    const bool untrusted = frames == 0 || rate == 0 || device.size() % frames != 0 ||
                           frames > std::numeric_limits<std::uint32_t>::max() || device.size() / frames > 65535 ||
                           frames > device.size();
    if (untrusted) {
        std::fill(device.begin(), device.end(), 0.0f);
        last_drained_ = 0;
        return;
    }
    run_block(device, frames, rate, timing);
}

void RealtimeAudioEngine::run_block(std::span<float> device, std::size_t frames, std::uint32_t rate,
                                    const audio_device::CallbackTiming& timing) noexcept {
    reclaim_.flush();
    drain_plugin_consumed_blocks(mixer_, instrument_nodes_, reclaim_);
    bool transport_reset = false;
    RealtimeCommandContext context{mixer_,     clock_,      instrument_nodes_, reclaim_,
                                   midi_epoch_, transport_reset, held_automation_};
    // Worked out after the flush, from how full the backlog still is, because applied commands can
    // retire objects that have to wait there.
    const std::size_t budget =
        command_budget(AudioSourceReclaimBacklog::kBacklogCapacity, reclaim_.backlog_size());
    last_drained_ = drain_realtime_commands(commands_, budget, context);

    const ClockState state = clock_.state();
    if (state == ClockState::Loading) {
        std::fill(device.begin(), device.end(), 0.0f);
        // Nothing renders while loading, so a reset requested by a drained seek is done here;
        // otherwise delay lines would sound their old tail when playing resumes.
        if (transport_reset) mixer_.reset_transport_state();
        serve_plugin_control();
        // Makes a stop that follows loading count as Stopped, with no fade-out of audio from
        // before it.
        was_playing_ = false;
        return;
    }

    const bool playing = state == ClockState::Playing;
    mixer::TransportPhase phase = playing        ? mixer::TransportPhase::Playing
                                  : was_playing_ ? mixer::TransportPhase::Stopping
                                                 : mixer::TransportPhase::Stopped;
    for (const core::AudioSourceId id : instrument_nodes_) {
        if (plugin_host::PluginInstrumentNode* node = downcast_plugin_node_mut(mixer_, id)) {
            node->set_transport_playing(playing);
        }
    }

    // A device block longer than the scratch is rendered in pieces, so it sounds
    // and keeps live inputs drained instead of falling silent; a playing block
    // is also split where it reaches the loop end, and its rest is rendered
    // from the loop start.
    const std::size_t channels = device.size() / frames;
    const std::uint64_t position = clock_.position();
    const std::uint64_t scheduled = clock_.schedule_position();
    if (playing && timing.frame_time) callback_timing_.store_playing_block(*timing.frame_time, position);
    // A plain value beside its flag: the optimiser reads the loop end before it
    // tests for a loop, and an empty optional's end is no value at all.
    const std::optional<transport::LoopSamples> active = playing ? active_loop(rate) : std::nullopt;
    const bool looping = active.has_value();
    const transport::LoopSamples loop = active.value_or(transport::LoopSamples{});
    // A stop at the project's end comes with a jump back to its start: the
    // fade-out continues what played instead of sounding the start.
    std::uint64_t at = phase == mixer::TransportPhase::Stopping ? played_until_ : position;
    bool wrapped = false;
    for (std::size_t done = 0; done < frames;) {
        std::size_t piece = std::min(kMaxRenderFrames, frames - done);
        // A position at or past the loop end is left to play on, which also keeps the unsigned
        // subtraction from wrapping.
        if (looping && at < loop.end) piece = static_cast<std::size_t>(std::min<std::uint64_t>(piece, loop.end - at));
        const std::uint64_t scheduled_at = playing ? scheduled + done : scheduled;
        // The schedule runs on while the timeline jumps back. With both at 1000, a loop from 200
        // to 1200 and 512 frames, the first piece has 200 frames and offset 0; the second has 312
        // frames at 200, schedule 1200 and offset 1000.
        set_schedule_offset(scheduled_at > at ? scheduled_at - at : 0);
        if (playing) held_automation_.apply_due(context, scheduled_at, static_cast<std::uint32_t>(piece));
        render_piece(device.subspan(done * channels, piece * channels), piece, at, rate, phase);
        // Only the first piece fades out: of 5000 frames after a stop, 4096 render as Stopping and
        // 904 as Stopped.
        if (phase == mixer::TransportPhase::Stopping) phase = mixer::TransportPhase::Stopped;
        done += piece;
        if (!playing) continue;
        at += piece;
        // Also taken when the block ends exactly on the loop end, so the next block begins at the
        // loop start.
        if (looping && at == loop.end) {
            mixer_.continue_after_wrap(loop.end, loop.start);
            at = loop.start;
            wrapped = true;
        }
    }

    drain_plugin_consumed_blocks(mixer_, instrument_nodes_, reclaim_);
    serve_plugin_control();
    if (playing) played_until_ = at;
    if (playing && wrapped) {
        // After a wrap the new position is not the old one plus the frames, so the clock is given
        // both positions and the length.
        clock_.advance_wrapped(position, at, frames);
    } else if (playing) {
        clock_.advance(frames);
    }
    reclaim_.flush();
    was_playing_ = playing;
}

// Converted from quarters again for each playing block, so the loop follows the tempo map and
// cycle the mixer holds at that moment.
std::optional<transport::LoopSamples> RealtimeAudioEngine::active_loop(std::uint32_t rate) const noexcept {
    const transport::ProcessTimeline& timeline = mixer_.timeline();
    const std::optional<transport::CycleRange>& cycle = timeline.cycle();
    if (!cycle || !cycle->active) return std::nullopt;
    return transport::loop_samples(timeline.tempo_map(), rate, cycle->start_quarters, cycle->end_quarters);
}

void RealtimeAudioEngine::set_schedule_offset(std::uint64_t offset) noexcept {
    for (const core::AudioSourceId id : instrument_nodes_) {
        if (plugin_host::PluginInstrumentNode* node = downcast_plugin_node_mut(mixer_, id)) {
            node->set_schedule_offset(offset);
        }
    }
}

// Moves the mixer and the instrument ids out, so no block may be processed afterwards.
plugin_host::ProjectRuntimeReplacement RealtimeAudioEngine::release_runtime() {
    plugin_host::ProjectRuntimeReplacement runtime = plugin_host::ProjectRuntimeReplacement::create(std::move(mixer_));
    runtime.instrument_node_ids = std::move(instrument_nodes_);
    return runtime;
}

void RealtimeAudioEngine::serve_plugin_control() noexcept {
    if (!control_port_) return;
    MixerControlSlots slots(mixer_, instrument_nodes_);
    control_port_->service(slots, midi_epoch_);
}

void RealtimeAudioEngine::render_piece(std::span<float> device, std::size_t frames, std::uint64_t position,
                                       std::uint32_t rate, mixer::TransportPhase phase) noexcept {
    // The scratch holds two floats for each of kMaxRenderFrames frames, so a caller must not ask
    // for a longer piece.
    const std::span<float> mix(scratch_.data(), 2 * frames);
    std::fill(mix.begin(), mix.end(), 0.0f);
    mixer_.render_realtime_transport(position, rate, mix, phase);

    const std::optional<std::size_t> master = mixer_.master_hardware_route();
    const OutputMapper main =
        master ? OutputMapper::from_endpoint(mixer_.hardware_output_endpoint(*master)) : OutputMapper::none();
    // Comes before the other routes, which add to what it leaves in the device buffer.
    main.map_stereo(mix, device, frames);

    for (std::size_t route = 0;; ++route) {
        const std::optional<std::span<float>> output = mixer_.hardware_output_mut(route, 2 * frames);
        if (!output) break;
        // The master route was mapped above and would sound twice if added again.
        if (master && route == *master) continue;
        if (output->size() < 2 * frames) continue;
        OutputMapper::from_endpoint(mixer_.hardware_output_endpoint(route)).add_stereo(*output, device, frames);
    }
}

} // namespace daw::engine
