#pragma once
// The real mixer input source factory seen as the engine worker's
// `MixerInputFactoryPort` (capture rings and keys, the per-cycle cleanup) and
// as the playback session's `MixerInputSourceFactory` (reset for a new engine
// rate). It shares the factory, which stays usable by command threads; every
// call is forwarded, so the factory's locks and errors hold (error values
// become their display texts).

#include "korvanel/engine_worker/recording_ports.hpp"

#include "korvanel/audio_engine/mixer_input_source_factory.hpp"
#include "korvanel/playback/engine_chores.hpp"

#include <memory>

namespace korvanel::engine_worker {

class RealMixerInputFactoryPort final : public MixerInputFactoryPort, public playback::MixerInputSourceFactory {
public:
    explicit RealMixerInputFactoryPort(std::shared_ptr<audio_engine::RealMixerInputSourceFactory> factory);

    void tick_cleanup() override;
    std::expected<std::shared_ptr<daw::audio_graph::InputRing>, std::string> acquire_capture_ring(
        std::string capture_key, daw::audio_device::InputRingKey ring_key) override;
    void release_capture_key(std::string_view capture_key) override;
    void release_capture_keys() override;
    void reset_for_engine_sample_rate(std::uint32_t sample_rate) override;

    [[nodiscard]] const std::shared_ptr<audio_engine::RealMixerInputSourceFactory>& factory() const noexcept {
        return factory_;
    }

private:
    std::shared_ptr<audio_engine::RealMixerInputSourceFactory> factory_;
};

// What `Engine::set_input_factory` takes for the real factory.
[[nodiscard]] std::shared_ptr<MixerInputFactoryPort> real_mixer_input_factory_port(
    std::shared_ptr<audio_engine::RealMixerInputSourceFactory> factory);

} // namespace korvanel::engine_worker
