#pragma once
// Turns a track input into a ready mixer source plus the taps the mixer must
// feed for it, and keeps the books of which device input rings each track
// (monitoring) and each recording capture holds, so that the shared hub's
// registrations are given back once nobody uses them (`tick_cleanup`, once
// per engine-worker cycle). Command threads build and forget, the engine
// worker cleans up and takes capture rings. The three locks are taken one
// after another; the only nesting is hub, then track keys, in a failed build.
// Errors are AudioError values.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "daw/audio_api/audio_error.hpp"
#include "daw/audio_api/audio_source.hpp"
#include "daw/audio_device/input_ring_key.hpp"
#include "daw/audio_graph/input_ring.hpp"
#include "daw/audio_graph/input_ring_hub.hpp"
#include "daw/core/source_id.hpp"
#include "daw/mixer/output_tap.hpp"
#include "korvanel/audio_engine/audio_source_registry.hpp"
#include "korvanel/audio_engine/mixer_input_build_spec.hpp"

namespace korvanel::audio_engine {

using daw::audio_api::AudioError;
using daw::audio_device::InputRingKey;

// A tap the caller registers with the mixer so the audio thread fills what
// the new source reads.
struct TrackTapRegistration {
    // The source whose output fills the tap: the upstream track's bus as the
    // factory builds it (its instrument once the wiring knows of one).
    daw::core::AudioSourceId upstream_source_id;
    std::shared_ptr<daw::mixer::TrackOutputTap> tap;
};
struct ReturnTapRegistration {
    std::uint8_t return_index = 0;
    std::shared_ptr<daw::mixer::ReturnOutputTap> tap;
};
using MixerInputTapRegistration = std::variant<TrackTapRegistration, ReturnTapRegistration>;

// No source (empty taps) or a source with its taps.
struct MixerInputBuild {
    std::unique_ptr<daw::audio_api::AudioSource> source;
    std::vector<MixerInputTapRegistration> taps;
};

// The source and tap of a track's or return's output taken as an input; no
// source for any other input. Opens no device input: any thread.
[[nodiscard]] MixerInputBuild build_output_tap_input(const MixerInputBuildSpec& spec);

class MixerInputSourceFactory {
public:
    virtual ~MixerInputSourceFactory() = default;
    [[nodiscard]] virtual std::expected<MixerInputBuild, AudioError> build_with_taps(
        std::string_view track_id, const MixerInputBuildSpec& spec) = 0;
};

// The device input streams and rings, shared with whoever else takes rings.
struct GuardedInputRingHub {
    explicit GuardedInputRingHub(daw::audio_graph::InputRingHub ring_hub) : hub(std::move(ring_hub)) {}

    std::mutex mutex;
    daw::audio_graph::InputRingHub hub;
};
using SharedInputRingHub = std::shared_ptr<GuardedInputRingHub>;

class RealMixerInputSourceFactory final : public MixerInputSourceFactory {
public:
    static constexpr std::size_t kTapSamples = 8192;

    explicit RealMixerInputSourceFactory(SharedInputRingHub hub);

    [[nodiscard]] std::expected<MixerInputBuild, AudioError> build_with_taps(std::string_view track_id,
                                                                           const MixerInputBuildSpec& spec) override;

    // A ring for a recording capture, registered with the hub and kept under `capture_key`.
    [[nodiscard]] std::expected<std::shared_ptr<daw::audio_graph::InputRing>, AudioError> acquire_capture_ring(
        std::string capture_key, InputRingKey ring_key);
    // Forget capture keys; the hub registrations go back with `tick_cleanup`.
    void release_capture_key(std::string_view capture_key);
    void release_capture_keys();

    // Releases every hub registration no track or capture wants; the count released.
    std::size_t tick_cleanup();
    // Forget the track's monitoring key and its capture key, releasing both now.
    void forget_track(std::string_view track_id);
    void forget_all_tracks();
    // Forgets the tracks' keys (captures stay) and resets the hub to `rate`.
    void reset_for_engine_sample_rate(std::uint32_t rate);

    [[nodiscard]] const SharedInputRingHub& hub() const noexcept { return hub_; }
    [[nodiscard]] std::optional<InputRingKey> active_input_key(std::string_view track_id) const;

private:
    std::expected<MixerInputBuild, AudioError> build_interface_input(std::string_view track_id,
                                                                    const daw::audio_graph::ResolvedInputPort& port);
    void drop_track_key(std::string_view track_id);
    void release_keys(const std::vector<InputRingKey>& keys);

    SharedInputRingHub hub_;
    mutable std::mutex active_mutex_;
    TextMap<InputRingKey> active_input_keys_;
    std::mutex capture_mutex_;
    TextMap<InputRingKey> capture_input_keys_;
};

} // namespace korvanel::audio_engine
