// The mixer's real-time reserve: building it on a control thread, taking its
// prepared pieces between blocks and parking what the mixer lets go of.
#include <algorithm>

#include "daw/mixer/mixer.hpp"

namespace daw::mixer {
namespace {

// Number of entries that fit without a rehash: 13 buckets at a load factor of 1.0 give 13.
template <typename Map>
std::size_t capacity_of(const Map& map) noexcept {
    return static_cast<std::size_t>(static_cast<float>(map.bucket_count()) * map.max_load_factor());
}

// Moves every node of `map` into `larger` (which must hold them without
// rehashing) and leaves the emptied old map in `larger`. No allocation.
template <typename Map>
void move_into_larger(Map& map, Map& larger) noexcept {
    // A table that is no larger, such as one build() left unreserved, is not taken; the size check
    // keeps the loop from rehashing.
    if (capacity_of(larger) <= capacity_of(map) || capacity_of(larger) < map.size()) return;
    while (!map.empty()) larger.insert(map.extract(map.begin()));
    std::swap(map, larger);
}

} // namespace

Mixer::Reserve Mixer::Reserve::build(const ReserveNeeds& needs) {
    Reserve reserve;
    reserve.realtime_ = true;
    if (needs.entries > 0) {
        // Node handles come out of a map, so a throwaway one makes them. The keys 0, 1, 2... only
        // keep the nodes distinct; entry() overwrites them.
        EntryMap staging;
        for (std::size_t i = 0; i < needs.entries; ++i) staging.try_emplace(AudioSourceId{i});
        reserve.entries_.reserve(needs.entries);
        while (!staging.empty()) reserve.entries_.push_back(staging.extract(staging.begin()));
    }
    if (!needs.instrument_tracks.empty()) {
        // These keys stay: register_instrument_source_track() looks nodes up by track name. A name
        // listed twice yields one node.
        InstrumentTrackMap staging;
        for (const std::string& track : needs.instrument_tracks) staging.try_emplace(track);
        reserve.instrument_tracks_.reserve(staging.size());
        while (!staging.empty()) reserve.instrument_tracks_.push_back(staging.extract(staging.begin()));
    }
    reserve.chains_.reserve(needs.chains);
    for (std::size_t i = 0; i < needs.chains; ++i) reserve.chains_.push_back(new_plugin_effect_chain(kChainMaxFrames));
    reserve.bus_buffers_.reserve(needs.bus_buffers);
    for (std::size_t i = 0; i < needs.bus_buffers; ++i) reserve.bus_buffers_.emplace_back(kMaxBlockSamples, 0.0f);
    reserve.send_lists_.reserve(needs.send_lists);
    for (std::size_t i = 0; i < needs.send_lists; ++i) reserve.send_lists_.emplace_back().reserve(needs.send_list_length);
    if (needs.entry_capacity > 0) {
        reserve.larger_entries_.reserve(needs.entry_capacity);
        reserve.larger_resolved_.reserve(needs.entry_capacity);
    }
    if (needs.instrument_track_capacity > 0) reserve.larger_instrument_tracks_.reserve(needs.instrument_track_capacity);
    // Sets how much can be parked: prune() stops at this capacity rather than let the vector grow.
    reserve.released_.reserve(needs.released);
    return reserve;
}

// Installs the new reserve and returns the previous one with whatever was parked in it, so that
// memory is freed where the caller chooses. Tables replaced here stay in reserve_ until the next
// swap.
Mixer::Reserve Mixer::swap_reserve(Reserve reserve) noexcept {
    std::swap(reserve, reserve_);
    reserve.shape_after_ = shape();
    move_into_larger(entries_, reserve_.larger_entries_);
    // A plan never names more sources than the map holds entries.
    if (reserve_.larger_resolved_.capacity() > resolved_.plan.capacity()) {
        std::swap(resolved_.plan, reserve_.larger_resolved_);
    }
    resolved_.stale = true;
    move_into_larger(instrument_sources_by_track_, reserve_.larger_instrument_tracks_);
    return reserve;
}

Mixer::Shape Mixer::shape() const noexcept {
    return {entries_.size(), capacity_of(entries_), instrument_sources_by_track_.size(),
            capacity_of(instrument_sources_by_track_)};
}

// May allocate, so it has to run before the real-time work that relies on the room.
void Mixer::ensure_realtime_headroom() {
    entries_.reserve(entries_.size() + kRealtimeHeadroom);
    resolved_.plan.reserve(source_count_ + kRealtimeHeadroom);
    instrument_sources_by_track_.reserve(instrument_sources_by_track_.size() + kRealtimeHeadroom);
}

// Finds or creates the entry. The reference survives later insertions and rehashes, but not a
// prune() that removes the entry.
Mixer::SourceEntry& Mixer::entry(AudioSourceId id) {
    if (auto it = entries_.find(id); it != entries_.end()) return it->second;
    resolved_.stale = true;
    // A prepared node saves the allocation only if the table also has room; a full table would
    // rehash.
    if (!reserve_.entries_.empty() && entries_.size() < capacity_of(entries_)) {
        EntryMap::node_type node = std::move(reserve_.entries_.back());
        reserve_.entries_.pop_back();
        // Replaces the placeholder key from build() before the node goes in.
        node.key() = id;
        return entries_.insert(std::move(node)).position->second;
    }
    return entries_[id];
}

// Drops the entry once it holds nothing. Callers must not use their pointer to it afterwards.
void Mixer::prune(AudioSourceId id) {
    auto it = entries_.find(id);
    if (it == entries_.end() || !it->second.empty()) return;
    resolved_.stale = true;
    if (!reserve_.realtime_) {
        entries_.erase(it);
        return;
    }
    // Without room to park it, the empty entry stays: it reads as absent.
    if (reserve_.released_.size() < reserve_.released_.capacity()) (void)reserve_.park(entries_.extract(it));
}

std::unique_ptr<PluginEffectChainProcessor> Mixer::new_chain() {
    if (reserve_.chains_.empty()) return new_plugin_effect_chain(kChainMaxFrames);
    std::unique_ptr<PluginEffectChainProcessor> chain = std::move(reserve_.chains_.back());
    reserve_.chains_.pop_back();
    return chain;
}

// Searches from the back: with capacities 8 and 2 and a length of 4, the 2 is passed over and the
// 8 taken.
std::vector<RenderSend> Mixer::new_send_list(std::size_t length) {
    for (auto it = reserve_.send_lists_.rbegin(); it != reserve_.send_lists_.rend(); ++it) {
        if (it->capacity() >= length) {
            std::vector<RenderSend> list = std::move(*it);
            // base() points one past the reverse iterator's element, hence the extra step.
            reserve_.send_lists_.erase(std::next(it).base());
            return list;
        }
    }
    std::vector<RenderSend> list;
    list.reserve(length);
    return list;
}

std::vector<float> Mixer::new_bus_buffer() {
    if (reserve_.bus_buffers_.empty()) return std::vector<float>(kMaxBlockSamples, 0.0f);
    std::vector<float> buffer = std::move(reserve_.bus_buffers_.back());
    reserve_.bus_buffers_.pop_back();
    return buffer;
}

// Reuses the list while its capacity suffices, so going from 4 sends to 3 allocates nothing. The
// span must not view e.sends itself, as assign() may not read from its own vector.
void Mixer::set_sends_of(SourceEntry& e, std::span<const RenderSend> sends) {
    if (e.sends.capacity() < sends.size()) release(std::exchange(e.sends, new_send_list(sends.size())));
    e.sends.assign(sends.begin(), sends.end());
}

} // namespace daw::mixer
