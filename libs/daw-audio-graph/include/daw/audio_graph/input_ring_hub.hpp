#pragma once
// Opens at most one input stream per device and fans its samples out into one
// ring per requested channel range (InputRingKey); counts which keys are
// registered and closes the streams nobody needs. The hub has no lock of its
// own: its owner serialises every call (control threads; calls may block on
// the back end). Back-end failures are returned unchanged as AudioError.

#include <cstdint>
#include <expected>
#include <memory>
#include <unordered_map>
#include <vector>

#include "daw/audio_api/audio_error.hpp"
#include "daw/audio_device/audio_backend.hpp"
#include "daw/audio_device/input_ring_key.hpp"
#include "daw/audio_graph/input_ring.hpp"
#include "daw/audio_graph/input_stream_entry.hpp"

namespace daw::audio_graph {

class InputRingHub {
public:
    // The buffer size asked of every input stream, in frames.
    static constexpr std::uint32_t kRequestedBufferFrames = 512;

    InputRingHub(std::shared_ptr<audio_device::AudioBackend> backend, std::uint32_t engine_sample_rate);

    // A new ring for `key`, on the device's open stream when it still runs, else
    // on a newly opened one; registers the key.
    [[nodiscard]] std::expected<std::shared_ptr<InputRing>, audio_api::AudioError> acquire(
        const audio_device::InputRingKey& key);
    // Removes the key's registration, if any; run gc() after it.
    void release(const audio_device::InputRingKey& key);
    // Closes every stream that neither a registered key nor a live ring uses.
    void gc();
    [[nodiscard]] std::vector<audio_device::InputRingKey> active_keys_snapshot() const;
    // Sets the rate for new streams and drops every stream and registration;
    // rings already handed out stay alive but receive nothing more.
    void reset_for_engine_sample_rate(std::uint32_t rate);

    [[nodiscard]] std::uint32_t engine_sample_rate() const noexcept { return engine_sample_rate_; }
    [[nodiscard]] std::size_t open_streams() const noexcept { return streams_.size(); }

private:
    std::shared_ptr<audio_device::AudioBackend> backend_;
    std::unordered_map<audio_device::AudioDeviceId, InputStreamEntry> streams_; // by the id actually opened
    std::unordered_map<audio_device::InputRingKey, audio_device::AudioDeviceId> registrations_;
    std::uint32_t engine_sample_rate_;
};

} // namespace daw::audio_graph
