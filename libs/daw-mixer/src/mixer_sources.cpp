// Mixer topology: sources, track bindings and signal paths, meters and taps.
#include <algorithm>

#include "daw/mixer/mixer.hpp"

namespace daw::mixer {

// Fills in only what is missing, so an existing chain or a strip whose pan has been set is kept
// and repeated calls do no harm.
void Mixer::ensure_chain_strip(SourceEntry& e) {
    if (!e.chain) e.chain = new_chain();
    if (!e.strip) e.strip = ChannelStripState{};
    centre_untouched_track_strip(*e.strip);
}

void Mixer::centre_untouched_track_strip(ChannelStripState& strip) const noexcept {
    // The track law never gives both pan factors 1: only a strip no setter has reached has them.
    if (!track_strips_centred_ || strip.pan_left != 1.0f || strip.pan_right != 1.0f) return;
    apply_track_pan_law(strip);
    strip.smoothing_primed = false; // the first block starts on the law, without a ramp from unity
}

// Between blocks the lists keep their size: the offline preparation grows
// them itself, and the live-input drain never overruns them.
void Mixer::grow_work_lists() {
    if (reserve_.realtime()) return;
    resolved_.plan.reserve(source_count_);
    source_order_.reserve(source_count_);
    source_order_scratch_.reserve(source_count_);
    // Entries can outnumber sources, since a track's input has an entry without needing a source:
    // 3 sources among 5 entries reserve 5 places.
    live_input_ids_.reserve(std::max(source_count_, entries_.size()));
}

// Rebuilds the flag from the folder and entry strips. It has to run after a strip is copied or
// dropped, because either can add or remove the last solo.
void Mixer::recompute_any_solo() noexcept {
    any_solo_ = false;
    for (const FolderBus& bus : folders_) {
        if (bus.strip.soloed) {
            any_solo_ = true;
            return;
        }
    }
    for (const auto& [id, e] : entries_) {
        if (e.strip && e.strip->soloed) {
            any_solo_ = true;
            return;
        }
    }
}

// Gives the id of the input entry of the track this source is bound to, or nothing if the id is
// unknown or unbound.
std::optional<AudioSourceId> Mixer::track_input_of(AudioSourceId id) const {
    const SourceEntry* e = find(id);
    if (e == nullptr || !e->track) return std::nullopt;
    return track_input_source_id_(*e->track);
}

// Adds a source or replaces the one under this id, returning the replaced one to the caller, or
// null if the id had none. The source must not be null: it is queried before it is stored.
std::unique_ptr<AudioSource> Mixer::add_source(AudioSourceId id, std::unique_ptr<AudioSource> source) {
    const std::uint32_t latency = source->latency_samples();
    SourceEntry& e = entry(id);
    const bool existed = static_cast<bool>(e.source);
    if (source->transport_gated()) {
        // Transport-gated sources start with fresh declick state; the others carry none, so a
        // replacement of the other kind leaves nothing behind.
        e.declick = SourceDeclickState{};
    } else {
        e.declick.reset();
    }
    std::unique_ptr<AudioSource> replaced = std::exchange(e.source, std::move(source));
    if (!e.strip) e.strip = ChannelStripState{};
    order_dirty_ = true;
    plan_dirty_ = true;
    // A replacement leaves the source count, chain and work lists as they were. Delay lines are
    // looked at again only if the new source has latency.
    if (existed) {
        if (latency != 0) ensure_delay_lines_for_all_sources();
        return replaced;
    }
    // Counted before grow_work_lists(), which sizes its lists from this number.
    ++source_count_;
    if (!e.chain) e.chain = new_chain();
    grow_work_lists();
    // Once one entry has a delay line, a new source needs the same treatment even with zero
    // latency of its own.
    const bool lines_exist = std::any_of(entries_.begin(), entries_.end(),
                                         [](const auto& kv) { return static_cast<bool>(kv.second.delay_line); });
    if (latency != 0 || lines_exist) ensure_delay_lines_for_all_sources();
    if (!e.source_latency) e.source_latency = 0;
    if (!e.folder_path_latency) e.folder_path_latency = 0;
    return nullptr;
}

// Strips the entry of what belongs to the source but leaves its chain, bus buffer and capture
// writer; remove_track_signal_path() takes the first two. An entry without a source is cleaned as
// well, and null is returned.
std::unique_ptr<AudioSource> Mixer::remove_source(AudioSourceId id) {
    std::unique_ptr<AudioSource> removed;
    if (SourceEntry* e = find(id)) {
        removed = std::move(e->source);
        e->declick.reset();
        e->strip.reset();
        if (e->meter) release(std::move(e->meter));
        set_track_of(*e, std::nullopt);
        e->sends.clear();
        e->track_input.reset();
        e->plugin_input.reset();
        if (e->track_tap) {
            // The tap is shared and may outlive the mixer's hold on it, so it is invalidated
            // before being let go.
            e->track_tap->invalidate();
            release(std::move(e->track_tap));
        }
        if (e->delay_line) release(std::move(e->delay_line));
        e->source_latency.reset();
        e->folder_path_latency.reset();
        e->folder.reset();
        // Comes last because the entry may be gone after it, and e with it.
        prune(id);
    }
    // The entry may have existed without a source, and then the count must not drop.
    if (removed) {
        --source_count_;
        order_dirty_ = true;
        plan_dirty_ = true;
    }
    recompute_any_solo();
    return removed;
}

AudioSource* Mixer::get_source_mut(AudioSourceId id) noexcept {
    SourceEntry* e = find(id);
    return e ? e->source.get() : nullptr;
}

// Marks the plan dirty up front, since the caller can change the chain through the returned
// pointer.
PluginEffectChainProcessor* Mixer::source_chain_mut(AudioSourceId id) noexcept {
    SourceEntry* e = find(id);
    if (e == nullptr || !e->chain) return nullptr;
    plan_dirty_ = true;
    return e->chain.get();
}

// Can be repeated: destroy_all() skips slots it has already destroyed.
void Mixer::destroy_plugin_effect_chains() {
    master_chain_->destroy_all();
    for (ReturnBus& bus : returns_) bus.chain->destroy_all();
    for (FolderBus& bus : folders_) bus.chain->destroy_all();
    for (auto& [id, e] : entries_) {
        if (e.chain) e.chain->destroy_all();
    }
}

// Tears down at most budget entries per call and returns true while some remain. With 5 entries
// and a budget of 2, three calls remove 2, 2 and 1 and return true, true and false. The last one
// also destroys the effects on the master, return and folder chains.
bool Mixer::release_retired_sources(std::size_t budget) {
    for (; budget > 0 && !entries_.empty(); --budget) {
        const auto first = entries_.begin();
        if (first->second.chain) first->second.chain->destroy_all();
        entries_.erase(first);
        resolved_.stale = true;
    }
    if (!entries_.empty()) return true;
    destroy_plugin_effect_chains();
    return false;
}

// Hands the old name to release() instead of letting it be freed here. Passing no track unbinds
// the entry.
void Mixer::set_track_of(SourceEntry& e, std::optional<std::string> track) noexcept {
    std::optional<std::string> previous = std::exchange(e.track, std::move(track));
    if (previous) release(std::move(*previous));
}

// Binds a source to a track, creating the track's input entry with its chain, strip and bus buffer
// if needed. The source takes over the input's strip settings.
void Mixer::register_source_track(AudioSourceId id, std::string track_id) {
    const AudioSourceId input = track_input_source_id_(track_id);
    SourceEntry& bus = entry(input);
    ensure_chain_strip(bus);
    if (!bus.bus_buffer) bus.bus_buffer = new_bus_buffer();
    // Taken as a value, so source and input end up with separate strips.
    const ChannelStripState input_strip = *bus.strip;
    SourceEntry& e = entry(id);
    e.strip = input_strip;
    set_track_of(e, std::move(track_id));
    // The copied strip may be soloed, or may have replaced one that was.
    recompute_any_solo();
    plan_dirty_ = true;
}

void Mixer::unregister_source_track(AudioSourceId id) {
    if (SourceEntry* e = find(id)) {
        set_track_of(*e, std::nullopt);
        prune(id);
    }
    plan_dirty_ = true;
}

// Makes an instrument the source that renders a track. The track id is moved away only in the last
// use, after the lookups that need it.
void Mixer::register_instrument_source_track(std::string track_id, AudioSourceId id) {
    const AudioSourceId input = track_input_source_id_(track_id);
    SourceEntry* input_entry = find(input);
    if (input_entry && !input_entry->source && input_entry->track_tap) {
        // The track renders nothing under its own id: its output comes from the instrument.
        std::shared_ptr<TrackOutputTap> tap = std::move(input_entry->track_tap);
        // With its tap moved out the input entry may be empty, so it can go; input_entry must not
        // be used after this.
        prune(input);
        entry(id).track_tap = std::move(tap);
    }
    // Three cases: a known track is pointed at the new instrument, a prepared node with this name
    // is used if the table has room, and otherwise the map allocates a node.
    if (auto it = instrument_sources_by_track_.find(track_id); it != instrument_sources_by_track_.end()) {
        it->second = id;
    } else if (auto node = std::find_if(reserve_.instrument_tracks_.begin(), reserve_.instrument_tracks_.end(),
                                        [&track_id](const auto& n) { return n.key() == track_id; });
               node != reserve_.instrument_tracks_.end() &&
               instrument_sources_by_track_.size() < shape().instrument_track_capacity) {
        // The node already carries the track name as its key, so just the id is filled in.
        node->mapped() = id;
        instrument_sources_by_track_.insert(std::move(*node));
        reserve_.instrument_tracks_.erase(node);
    } else {
        instrument_sources_by_track_[track_id] = id;
    }
    SourceEntry& e = entry(id);
    if (e.strip) centre_untouched_track_strip(*e.strip);
    set_track_of(e, std::move(track_id));
    order_dirty_ = true;
    plan_dirty_ = true;
}

void Mixer::declare_track_signal_path(const std::string& track_id) {
    SourceEntry& bus = entry(track_input_source_id_(track_id));
    ensure_chain_strip(bus);
    if (!bus.bus_buffer) bus.bus_buffer = new_bus_buffer();
    plan_dirty_ = true;
}

// Removes the source together with the chain and bus buffer that remove_source() leaves, and
// passes ownership to the caller. Returns nothing if the id had none of the three.
std::optional<RetiredTrackSignalPath> Mixer::remove_track_signal_path(AudioSourceId id) {
    RetiredTrackSignalPath retired;
    retired.source = remove_source(id);
    // Looked up afresh, because remove_source() may have pruned the entry.
    if (SourceEntry* e = find(id)) {
        retired.effect_chain = std::move(e->chain);
        if (e->bus_buffer) {
            retired.bus_buffer = std::move(e->bus_buffer);
            // A moved-from optional still counts as holding a value, so it is cleared explicitly.
            e->bus_buffer.reset();
        }
        prune(id);
    }
    if (!retired.source && !retired.effect_chain && !retired.bus_buffer) return std::nullopt;
    order_dirty_ = true;
    plan_dirty_ = true;
    return retired;
}

// A source bound to a track shares its meter with the track's input entry, so the first store
// copies the pointer and the second moves it.
void Mixer::register_source_meter(AudioSourceId id, std::shared_ptr<Meter> meter) {
    if (const std::optional<AudioSourceId> input = track_input_of(id)) {
        if (SourceEntry& e = entry(*input); e.meter) release(std::exchange(e.meter, meter));
        else e.meter = meter;
    }
    if (SourceEntry& e = entry(id); e.meter) release(std::exchange(e.meter, std::move(meter)));
    else e.meter = std::move(meter);
}

void Mixer::unregister_source_meter(AudioSourceId id) {
    // Read before the entry can be pruned, since the entry is what records the track.
    const std::optional<AudioSourceId> input = track_input_of(id);
    if (SourceEntry* e = find(id)) {
        if (e->meter) release(std::move(e->meter));
        prune(id);
    }
    if (input) {
        if (SourceEntry* e = find(*input)) {
            if (e->meter) release(std::move(e->meter));
            prune(*input);
        }
    }
}

void Mixer::register_track_output_tap(AudioSourceId id, std::shared_ptr<TrackOutputTap> tap) {
    if (SourceEntry& e = entry(id); e.track_tap) release(std::exchange(e.track_tap, std::move(tap)));
    else e.track_tap = std::move(tap);
    plan_dirty_ = true;
}

// An index out of range is ignored, and the tap passed in is dropped.
void Mixer::register_return_output_tap(std::uint8_t index, std::shared_ptr<ReturnOutputTap> tap) {
    if (index >= kReturnBusCount) return;
    if (returns_[index].tap) release(std::exchange(returns_[index].tap, std::move(tap)));
    else returns_[index].tap = std::move(tap);
}

// Lets go of taps that nobody but the mixer holds and returns how many track and return taps went.
std::pair<std::uint64_t, std::uint64_t> Mixer::release_unreferenced_taps() {
    std::uint64_t tracks = 0, returns = 0;
    // Between blocks a tap is let go of only while there is room to park it
    // (and its entry); the rest wait for the next call.
    const auto room = [this](std::size_t places) {
        return !reserve_.realtime() || reserve_.released_.size() + places <= reserve_.released_.capacity();
    };
    for (auto it = entries_.begin(); it != entries_.end();) {
        SourceEntry& e = it->second;
        // A use count of 1 is the mixer's own reference. Two places are asked for, the tap and its
        // entry: with 7 of 8 taken this tap waits, while a return tap, needing one, would still
        // fit.
        if (!e.track_tap || e.track_tap.use_count() != 1 || !room(2)) {
            ++it;
            continue;
        }
        release(std::move(e.track_tap));
        ++tracks;
        if (!e.empty()) {
            ++it;
            continue;
        }
        resolved_.stale = true;
        if (reserve_.realtime()) {
            // Extracting the node invalidates its iterator, so the next position is saved first.
            auto next = std::next(it);
            (void)reserve_.park(entries_.extract(it));
            it = next;
        } else {
            it = entries_.erase(it);
        }
    }
    for (ReturnBus& bus : returns_) {
        if (bus.tap && bus.tap.use_count() <= 1 && room(1)) {
            release(std::move(bus.tap));
            ++returns;
        }
    }
    if (tracks > 0) plan_dirty_ = true;
    return {tracks, returns};
}

// Returns the writer that was there before, if any, so the caller decides when it is destroyed.
std::unique_ptr<CaptureRingWriter> Mixer::register_capture_tap(AudioSourceId id,
                                                               std::unique_ptr<CaptureRingWriter> writer) {
    plan_dirty_ = true;
    return std::exchange(entry(id).capture, std::move(writer));
}

// Uses find() so that an unknown id creates no entry; without a writer the plan stays untouched.
std::unique_ptr<CaptureRingWriter> Mixer::remove_capture_tap(AudioSourceId id) {
    SourceEntry* e = find(id);
    if (e == nullptr || !e->capture) return nullptr;
    std::unique_ptr<CaptureRingWriter> removed = std::move(e->capture);
    prune(id);
    plan_dirty_ = true;
    return removed;
}

} // namespace daw::mixer
