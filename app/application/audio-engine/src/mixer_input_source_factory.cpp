/*
 * Builds the sources that feed mixer tracks and keeps account of which input rings are in use. A
 * spec with a resolved port gets a source over a ring acquired from the shared hub, while a track
 * or return spec gets a tap, with one end as the source and the other as a registration for the
 * caller to attach. Two maps, one for track inputs and one for captures, record the ring key
 * wanted by each user. Hub keys are released when those entries are forgotten or when tick_cleanup
 * finds no entry for them. Each map has its own mutex, separate from the hub's.
 */
#include "korvanel/audio_engine/mixer_input_source_factory.hpp"

#include <algorithm>
#include <string>

#include "daw/audio_graph/audio_interface_input_source.hpp"
#include "daw/engine/track_input_source_id.hpp"

namespace korvanel::audio_engine {

namespace {

// Removes the entry under the key and returns its value, or nullopt when there is none. The value
// is copied before the erase, which destroys the element. The caller must hold the mutex that
// guards the map.
template <typename Map>
std::optional<InputRingKey> take(Map& map, std::string_view key) {
    const auto found = map.find(key);
    if (found == map.end()) return std::nullopt;
    InputRingKey taken = found->second;
    map.erase(found);
    return taken;
}

} // namespace

// Needs no device and no hub, so it also serves callers without a factory. A spec that names
// neither a track nor a return, such as an interface port that did not resolve, gives a default
// build with no taps added.
MixerInputBuild build_output_tap_input(const MixerInputBuildSpec& spec) {
    if (const auto* upstream = std::get_if<TrackOutputInputSpec>(&spec.value)) {
        auto tap = daw::mixer::TrackOutputTap::create(RealMixerInputSourceFactory::kTapSamples);
        MixerInputBuild build;
        build.source = std::make_unique<daw::mixer::TrackOutputTapSource>(
            "TrackOutputTap(upstream=" + upstream->upstream_track_id + ")", tap);
        // The tap is moved only here, after the source has been given it; the other way round the
        // source would get a moved-from tap.
        build.taps.emplace_back(
            TrackTapRegistration{daw::engine::track_input_source_id(upstream->upstream_track_id), std::move(tap)});
        return build;
    }
    if (const auto* ret = std::get_if<ReturnOutputInputSpec>(&spec.value)) {
        // One index both names the source and keys the registration, so the label shows which
        // return the tap belongs to.
        const std::uint8_t index = return_index_for(*ret);
        auto tap = daw::mixer::ReturnOutputTap::create(RealMixerInputSourceFactory::kTapSamples);
        MixerInputBuild build;
        build.source =
            std::make_unique<daw::mixer::ReturnOutputTapSource>("ReturnOutputTap(index=" + std::to_string(index) + ")", tap);
        build.taps.emplace_back(ReturnTapRegistration{index, std::move(tap)});
        return build;
    }
    return MixerInputBuild{};
}

RealMixerInputSourceFactory::RealMixerInputSourceFactory(SharedInputRingHub hub) : hub_(std::move(hub)) {}

std::optional<InputRingKey> RealMixerInputSourceFactory::active_input_key(std::string_view track_id) const {
    const std::scoped_lock lock(active_mutex_);
    const auto found = active_input_keys_.find(track_id);
    if (found == active_input_keys_.end()) return std::nullopt;
    // Copied out under the lock, so the caller's key stays valid when the entry is replaced or
    // erased later.
    return found->second;
}

void RealMixerInputSourceFactory::drop_track_key(std::string_view track_id) {
    const std::scoped_lock lock(active_mutex_);
    (void)take(active_input_keys_, track_id);
}

std::expected<MixerInputBuild, AudioError> RealMixerInputSourceFactory::build_with_taps(
    std::string_view track_id, const MixerInputBuildSpec& spec) {
    // A port that did not resolve takes the other path and ends in an empty build, not in an
    // error.
    if (const auto* port = std::get_if<AudioInterfaceInputSpec>(&spec.value); port && port->resolved) {
        return build_interface_input(track_id, *port->resolved);
    }
    // The track no longer reads a device, so its earlier key must go, or tick_cleanup would go on
    // treating that ring as wanted.
    drop_track_key(track_id);
    return build_output_tap_input(spec);
}

std::expected<MixerInputBuild, AudioError> RealMixerInputSourceFactory::build_interface_input(
    std::string_view track_id, const daw::audio_graph::ResolvedInputPort& port) {
    const InputRingKey key = port.to_input_ring_key();
    {
        const std::scoped_lock lock(active_mutex_);
        // Recorded before the ring is acquired, so a tick_cleanup that reads the map from here on
        // counts the key as wanted. A track has one key at a time, and a new one replaces the old.
        active_input_keys_.insert_or_assign(std::string(track_id), key);
    }
    std::shared_ptr<daw::audio_graph::InputRing> ring;
    std::uint32_t rate = 0;
    {
        std::unique_lock hub_lock(hub_->mutex);
        // Read under the same lock as the acquire, because reset_for_engine_sample_rate changes
        // the hub under this mutex and the rate must belong to the ring.
        rate = hub_->hub.engine_sample_rate();
        auto acquired = hub_->hub.acquire(key);
        if (!acquired) return std::unexpected(std::move(acquired.error()));
        ring = std::move(*acquired);
        if (!port.fits_native_channels(ring->native_channels())) {
            const auto [first, count] = port.channel_range();
            // Copied now because the error text needs it after ring has been reset to null.
            const std::uint16_t native = ring->native_channels();
            // The local reference goes first, so this function no longer holds the ring when the
            // hub releases the key and collects.
            ring.reset();
            hub_->hub.release(key);
            hub_->hub.gc();
            // Takes active_mutex_ while the hub mutex is held. The other methods let go of
            // active_mutex_ before they lock the hub, and nesting the two the other way round
            // could deadlock with this call.
            drop_track_key(track_id);
            return std::unexpected(
                AudioError::unsupported_config("input port range (" + std::to_string(first) + ", " + std::to_string(count) +
                                           ") exceeds native " + std::to_string(native) + "ch"));
        }
    }
    // Runs after the hub lock has ended, so other users of the hub do not wait while the source is
    // created.
    auto source = daw::audio_graph::AudioInterfaceInputSource::create(std::move(ring), key, rate);
    if (!source) return std::unexpected(AudioError::io_error("audio_interface_input: " + source.error().display()));
    MixerInputBuild build;
    build.source = std::move(*source);
    return build;
}

std::expected<std::shared_ptr<daw::audio_graph::InputRing>, AudioError> RealMixerInputSourceFactory::acquire_capture_ring(
    std::string capture_key, InputRingKey ring_key) {
    std::shared_ptr<daw::audio_graph::InputRing> ring;
    {
        const std::scoped_lock lock(hub_->mutex);
        auto acquired = hub_->hub.acquire(ring_key);
        if (!acquired) return std::unexpected(std::move(acquired.error()));
        ring = std::move(*acquired);
    }
    const std::scoped_lock lock(capture_mutex_);
    // Reached only after a successful acquire, so a failure leaves the map as it was. A repeated
    // capture key replaces the ring key stored before.
    capture_input_keys_.insert_or_assign(std::move(capture_key), ring_key);
    return ring;
}

// Only forgets that the capture wants its ring. The hub is not touched, so the key stays there
// until a later tick_cleanup finds it unwanted.
void RealMixerInputSourceFactory::release_capture_key(std::string_view capture_key) {
    const std::scoped_lock lock(capture_mutex_);
    (void)take(capture_input_keys_, capture_key);
}

void RealMixerInputSourceFactory::release_capture_keys() {
    const std::scoped_lock lock(capture_mutex_);
    capture_input_keys_.clear();
}

// Releases each key active in the hub that neither map wants, and returns how many there were.
// With A, B and C active, a track on A and a capture on B, it releases C and returns 1.
std::size_t RealMixerInputSourceFactory::tick_cleanup() {
    // May hold the same key several times when users share a ring, which does no harm because it
    // is only searched.
    std::vector<InputRingKey> wanted;
    {
        const std::scoped_lock lock(active_mutex_);
        for (const auto& [track, key] : active_input_keys_) wanted.push_back(key);
    }
    {
        const std::scoped_lock lock(capture_mutex_);
        for (const auto& [capture, key] : capture_input_keys_) wanted.push_back(key);
    }
    const std::scoped_lock lock(hub_->mutex);
    std::vector<InputRingKey> stale = hub_->hub.active_keys_snapshot();
    std::erase_if(stale, [&](const InputRingKey& key) { return std::ranges::find(wanted, key) != wanted.end(); });
    for (const InputRingKey& key : stale) hub_->hub.release(key);
    hub_->hub.gc();
    return stale.size();
}

// One lock covers all the releases and the collection after them, so nobody sees the hub halfway.
// An empty list still runs the collection.
void RealMixerInputSourceFactory::release_keys(const std::vector<InputRingKey>& keys) {
    const std::scoped_lock lock(hub_->mutex);
    for (const InputRingKey& key : keys) hub_->hub.release(key);
    hub_->hub.gc();
}

// Drops both the track input and the capture stored under this id, then releases their keys at
// once instead of waiting for tick_cleanup.
void RealMixerInputSourceFactory::forget_track(std::string_view track_id) {
    std::vector<InputRingKey> keys;
    {
        const std::scoped_lock lock(active_mutex_);
        if (auto key = take(active_input_keys_, track_id)) keys.push_back(*key);
    }
    {
        const std::scoped_lock lock(capture_mutex_);
        // When input and capture share one ring key, it goes into the list once and is released
        // once.
        if (auto key = take(capture_input_keys_, track_id); key && std::ranges::find(keys, *key) == keys.end()) {
            keys.push_back(*key);
        }
    }
    release_keys(keys);
}

// Each map is read and cleared under one hold of its mutex, so an entry added by another thread
// cannot be erased without its key having been gathered.
void RealMixerInputSourceFactory::forget_all_tracks() {
    std::vector<InputRingKey> keys;
    const auto add_unique = [&](const InputRingKey& key) {
        if (std::ranges::find(keys, key) == keys.end()) keys.push_back(key);
    };
    {
        const std::scoped_lock lock(active_mutex_);
        for (const auto& [track, key] : active_input_keys_) add_unique(key);
        active_input_keys_.clear();
    }
    {
        const std::scoped_lock lock(capture_mutex_);
        for (const auto& [capture, key] : capture_input_keys_) add_unique(key);
        capture_input_keys_.clear();
    }
    release_keys(keys);
}

void RealMixerInputSourceFactory::reset_for_engine_sample_rate(std::uint32_t rate) {
    {
        const std::scoped_lock lock(active_mutex_);
        // Cleared before the hub is reset, so a track's key is recorded again only when its input
        // is next built.
        active_input_keys_.clear();
    }
    const std::scoped_lock lock(hub_->mutex);
    hub_->hub.reset_for_engine_sample_rate(rate);
}

} // namespace korvanel::audio_engine
