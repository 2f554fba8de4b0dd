// The render cycle: the source step of every plan entry, track routing with
// strips, automation and sends, then the folder, return and master passes.
// Real-time code: no allocation, no waiting, no locks but tap try-locks.
#include <algorithm>
#include <array>
#include <cstring>

#include "daw/core/fatal_invariant.hpp"
#include "daw/core/spsc_ring.hpp"
#include "daw/mixer/mixer.hpp"
#include "daw/mixer/scaled_sum.hpp"

namespace daw::mixer {
namespace {

void add_into(std::span<float> destination, std::span<const float> block) noexcept {
    for (std::size_t i = 0; i < block.size(); ++i) destination[i] += block[i];
}

// Pan gains are compared as well as channel gains, because pre-fader sends use them; one value
// still moving is enough to need the frame by frame path.
bool settled(const ChannelStripState& s) noexcept {
    return s.current_left == s.target_left && s.current_right == s.target_right &&
           s.current_pan_left == s.pan_left && s.current_pan_right == s.pan_right;
}

// Sums `block` into `destination` through the strip's smoothed channel gains.
void sum_smoothed(ChannelStripState& s, std::span<const float> block, std::span<float> destination,
                  std::size_t frames, float k, bool smooth_pan) noexcept {
    // The pan gains do not scale this sum. They matter here just because, when smooth_pan is set,
    // they must keep moving for later pre-fader sends.
    if (s.current_left == s.target_left && s.current_right == s.target_right &&
        (!smooth_pan || (s.current_pan_left == s.pan_left && s.current_pan_right == s.pan_right))) {
        const float gl = s.current_left, gr = s.current_right;
        for (std::size_t f = 0; f < frames; ++f) {
            destination[2 * f] += block[2 * f] * gl;
            destination[2 * f + 1] += block[2 * f + 1] * gr;
        }
        return;
    }
    for (std::size_t f = 0; f < frames; ++f) {
        // The gain steps before it is applied, so the first frame already uses the moved value.
        // send_block steps in the same order, which keeps both ramps in line.
        smooth_toward(s.current_left, s.target_left, k);
        smooth_toward(s.current_right, s.target_right, k);
        if (smooth_pan) {
            smooth_toward(s.current_pan_left, s.pan_left, k);
            smooth_toward(s.current_pan_right, s.pan_right, k);
        }
        destination[2 * f] += block[2 * f] * s.current_left;
        destination[2 * f + 1] += block[2 * f + 1] * s.current_right;
    }
}

// Jumps to the targets on first use, so a new strip does not glide in from its initial gains. It
// leaves smoothing_primed unset; the callers set it.
void prime(ChannelStripState& s) noexcept {
    if (s.smoothing_primed) return;
    s.current_left = s.target_left;
    s.current_right = s.target_right;
    s.current_pan_left = s.pan_left;
    s.current_pan_right = s.pan_right;
}

} // namespace

// An empty span means no route, or a route to an output that does not exist; callers then fall
// back to a folder or the main mix.
std::span<float> Mixer::hardware_route_buffer(std::optional<std::size_t> route, std::size_t samples) noexcept {
    if (!route || *route >= hardware_.output_buffers.size()) return {};
    return std::span<float>(hardware_.output_buffers[*route].data(), samples);
}

// The first writer in a block clears the buffer and later ones add to it. folder_pass skips a
// folder that nobody activated, so writing to the buffer without this call would lose the audio.
std::span<float> Mixer::activate_folder(std::size_t folder, std::size_t samples) noexcept {
    FolderBus& bus = folders_[folder];
    if (!bus.active) {
        std::fill_n(bus.buffer.begin(), samples, 0.0f);
        bus.active = true;
    }
    return std::span<float>(bus.buffer.data(), samples);
}

// Uses the plan as installed and does no preparation, since that may allocate.
void Mixer::render_realtime_transport(std::uint64_t start, std::uint32_t rate, std::span<float> output,
                                      TransportPhase phase) noexcept {
    render_cycle(start, rate, output, phase);
}

// The steps depend on each other: entries fill folders, returns and outputs; folders add to
// parents, returns and outputs; the dry paths are then delayed, and returns are mixed in before
// the master. Moving a pass would leave out audio or misalign it.
void Mixer::render_cycle(std::uint64_t start, std::uint32_t rate, std::span<float> output,
                         TransportPhase phase) noexcept {
    // Cleared ahead of the checks below, so a refused block comes out silent.
    std::fill(output.begin(), output.end(), 0.0f);
    const std::size_t samples = output.size();
    const std::size_t frames = samples / 2;
    // Every buffer of the cycle holds 8192 samples: a longer block is refused
    // like an invalid rate rather than written past them.
    if (rate == 0 || samples > kMaxBlockSamples) return;
    if (!render_plan_) core::fatal_invariant("Mixer always owns one installed render plan");

    const ProcessContext context =
        timeline_.context_for_block(start, rate, static_cast<std::uint32_t>(frames), phase == TransportPhase::Playing);
    // Folder and return buffers are not cleared here: dropping the flag makes the next writer do
    // it, so unused buses cost nothing.
    for (ReturnBus& bus : returns_) bus.active = false;
    for (FolderBus& bus : folders_) bus.active = false;
    for (std::vector<float>& buffer : hardware_.output_buffers) std::fill_n(buffer.begin(), samples, 0.0f);
    // Track buses start the block silent: a new serial invalidates every bus buffer at once.
    ++block_serial_;

    // render_plan_ stays empty until the last line of the cycle gives the plan back. A return
    // added in between would lose it, and the next cycle would end in the fatal check above.
    std::unique_ptr<CompiledMixerGraph> plan = std::move(render_plan_);
    const float k = smoothing_coefficient(rate);
    // Each strip consumes its own changes frame by frame; ordering the queue by
    // strip and frame once per block keeps that a walk instead of a scan.
    if (automation_queue_.size() > 1) {
        std::sort(automation_queue_.begin(), automation_queue_.end(),
                  [](const QueuedAutomation& a, const QueuedAutomation& b) {
                      if (a.event.source_id != b.event.source_id) return a.event.source_id < b.event.source_id;
                      if (a.event.offset != b.event.offset) return a.event.offset < b.event.offset;
                      // std::sort may reorder equal elements, so changes on the same strip and
                      // frame need the sequence number to keep their queue order, where the last
                      // one wins.
                      return a.sequence < b.sequence;
                  });
    }

    if (resolved_.stale) resolve_entries(*plan);
    // While an entry renders, what the following ones need is prefetched in
    // steps, each reading only what the step before fetched: the entries four
    // ahead, the objects the entries three ahead point to, and the delay line
    // samples of the one two ahead (a whole ring old, from memory). So each
    // entry's cache misses overlap the work of those before it.
    const std::vector<audio_graph::RenderPlanEntry>& entries = plan->entries;
    const std::size_t count = entries.size();
    const bool plan_has_latency = plan->max_latency_samples > 0;
    constexpr std::size_t kObjectsAhead = 3;
    // Lookups of the entries from the current one to `kObjectsAhead` ahead, by index modulo its size.
    std::array<EntryLookup, kObjectsAhead + 1> ahead{};
    // Fills three of the four slots; the loop looks up the fourth before it renders.
    for (std::size_t j = 0; j < kObjectsAhead && j < count; ++j) ahead[j] = look_up(*plan, j);
    for (std::size_t i = 0; i < count; ++i) {
        // At i = 5 the current entry sits in slot 1, entry 8 goes into slot 0, the ring of entry 7
        // comes from slot 3, and entry 9 is prefetched.
        const EntryLookup current = ahead[i % ahead.size()];
        const std::size_t objects = i + kObjectsAhead;
        // Past the end an empty lookup overwrites the slot, so no entry from four steps earlier
        // remains there.
        ahead[objects % ahead.size()] = objects < count ? look_up(*plan, objects) : EntryLookup{};
        if (objects + 1 < resolved_.plan.size()) prefetch_entries(resolved_.plan[objects + 1]);
        const std::size_t rings = objects - 1;
        const EntryLookup& ring = ahead[rings % ahead.size()];
        if (plan_has_latency && rings < count && ring.source && ring.source->delay_line) {
            ring.source->delay_line->prefetch(samples, DelayLine::clamp_delay_samples(entries[rings].compensation_frames));
        }
        render_entry(entries[i], current, plan_has_latency, context, phase, frames, samples, output, k);
    }
    // Offsets count from the start of this block, so changes that no strip used are dropped too
    // and cannot act in the next one.
    automation_queue_.clear();
    automation_sequence_ = 0;

    folder_pass(context, frames, samples, output, k);
    const std::uint32_t m = plan->max_return_latency_samples;
    // The dry signal waits for the slowest return chain. With return latencies of 100 and 30, main
    // and hardware outputs are delayed by 100 here, and return_pass delays the second return by
    // the missing 70. This has to come before the returns are added, or they would be delayed
    // twice.
    if (m > 0) {
        const std::size_t d = DelayLine::clamp_delay_samples(m);
        if (main_alignment_) main_alignment_->process(output, d);
        for (std::size_t r = 0; r < hardware_.output_buffers.size(); ++r) {
            hardware_.output_delays[r]->process(std::span<float>(hardware_.output_buffers[r].data(), samples), d);
        }
    }
    return_pass(*plan, context, frames, samples, output, k);
    master_pass(context, output, k);
    // Lines and the plan may be handed to a control thread between cycles.
    DelayLine::complete_stores();
    render_plan_ = std::move(plan);
}

// Caches the entry pointers so that a block needs no lookups for them. The cached pointers hold
// until resolved_.stale is set again.
void Mixer::resolve_entries(const CompiledMixerGraph& plan) noexcept {
    resolved_.plan.clear();
    // Stopping at the capacity keeps push_back from allocating; look_up finds the entries beyond
    // it one by one.
    const std::size_t count = std::min(plan.entries.size(), resolved_.plan.capacity());
    for (std::size_t i = 0; i < count; ++i) resolved_.plan.push_back(find_entries(plan.entries[i]));
    for (std::size_t f = 0; f < kFolderBusCount; ++f) resolved_.folders[f] = find(folder_bus_id(f));
    for (std::size_t r = 0; r < kReturnBusCount; ++r) resolved_.returns[r] = find(return_bus_id(r));
    resolved_.master = find(kMasterId);
    resolved_.stale = false;
}

Mixer::EntryLookup Mixer::find_entries(const audio_graph::RenderPlanEntry& e) noexcept {
    return {find(e.source), e.has_track_bus_owner ? find(e.track_bus_owner) : nullptr};
}

void Mixer::prefetch_entries(EntryLookup found) noexcept {
    for (const SourceEntry* e : {found.source, found.owner}) {
        if (e == nullptr) continue;
        const char* first = reinterpret_cast<const char*>(e);
        // Covers the bytes from the start of the entry up to its member track, so the place where
        // a member is declared decides whether it is fetched ahead. The 1 asks for the line with
        // intent to write.
        const char* end = reinterpret_cast<const char*>(&e->track);
        for (const char* line = first; line < end; line += core::kCacheLine) __builtin_prefetch(line, 1);
    }
}

// Reads the entry to reach the objects behind it, which is why the entry itself is prefetched one
// step earlier.
Mixer::EntryLookup Mixer::look_up(const CompiledMixerGraph& plan, std::size_t index) noexcept {
    const EntryLookup found = index < resolved_.plan.size() ? resolved_.plan[index] : find_entries(plan.entries[index]);
    if (found.source) {
        if (found.source->source) __builtin_prefetch(found.source->source.get());
        if (found.source->delay_line) __builtin_prefetch(found.source->delay_line.get());
    }
    if (found.owner) {
        if (found.owner->chain) __builtin_prefetch(found.owner->chain.get());
        if (found.owner->meter) __builtin_prefetch(found.owner->meter.get(), 1);
    }
    return found;
}

// Renders one source into the scratch, declicks and delays it, runs its chain, then adds it to its
// track bus or sends it through its own strip. The finished block starts at the beginning of the
// scratch, where finalize_bus and route_current_buffer expect it.
void Mixer::render_entry(const audio_graph::RenderPlanEntry& e, EntryLookup found, bool plan_has_latency,
                         const ProcessContext& context, TransportPhase phase, std::size_t frames, std::size_t samples,
                         std::span<float> main, float k) noexcept {
    const AudioSourceId s = e.source;
    SourceEntry* se = found.source;
    AudioSource* source = se ? se->source.get() : nullptr;
    const std::uint64_t start = context.sample_position;
    // With no source this is false, so the entry passes the silent branch and ends at the null
    // check below.
    const bool silent = source != nullptr && source->is_silent_for_window(start, frames);
    // A plan with latency renders everything: the delay line may still hold a tail.
    bool must_render = !silent || plan_has_latency;
    if (!must_render && phase == TransportPhase::Playing && se && se->declick) {
        const SourceDeclickState& d = *se->declick;
        // A silent source is still rendered when the position jumped while a non-zero sample was
        // held, so that apply_playing gets to see the jump.
        must_render = d.discontinuous_at(start) && (d.held_left != 0.0f || d.held_right != 0.0f);
    }
    // An entry with a source chain goes on even when silent, because effects can sound on after
    // their input ends.
    if (!must_render && !e.has_source_chain) {
        if (e.is_track_tap && se && se->track_tap) se->track_tap->invalidate();
        if (se && se->declick) {
            SourceDeclickState& d = *se->declick;
            if (phase == TransportPhase::Playing) {
                d.held_left = d.held_right = 0.0f;
                // The skipped block counts as played: from 4800 with 512 frames the next expected
                // start is 5312, so going on from there is no jump.
                d.expected_start = start + frames;
                d.primed = true;
            } else if (phase == TransportPhase::Stopping) {
                d.held_left = d.held_right = 0.0f;
                d.expected_start.reset();
                d.primed = false;
            }
        }
        // This source is silent, but others may have written to the bus in this block, and the
        // last entry must still pass their sum on.
        if (e.finalizes_track_bus) finalize_bus(e, found.owner, se, context, frames, samples, main, k);
        return;
    }
    if (source == nullptr) return;

    const std::span<float> block(scratch_.data(), samples);
    const std::size_t delay =
        plan_has_latency && e.compensation_frames > 0 && se->delay_line
            ? DelayLine::clamp_delay_samples(e.compensation_frames)
            : 0;
    // A delay shorter than the block: the source renders that far into the
    // scratch, and its line fills the room before the block with what it delays.
    const std::size_t room = delay < samples ? delay : 0;
    // For a block of 1024 samples and a delay of 256, the source writes samples 256 to 1279 and
    // the shifted line leaves the delayed block in 0 to 1023. From a delay of 1024 on, room is 0
    // and the block is delayed in place. The scratch must therefore hold nearly two blocks.
    const std::span<float> rendered(scratch_.data() + room, samples);
    std::fill(rendered.begin(), rendered.end(), 0.0f);
    const bool gated = source->transport_gated();
    // A gated source is not called while stopped. Its cleared block still goes through the delay
    // line, which lets the rest of an earlier signal come out.
    if (!(phase == TransportPhase::Stopped && gated)) source->render_with_context(context, rendered);
    // Declicking works on the source's own position, so it has to happen before the line shifts
    // the block in time.
    if (gated && se->declick) {
        if (phase == TransportPhase::Playing) {
            se->declick->apply_playing(start, rendered);
        } else if (phase == TransportPhase::Stopping) {
            se->declick->apply_stopping(start, rendered);
        }
    }
    if (room > 0) {
        se->delay_line->process_shifted(std::span<float>(scratch_.data(), room + samples), room);
    } else if (delay > 0) {
        se->delay_line->process(block, delay);
    }
    // The chain comes after the delay, and apply_source_chain decides whether it runs in this
    // step.
    if (e.apply_source_chain && se->chain) se->chain->process_in_place_with_context(context, {}, block);

    if (e.has_track_bus_owner) {
        SourceEntry* owner = found.owner;
        if (owner == nullptr || !owner->bus_buffer) return;
        if (owner->bus_block != block_serial_) {
            // The first source of the bus in this block: when it also finalises
            // the bus, the bus sum is the block itself, already in the scratch.
            if (e.finalizes_track_bus) {
                route_track_bus(e, *owner, se, context, frames, samples, main, k);
                return;
            }
            std::copy_n(block.begin(), samples, owner->bus_buffer->begin());
            // Marks the bus as started in this block. The first source copies rather than adds, so
            // what the last block left in the buffer needs no clearing.
            owner->bus_block = block_serial_;
        } else {
            add_into(std::span<float>(owner->bus_buffer->data(), samples), block);
        }
        if (e.finalizes_track_bus) finalize_bus(e, found.owner, se, context, frames, samples, main, k);
        return;
    }
    // Without a bus the source is its own strip owner, and its tap flags become lists of one id or
    // none.
    const AudioSourceId self[1] = {s};
    route_current_buffer(s, s, e.is_track_tap ? std::span<const AudioSourceId>(self) : std::span<const AudioSourceId>(),
                         e.is_capture_tap ? std::span<const AudioSourceId>(self) : std::span<const AudioSourceId>(),
                         e.sends, se, se, frames, samples, main, k);
}

// Brings the bus sum back into the scratch and sends it through the owner's chain and strip.
void Mixer::finalize_bus(const audio_graph::RenderPlanEntry& e, SourceEntry* owner, SourceEntry* source,
                         const ProcessContext& context, std::size_t frames, std::size_t samples,
                         std::span<float> main, float k) noexcept {
    if (!e.has_track_bus_owner) core::fatal_invariant("finalized track bus entry has owner");
    if (owner == nullptr || !owner->bus_buffer) return;
    const std::span<float> block(scratch_.data(), samples);
    // A serial from an earlier block means nobody wrote to the bus in this one. Silence is passed
    // on then, so the owner's chain can still play out a tail.
    if (owner->bus_block == block_serial_) {
        std::copy_n(owner->bus_buffer->begin(), samples, block.begin());
    } else {
        std::fill(block.begin(), block.end(), 0.0f);
    }
    route_track_bus(e, *owner, source, context, frames, samples, main, k);
}

// The bus sum is in the scratch: the owner's chain, then the owner's strip.
void Mixer::route_track_bus(const audio_graph::RenderPlanEntry& e, SourceEntry& owner, SourceEntry* source,
                            const ProcessContext& context, std::size_t frames, std::size_t samples,
                            std::span<float> main, float k) noexcept {
    const std::span<float> block(scratch_.data(), samples);
    if (owner.chain) owner.chain->process_in_place_with_context(context, {}, block);
    // The strip is the owner's; the source goes along as second, to supply a route or folder that
    // the owner lacks.
    route_current_buffer(e.track_bus_owner, e.source, e.track_tap_sources, e.capture_tap_sources, e.sends, &owner,
                         source, frames, samples, main, k);
}

// Takes the block in the scratch through taps, meter, solo and mute, then adds it to one
// destination and to the sends. The entries may be null: a default strip is used then, and no
// state is stored.
void Mixer::route_current_buffer(AudioSourceId strip_id, AudioSourceId second_id,
                                 std::span<const AudioSourceId> track_taps,
                                 std::span<const AudioSourceId> capture_taps, const std::vector<RenderSend>& sends,
                                 SourceEntry* se, SourceEntry* second, std::size_t frames, std::size_t samples,
                                 std::span<float> main, float k) noexcept {
    const std::span<const float> block(scratch_.data(), samples);
    // Taps come ahead of solo, mute and gain, so they receive the signal of a muted track too.
    for (AudioSourceId id : track_taps) {
        if (SourceEntry* t = find(id); t && t->track_tap) t->track_tap->write(block);
    }
    for (AudioSourceId id : capture_taps) {
        if (SourceEntry* c = find(id); c && c->capture) c->capture->push(block);
    }

    ChannelStripState* stored = se && se->strip ? &*se->strip : nullptr;
    // Works on a copy; the stored strip changes at the write-back further down. A default strip is
    // marked as primed, so prime leaves its initial gains alone.
    ChannelStripState strip = stored ? *stored : ChannelStripState{};
    if (!stored) strip.smoothing_primed = true;

    // The meter reads the block through the strip's target gains, whatever
    // the solo and mute states; settled gains measure it while summing it.
    Meter* meter = se && se->meter ? se->meter.get() : nullptr;
    // Taken before automation moves the targets, so a change queued for this block does not show
    // in its meter reading.
    const float meter_left = strip.target_left, meter_right = strip.target_right;
    auto measure_apart = [&] {
        if (meter) meter->update_post_strip(block, meter_left, meter_right);
    };

    // While anything is soloed, a strip passes if it is soloed itself or if a folder above it is.
    // A track in folder 2 under folder 0 is heard when folder 0 is soloed.
    if (any_solo_ && !strip.soloed) {
        bool pass = false;
        if (se && se->folder) {
            std::size_t folder = *se->folder;
            for (std::size_t walked = 0; walked < kFolderBusCount && folder < kFolderBusCount; ++walked) {
                if (folders_[folder].strip.soloed) {
                    pass = true;
                    break;
                }
                if (!folders_[folder].has_parent) break;
                folder = folders_[folder].parent;
            }
        }
        if (!pass) return measure_apart();
    }
    // Leaving here skips the sends as well, so a muted track feeds no return, pre-fader sends
    // included.
    if (strip.muted) return measure_apart();

    std::span<float> destination;
    std::optional<std::size_t> route;
    // The most specific route wins: the strip's id, then the second id, then the track name of the
    // second entry.
    if (!hardware_.track_routes.empty() || !hardware_.track_routes_by_track_id.empty()) {
        if (auto it = hardware_.track_routes.find(strip_id); it != hardware_.track_routes.end()) {
            route = it->second;
        } else if (auto by_second = hardware_.track_routes.find(second_id);
                   by_second != hardware_.track_routes.end()) {
            route = by_second->second;
        } else if (second && second->track) {
            if (auto by_track = hardware_.track_routes_by_track_id.find(*second->track);
                by_track != hardware_.track_routes_by_track_id.end()) {
                route = by_track->second;
            }
        }
    }
    destination = hardware_route_buffer(route, samples);
    // A hardware output comes first, then a folder, then the main mix. The strip's own folder is
    // preferred to that of the second entry.
    if (destination.empty()) {
        std::optional<std::uint8_t> folder = se ? se->folder : std::nullopt;
        if (!folder && second) folder = second->folder;
        destination = folder && *folder < kFolderBusCount ? activate_folder(*folder, samples) : main;
    }

    prime(strip);
    // Copied after priming and before the loop moves the gains, so the sends start their ramps
    // where the strip starts.
    const ChannelStripState at_start = strip;

    // The binary search relies on the sort in render_cycle. The range from first to last holds the
    // changes for this strip, in frame order.
    auto first = std::lower_bound(automation_queue_.begin(), automation_queue_.end(), strip_id,
                                  [](const QueuedAutomation& q, AudioSourceId id) { return q.event.source_id < id; });
    auto cursor = first;
    const auto last = std::find_if(first, automation_queue_.end(),
                                   [strip_id](const QueuedAutomation& q) { return q.event.source_id != strip_id; });
    // Settled gains with no change queued: the strip and every send scale the
    // block by constants, so they share one pass over it.
    const bool constant_gains = cursor == last && settled(strip);
    if (!constant_gains) {
        measure_apart();
        for (std::size_t f = 0; f < frames; ++f) {
            while (cursor != last && cursor->event.offset < f) ++cursor;
            // Applies the changes due on this frame before the gains step, so a change at offset
            // 100 starts its glide on frame 100. Offsets at or past the frame count are not
            // reached.
            for (; cursor != last && cursor->event.offset == f; ++cursor) {
                const AutomationEvent& ev = cursor->event;
                if (ev.kind == AutomationEvent::kPan) {
                    strip.pan = std::clamp(ev.value, -1.0f, 1.0f);
                } else {
                    strip.gain = gain_db_to_linear(ev.value);
                }
                // The gain and pan set above act through the targets, which this derives from them
                // again.
                apply_track_pan_law(strip);
            }
            smooth_toward(strip.current_left, strip.target_left, k);
            smooth_toward(strip.current_right, strip.target_right, k);
            smooth_toward(strip.current_pan_left, strip.pan_left, k);
            smooth_toward(strip.current_pan_right, strip.pan_right, k);
            destination[2 * f] += block[2 * f] * strip.current_left;
            destination[2 * f + 1] += block[2 * f + 1] * strip.current_right;
        }
    }
    // Writes the moved gains back so the next block goes on from them, while mute and solo keep
    // the values found in the stored strip.
    if (stored) {
        strip.smoothing_primed = true;
        strip.muted = stored->muted;
        strip.soloed = stored->soloed;
        *stored = strip;
    }
    if (constant_gains) {
        route_settled(strip, sends, block, destination, samples, meter);
    } else {
        send_block(at_start, strip, sends, block, frames, samples, k);
    }
}

// Adds the block to the destination and the audible sends in groups of at most eight, so the block
// is read once per group. With ten audible sends there are eleven outputs, in passes of eight and
// three.
void Mixer::route_settled(const ChannelStripState& strip, const std::vector<RenderSend>& sends,
                          std::span<const float> block, std::span<float> destination, std::size_t samples,
                          Meter* meter) noexcept {
    constexpr std::size_t kOutputsPerPass = 8;
    ScaledOutput outputs[kOutputsPerPass];
    std::size_t count = 0;
    // The first pass over the block also measures it: its first output
    // carries the strip's gains, which are the meter's.
    auto sum = [&] {
        const std::span<const ScaledOutput> pass(outputs, count);
        if (meter) {
            add_scaled_metered(block, pass, *meter);
            // Cleared after the first pass so later groups do not measure the same block again.
            meter = nullptr;
        } else {
            add_scaled(block, pass);
        }
        count = 0;
    };
    // Has to be the first output, because the metered pass takes the meter's gains from it.
    outputs[count++] = ScaledOutput{destination.data(), strip.current_left, strip.current_right};
    for (const RenderSend& send : sends) {
        // Written as a negated test so that a NaN level is skipped along with zero and negative
        // ones.
        if (!(send.level > 0.0f) || send.return_index >= kReturnBusCount) continue;
        ReturnBus& bus = returns_[send.return_index];
        if (!bus.active) {
            std::fill_n(bus.buffer.begin(), samples, 0.0f);
            bus.active = true;
        }
        // A post-fader send follows the full channel gain; a pre-fader send uses the pan gain
        // instead, so the fader does not change it.
        const float left = send.level * (send.post_fader ? strip.current_left : strip.current_pan_left);
        const float right = send.level * (send.post_fader ? strip.current_right : strip.current_pan_right);
        // Empties a full group before the next output is stored. At least one output is then left
        // for the final call.
        if (count == kOutputsPerPass) sum();
        outputs[count++] = ScaledOutput{bus.buffer.data(), left, right};
    }
    sum();
}

// Each send runs its own ramp, because by now the strip has already moved to the end of the block.
// The ramp leads from the gains at the start to the targets at the end, from the first frame on,
// whatever the offsets of the changes in between.
void Mixer::send_block(const ChannelStripState& start, const ChannelStripState& end,
                       const std::vector<RenderSend>& sends, std::span<const float> block, std::size_t frames,
                       std::size_t samples, float k) noexcept {
    for (const RenderSend& send : sends) {
        if (!(send.level > 0.0f) || send.return_index >= kReturnBusCount) continue;
        ReturnBus& bus = returns_[send.return_index];
        if (!bus.active) {
            std::fill_n(bus.buffer.begin(), samples, 0.0f);
            bus.active = true;
        }
        float gl = send.level * (send.post_fader ? start.current_left : start.current_pan_left);
        float gr = send.level * (send.post_fader ? start.current_right : start.current_pan_right);
        const float tl = send.level * (send.post_fader ? end.target_left : end.pan_left);
        const float tr = send.level * (send.post_fader ? end.target_right : end.pan_right);
        float* out = bus.buffer.data();
        // No ramp is needed when the scaled gains already match, so constants do.
        if (gl == tl && gr == tr) {
            for (std::size_t f = 0; f < frames; ++f) {
                out[2 * f] += block[2 * f] * gl;
                out[2 * f + 1] += block[2 * f + 1] * gr;
            }
            continue;
        }
        for (std::size_t f = 0; f < frames; ++f) {
            smooth_toward(gl, tl, k);
            smooth_toward(gr, tr, k);
            out[2 * f] += block[2 * f] * gl;
            out[2 * f + 1] += block[2 * f + 1] * gr;
        }
    }
}

// Runs each active folder's chain and strip and adds the result to a hardware output, its parent
// or the main mix. Going deepest first means a parent is complete before its own turn.
void Mixer::folder_pass(const ProcessContext& context, std::size_t frames, std::size_t samples, std::span<float> main,
                        float k) noexcept {
    for (std::uint8_t f : folder_order_) {
        FolderBus& bus = folders_[f];
        if (!bus.active) continue;
        const std::span<float> buffer(bus.buffer.data(), samples);
        bus.chain->process_in_place_with_context(context, {}, buffer);
        SourceEntry* se = resolved_.folders[f];
        // Measured before the mute test, so a muted folder still shows its level.
        if (se && se->meter) se->meter->update_post_strip(buffer, bus.strip.target_left, bus.strip.target_right);
        if (bus.strip.muted) {
            // Marked as primed although nothing was output, so after unmuting the gains glide on
            // from their held values and do not jump.
            bus.strip.smoothing_primed = true;
            continue;
        }
        prime(bus.strip);
        // The strip serves as both start and end, so the sends must run before sum_smoothed moves
        // its gains; afterwards their ramps would begin too late.
        if (se && !se->sends.empty()) send_block(bus.strip, bus.strip, se->sends, buffer, frames, samples, k);
        std::span<float> destination = hardware_route_buffer(hardware_.folder_routes[f], samples);
        if (destination.empty()) {
            // Activating the parent here is in time, because it is less deep and its turn comes
            // later in this loop.
            destination = bus.has_parent && bus.parent < kFolderBusCount && bus.parent != f
                              ? activate_folder(bus.parent, samples)
                              : main;
        }
        sum_smoothed(bus.strip, buffer, destination, frames, k, true);
        bus.strip.smoothing_primed = true;
    }
}

// Mixes the returns and delays each by what its chain lacks against the slowest one. A return that
// gets no signal keeps playing until its alignment line has run empty.
void Mixer::return_pass(const CompiledMixerGraph& plan, const ProcessContext& context, std::size_t frames,
                        std::size_t samples, std::span<float> main, float k) noexcept {
    const std::uint32_t m = plan.max_return_latency_samples;
    for (std::size_t r = 0; r < kReturnBusCount; ++r) {
        ReturnBus& bus = returns_[r];
        const std::uint32_t own = r < plan.return_latency_samples.size() ? plan.return_latency_samples[r] : 0;
        const std::uint32_t d = m > own ? m - own : 0;
        const std::span<float> buffer(bus.buffer.data(), samples);
        SourceEntry* se = resolved_.returns[r];
        // Shared by the active and the draining case, so a tail goes through the same mute, route
        // and gain as the signal before it.
        auto output = [&] {
            if (bus.strip.muted) {
                bus.strip.smoothing_primed = true;
                return;
            }
            prime(bus.strip);
            std::span<float> destination = hardware_route_buffer(hardware_.return_routes[r], samples);
            if (destination.empty()) destination = main;
            sum_smoothed(bus.strip, buffer, destination, frames, k, false);
            bus.strip.smoothing_primed = true;
        };
        if (bus.active) {
            bus.chain->process_in_place_with_context(context, {}, buffer);
            if (m > 0) {
                if (d > 0 && bus.alignment) bus.alignment->process(buffer, DelayLine::clamp_delay_samples(d));
                // The line now holds d frames that are still to come. With d = 700 and blocks of
                // 256 frames, the count falls to 444, 188 and 0, so three blocks drain it.
                bus.tail_frames = d;
            }
            // The tap and the meter get the aligned signal ahead of the mute test in output, so a
            // muted return still feeds both.
            if (bus.tap) bus.tap->write(buffer);
            if (se && se->meter) se->meter->update_post_strip(buffer, bus.strip.target_left, bus.strip.target_right);
            output();
            continue;
        }
        if (m > 0 && bus.tail_frames > 0) {
            // Silence pushes the held samples out of the line. The chain is not run here; just the
            // line is being emptied.
            std::fill(buffer.begin(), buffer.end(), 0.0f);
            if (d > 0 && bus.alignment) bus.alignment->process(buffer, DelayLine::clamp_delay_samples(d));
            output();
            bus.tail_frames = bus.tail_frames > frames ? bus.tail_frames - static_cast<std::uint32_t>(frames) : 0;
        }
        // Reached by draining returns too: their meter and tap already count as idle while the
        // tail is still heard.
        if (se && se->meter) se->meter->clear_rms();
        if (bus.tap) bus.tap->invalidate();
    }
}

// Runs the master chain, then the master strip, and meters last, so the meter reads the finished
// output.
void Mixer::master_pass(const ProcessContext& context, std::span<float> main, float k) noexcept {
    master_chain_->process_in_place_with_context(context, {}, main);
    ChannelStripState& s = master_strip_;
    if (!s.smoothing_primed) {
        prime(s);
        s.smoothing_primed = true;
    }
    if (s.muted) {
        std::fill(main.begin(), main.end(), 0.0f);
    } else {
        constexpr float kUnityTolerance = 1.1920929e-07f;
        auto near_unity = [](float v) { return std::fabs(v - 1.0f) <= kUnityTolerance; };
        // At unity the samples pass through unmultiplied. The current gains are tested along with
        // the targets, as a glide towards 1 must finish first, and one away from 1 has to start.
        if (!(near_unity(s.target_left) && near_unity(s.target_right) && near_unity(s.current_left) &&
              near_unity(s.current_right))) {
            const std::size_t frames = main.size() / 2;
            for (std::size_t f = 0; f < frames; ++f) {
                smooth_toward(s.current_left, s.target_left, k);
                smooth_toward(s.current_right, s.target_right, k);
                main[2 * f] *= s.current_left;
                main[2 * f + 1] *= s.current_right;
            }
        }
    }
    // Takes the block as it is, since the master gains are already in it; the other meters are
    // given target gains instead.
    if (SourceEntry* se = resolved_.master; se && se->meter) se->meter->update(main);
}

} // namespace daw::mixer
