/*
 * Shares one open input stream per device among the keys that ask for it. acquire() finds or opens
 * the stream in streams_, notes in registrations_ which device the key landed on, and has the
 * stream's entry create the ring. Closing takes two steps: release() only drops the key's
 * registration, and gc() later erases streams that neither a key nor a live ring needs. No lock
 * guards the two maps here, so calls must not overlap.
 */
#include "daw/audio_graph/input_ring_hub.hpp"

#include <algorithm>
#include <unordered_set>

namespace daw::audio_graph {

using audio_device::AudioDeviceDirection;
using audio_device::AudioDeviceId;
using audio_device::InputRingKey;

InputRingHub::InputRingHub(std::shared_ptr<audio_device::AudioBackend> backend, std::uint32_t engine_sample_rate)
    : backend_(std::move(backend)), engine_sample_rate_(engine_sample_rate) {}

std::expected<std::shared_ptr<InputRing>, audio_api::AudioError> InputRingHub::acquire(const InputRingKey& key) {
    std::optional<AudioDeviceId> device = key.device_id;
    if (!device) {
        // A failed listing only loses the lookup of an already open default stream.
        if (auto inputs = backend_->list_devices(AudioDeviceDirection::Input)) {
            const auto found = std::ranges::find_if(*inputs, [](const auto& d) { return d.is_default; });
            if (found != inputs->end()) device = found->id;
        }
    }
    if (device) {
        if (auto open = streams_.find(*device); open != streams_.end()) {
            if (open->second.is_active()) {
                registrations_.insert_or_assign(key, *device);
                return open->second.create_ring();
            }
            // A stopped stream is dropped here, so the open below can put a fresh one under the
            // same id.
            streams_.erase(open);
        }
    }

    // Asks for enough channels to reach the key's last one: index 2 with count 2 gives 4. The sum
    // is made in 32 bits so that it cannot wrap before the clamp.
    const auto channels = static_cast<std::uint16_t>(
        std::clamp<std::uint32_t>(std::uint32_t(key.channel_index) + key.channel_count, 1, 65535));
    auto fanout = std::make_shared<InputFanout>();
    auto opened = backend_->start_input_stream(
        key.device_id, {engine_sample_rate_, kRequestedBufferFrames, channels},
        [fanout](std::span<const float> interleaved, std::uint16_t native, audio_device::CallbackTiming timing) {
            fanout->deliver_realtime(interleaved, native, timing.frame_time);
        });
    if (!opened) return std::unexpected(std::move(opened.error()));

    // The entry is filed under the id the back end reports, since the key may name no device at
    // all.
    const AudioDeviceId reported = opened->device_id;
    auto entry = streams_.find(reported);
    if (entry != streams_.end() && entry->second.is_active()) {
        // The back end opened a device that already streams here (the default
        // device, when its lookup failed): replacing the entry would silence
        // every ring on it, so the new stream is closed and the old one shared.
        opened->stream.reset();
    } else {
        // try_emplace leaves an existing entry as it is, so a stopped one has to go first.
        if (entry != streams_.end()) streams_.erase(entry);
        entry = streams_
                    .try_emplace(reported, std::move(opened->stream), std::move(fanout), opened->sample_rate,
                                 opened->buffer_frames, opened->channels)
                    .first;
    }
    // A key has one registration however often it is acquired, and the latest device replaces the
    // earlier one.
    registrations_.insert_or_assign(key, reported);
    return entry->second.create_ring();
}

void InputRingHub::release(const InputRingKey& key) { registrations_.erase(key); }

void InputRingHub::gc() {
    std::unordered_set<AudioDeviceId> wanted;
    for (const auto& [key, device] : registrations_) wanted.insert(device);
    std::erase_if(streams_, [&](const auto& entry) {
        return !wanted.contains(entry.first) && entry.second.live_rings() == 0;
    });
}

std::vector<InputRingKey> InputRingHub::active_keys_snapshot() const {
    std::vector<InputRingKey> keys;
    keys.reserve(registrations_.size());
    for (const auto& [key, device] : registrations_) keys.push_back(key);
    return keys;
}

void InputRingHub::reset_for_engine_sample_rate(std::uint32_t rate) {
    engine_sample_rate_ = rate;
    streams_.clear();
    registrations_.clear();
}

} // namespace daw::audio_graph
