// Strip, send and sample-accurate automation controls.
#include <algorithm>

#include "daw/mixer/mixer.hpp"

namespace daw::mixer {

// Finds the strip to edit without creating one: null means the source has no entry or its entry
// has no strip. Master, return and folder ids lead to strips held by the mixer itself, so those
// cases do not yield null.
ChannelStripState* Mixer::strip_mut(AudioSourceId id) noexcept {
    const StripAddress address = strip_address(id);
    if (address.kind == StripKind::Master) return &master_strip_;
    if (address.kind == StripKind::Return) return &returns_[address.index].strip;
    if (address.kind == StripKind::Folder) return &folders_[address.index].strip;
    SourceEntry* e = find(id);
    return e && e->strip ? &*e->strip : nullptr;
}

bool Mixer::enqueue_automation(std::uint32_t kind, float value, AudioSourceId id, std::uint32_t offset) noexcept {
    // Refusing at this limit keeps push_back within the room reserved by the constructor, so
    // queueing does not allocate. Callers use the false result to fall back to an immediate
    // change.
    if (automation_queue_.size() >= kAutomationQueueCapacity) return false;
    // The sequence number advances for accepted events, which records their order even when
    // offsets are equal.
    automation_queue_.push_back(QueuedAutomation{AutomationEvent{kind, value, id, offset}, automation_sequence_++});
    return true;
}

void Mixer::apply_gain_now(AudioSourceId id, float gain_db) noexcept {
    ChannelStripState* s = strip_mut(id);
    if (s == nullptr) return;
    // The gain has to be stored first, because the pan law below is given nothing but the strip.
    s->gain = gain_db_to_linear(gain_db);
    if (is_bus_strip(id)) {
        apply_bus_pan_law(*s);
    } else {
        apply_track_pan_law(*s);
    }
}

void Mixer::apply_pan_now(AudioSourceId id, float pan) noexcept {
    ChannelStripState* s = strip_mut(id);
    if (s == nullptr) return;
    // Values beyond the ends are limited, so 1.5 is stored as 1.0.
    s->pan = std::clamp(pan, -1.0f, 1.0f);
    if (is_bus_strip(id)) {
        apply_bus_pan_law(*s);
    } else {
        apply_track_pan_law(*s);
    }
}

// Bus strips are never routed while the queue is consumed, so a change for a
// sample offset addressed to one is applied at once instead of being dropped.
void Mixer::set_track_gain_db_at(AudioSourceId id, std::uint32_t offset, float gain_db) noexcept {
    // When the queue is full the call falls through and the gain changes now: early, but not lost.
    if (offset != 0 && !is_bus_strip(id) && enqueue_automation(AutomationEvent::kGainDb, gain_db, id, offset)) return;
    apply_gain_now(id, gain_db);
    if (offset != 0) return;
    // A change at offset 0 also reaches the track's paired input source. The comparison with id
    // avoids applying it twice to one strip, and a pair without a strip is left alone.
    if (const std::optional<AudioSourceId> input = track_input_of(id); input && *input != id) {
        if (SourceEntry* e = find(*input); e && e->strip) apply_gain_now(*input, gain_db);
    }
}

void Mixer::set_track_pan_at(AudioSourceId id, std::uint32_t offset, float pan) noexcept {
    // Follows the same path as gain: queued if there is room, otherwise applied at once.
    if (offset != 0 && !is_bus_strip(id) && enqueue_automation(AutomationEvent::kPan, pan, id, offset)) return;
    apply_pan_now(id, pan);
    if (offset != 0) return;
    if (const std::optional<AudioSourceId> input = track_input_of(id); input && *input != id) {
        if (SourceEntry* e = find(*input); e && e->strip) apply_pan_now(*input, pan);
    }
}

void Mixer::set_track_mute(AudioSourceId id, bool muted) noexcept {
    if (ChannelStripState* s = strip_mut(id)) s->muted = muted;
    if (const std::optional<AudioSourceId> input = track_input_of(id); input && *input != id) {
        if (SourceEntry* e = find(*input); e && e->strip) e->strip->muted = muted;
    }
}

void Mixer::set_track_solo(AudioSourceId id, bool soloed) noexcept {
    if (ChannelStripState* s = strip_mut(id)) s->soloed = soloed;
    if (const std::optional<AudioSourceId> input = track_input_of(id); input && *input != id) {
        if (SourceEntry* e = find(*input); e && e->strip) e->strip->soloed = soloed;
    }
    // Has to run after both strips are written, since it works from the solo flags as they then
    // stand.
    recompute_any_solo();
}

// Covers the track's input source, then the entries tagged with this track. An entry reached by
// both routes is set twice to the same value, which does no harm.
void Mixer::set_track_owner_mute(const std::string& track_id, bool muted) noexcept {
    set_track_mute(track_input_source_id_(track_id), muted);
    for (auto& [id, e] : entries_) {
        if (e.track && *e.track == track_id && e.strip) e.strip->muted = muted;
    }
}

void Mixer::set_track_owner_solo(const std::string& track_id, bool soloed) noexcept {
    // Writes the flags directly instead of calling set_track_solo, so the solo state is recomputed
    // once at the end, after the last strip has changed.
    if (SourceEntry* e = find(track_input_source_id_(track_id)); e && e->strip) e->strip->soloed = soloed;
    for (auto& [id, e] : entries_) {
        if (e.track && *e.track == track_id && e.strip) e.strip->soloed = soloed;
    }
    recompute_any_solo();
}

// Changes the gain of a whole track. Offset 0 skips the queue and sets the strips directly; a
// later offset queues one event per tagged entry.
void Mixer::set_track_owner_gain_db_at(const std::string& track_id, std::uint32_t offset, float gain_db) noexcept {
    set_track_gain_db_at(track_input_source_id_(track_id), offset, gain_db);
    if (offset != 0) {
        bool overflow = false;
        for (const auto& [id, e] : entries_) {
            if (e.track && *e.track == track_id && !enqueue_automation(AutomationEvent::kGainDb, gain_db, id, offset)) {
                overflow = true;
            }
        }
        // One refused event makes the whole track change now, so its entries do not drift apart.
        // With three entries and room for two, all three are set below, and the two queued events
        // stay in the queue with the same value.
        if (!overflow) return;
    }
    for (auto& [id, e] : entries_) {
        if (e.track && *e.track == track_id && e.strip) {
            e.strip->gain = gain_db_to_linear(gain_db);
            apply_track_pan_law(*e.strip);
        }
    }
}

void Mixer::set_track_owner_pan_at(const std::string& track_id, std::uint32_t offset, float pan) noexcept {
    set_track_pan_at(track_input_source_id_(track_id), offset, pan);
    if (offset != 0) {
        bool overflow = false;
        for (const auto& [id, e] : entries_) {
            if (e.track && *e.track == track_id && !enqueue_automation(AutomationEvent::kPan, pan, id, offset)) {
                overflow = true;
            }
        }
        // As with gain, a single refusal sends the track's tagged entries through the immediate
        // path below.
        if (!overflow) return;
    }
    for (auto& [id, e] : entries_) {
        if (e.track && *e.track == track_id && e.strip) {
            e.strip->pan = std::clamp(pan, -1.0f, 1.0f);
            apply_track_pan_law(*e.strip);
        }
    }
}

void Mixer::set_master_gain(float linear_gain) noexcept {
    // Takes a linear factor, not decibels. Both targets get the same value because no pan law is
    // applied on this path.
    const float g = std::clamp(linear_gain, 0.0f, kMaxStripGain);
    master_strip_.gain = g;
    master_strip_.target_left = g;
    master_strip_.target_right = g;
}

void Mixer::set_master_meter(std::shared_ptr<Meter> meter) {
    if (meter) {
        // The exchange puts the new meter in place before the old one goes to release, so the
        // entry is not left without a meter in between.
        if (SourceEntry& e = entry(kMasterId); e.meter) release(std::exchange(e.meter, std::move(meter)));
        else e.meter = std::move(meter);
    } else if (SourceEntry* e = find(kMasterId)) {
        if (e->meter) release(std::move(e->meter));
        // With its meter gone the entry may hold nothing more, so it is offered for removal.
        prune(kMasterId);
    }
}

// The list is copied into room the entries already have or that was prepared
// for them; a list given up is released, never freed here. Empty clears.
void Mixer::set_track_sends(AudioSourceId id, std::span<const RenderSend> sends) {
    // The paired input source, if it differs from id, receives the same list, so both feed the
    // same sends.
    const std::optional<AudioSourceId> input = track_input_of(id);
    const bool mirrored = input && *input != id;
    if (sends.empty()) {
        if (SourceEntry* e = find(id)) {
            // Clearing uses find, so it creates no entry for an unknown id. The pointer must not
            // be used after prune, which may remove the entry.
            e->sends.clear();
            prune(id);
        }
        if (mirrored) {
            if (SourceEntry* e = find(*input)) {
                e->sends.clear();
                prune(*input);
            }
        }
    } else {
        if (mirrored) set_sends_of(entry(*input), sends);
        set_sends_of(entry(id), sends);
    }
    plan_dirty_ = true;
}

void Mixer::set_track_send(AudioSourceId id, std::optional<RenderSend> send) {
    // The span points at the local parameter and is valid just for this call, which suffices
    // because the list is copied. Without a send the span is empty, and that clears the list.
    set_track_sends(id, send ? std::span<const RenderSend>(&*send, 1) : std::span<const RenderSend>{});
}

} // namespace daw::mixer
