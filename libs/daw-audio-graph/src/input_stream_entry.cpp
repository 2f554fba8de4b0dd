/*
 * Spreads one device stream's buffers over any number of rings. create_ring() puts a producer in a
 * slot of the shared fan-out and returns an InputRing with the matching consumer; the stream's
 * callback then feeds each filled slot through deliver_realtime(). The ring's lease empties that
 * slot when it is destroyed. Fan-out and ring count are held by shared pointers, so a ring may
 * outlive the entry that made it.
 */
#include "daw/audio_graph/input_stream_entry.hpp"

#include <algorithm>
#include <bit>

namespace daw::audio_graph {
namespace {

// Keeps a ring's producer registered in its stream's fan-out.
class InputRingRegistration final : public InputRingLease {
public:
    InputRingRegistration(std::shared_ptr<InputFanout> fanout, std::shared_ptr<std::atomic<std::size_t>> live_rings,
                          std::size_t slot)
        : fanout_(std::move(fanout)), live_rings_(std::move(live_rings)), slot_(slot) {}

    ~InputRingRegistration() override {
        {
            std::lock_guard lock(fanout_->mutex);
            // The slot is emptied but not removed, because other rings hold slot numbers that must
            // stay valid.
            if (slot_ < fanout_->slots.size()) fanout_->slots[slot_].reset();
        }
        live_rings_->fetch_sub(1);
    }

private:
    std::shared_ptr<InputFanout> fanout_;
    std::shared_ptr<std::atomic<std::size_t>> live_rings_;
    std::size_t slot_;
};

} // namespace

void InputFanout::deliver_realtime(std::span<const float> interleaved, std::uint16_t channels,
                                   std::optional<std::uint64_t> frame_time) noexcept {
    std::unique_lock lock(mutex, std::try_to_lock);
    if (!lock.owns_lock()) return; // a control thread is changing the list: drop this buffer
    for (auto& slot : slots) {
        if (slot) slot->deliver(interleaved, channels, frame_time);
    }
}

// Samples, not frames, for one ring: four device buffers or 40 ms, whichever is longer, rounded up
// to a power of two. At 48000 Hz, 256 frames and 2 channels, 1920 frames beat 1024, and 3840
// samples become 4096. Buffers count as at most 4096 frames, and zero arguments count as one.
std::size_t input_ring_capacity(std::uint32_t sample_rate, std::uint32_t buffer_frames,
                                std::uint16_t channels) noexcept {
    const std::size_t rate = std::max<std::uint32_t>(sample_rate, 1);
    const std::size_t buffer = std::max<std::uint32_t>(buffer_frames, 1);
    const std::size_t frames = std::max(4 * std::min<std::size_t>(buffer, 4096), rate / 25);
    return std::bit_ceil(std::max<std::size_t>(channels, 1) * frames);
}

InputStreamEntry::InputStreamEntry(std::unique_ptr<audio_device::StreamHandle> stream,
                                   std::shared_ptr<InputFanout> fanout, std::uint32_t device_sample_rate,
                                   std::uint32_t device_buffer_frames, std::uint16_t native_channels)
    : fanout_(std::move(fanout)),
      live_rings_(std::make_shared<std::atomic<std::size_t>>(0)),
      ring_capacity_(input_ring_capacity(device_sample_rate, device_buffer_frames, native_channels)),
      device_sample_rate_(device_sample_rate),
      device_buffer_frames_(device_buffer_frames),
      native_channels_(native_channels),
      stream_(std::move(stream)) {}

std::shared_ptr<InputRing> InputStreamEntry::create_ring() {
    // Allocated before the lock is taken, as callbacks drop their buffers while it is held.
    auto ring = std::make_shared<core::FloatRing>(ring_capacity_);
    auto start = std::make_shared<InputRingStart>();
    std::size_t slot = 0;
    {
        std::lock_guard lock(fanout_->mutex);
        const auto empty = std::find_if(fanout_->slots.begin(), fanout_->slots.end(),
                                        [](const auto& s) { return !s.has_value(); });
        // With no empty slot this is the old size, which is the index emplace_back fills.
        slot = static_cast<std::size_t>(empty - fanout_->slots.begin());
        if (empty == fanout_->slots.end()) {
            fanout_->slots.emplace_back(InputRingProducer(ring, start));
        } else {
            empty->emplace(ring, start);
        }
    }
    live_rings_->fetch_add(1);
    return std::make_shared<InputRing>(std::make_unique<InputRingRegistration>(fanout_, live_rings_, slot),
                                       ring_capacity_, InputRingConsumer(std::move(ring)), device_sample_rate_,
                                       device_buffer_frames_, native_channels_, std::move(start));
}

} // namespace daw::audio_graph
