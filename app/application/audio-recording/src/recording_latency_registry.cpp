/*
 * Keeps the latencies of each track and one manual offset for all tracks, and joins them into a
 * profile on request. The map is replaced whole under the mutex, while the offset is an atomic
 * outside it. The provider forwards lookups to a registry it shares, which must not be null.
 */
#include "korvanel/audio_recording/recording_latency_registry.hpp"

#include <utility>

namespace korvanel::audio_recording {

void RecordingLatencyRegistry::install_profiles(RecordingLatencyProfiles profiles) {
    RecordingLatencyProfiles replaced;
    {
        const std::scoped_lock lock(mutex_);
        replaced = std::exchange(profiles_, std::move(profiles));
    }
    // The old map is freed outside the lock, so readers never wait for it.
}

daw::scheduler::RecordingLatencyProfile RecordingLatencyRegistry::profile_for(std::string_view track_id) const {
    // A track missing from the map keeps the default latencies and still gets the manual offset.
    daw::scheduler::RecordingLatencyProfile profile;
    {
        const std::scoped_lock lock(mutex_);
        if (const auto found = profiles_.find(track_id); found != profiles_.end()) {
            profile.input_latency = found->second.input;
            profile.output_latency = found->second.output;
            profile.plugin_delay = found->second.plugin_delay;
        }
    }
    // Read after the lock is released, so an offset set meanwhile may join latencies looked up
    // just before.
    profile.manual_offset = manual_offset();
    return profile;
}

void RecordingLatencyRegistry::set_manual_offset(std::int32_t offset_samples) noexcept {
    manual_offset_.store(offset_samples, std::memory_order_relaxed);
}

std::int32_t RecordingLatencyRegistry::manual_offset() const noexcept {
    return manual_offset_.load(std::memory_order_relaxed);
}

RegistryRecordingLatencyProvider::RegistryRecordingLatencyProvider(
    std::shared_ptr<const RecordingLatencyRegistry> registry)
    : registry_(std::move(registry)) {}

daw::scheduler::RecordingLatencyProfile RegistryRecordingLatencyProvider::profile_for(std::string_view track_id) const {
    return registry_->profile_for(track_id);
}

} // namespace korvanel::audio_recording
