/*
 * Adapts the shared mixer input source factory to the port interface that the worker uses, passing
 * calls straight through and sharing ownership of the factory.
 */
#include "korvanel/engine_worker/mixer_input_factory_port.hpp"

#include <utility>

namespace korvanel::engine_worker {

RealMixerInputFactoryPort::RealMixerInputFactoryPort(std::shared_ptr<audio_engine::RealMixerInputSourceFactory> factory)
    : factory_(std::move(factory)) {}

// The worker cycle calls this on every pass and has no use for the result, so it is discarded.
void RealMixerInputFactoryPort::tick_cleanup() { (void)factory_->tick_cleanup(); }

std::expected<std::shared_ptr<daw::audio_graph::InputRing>, std::string> RealMixerInputFactoryPort::acquire_capture_ring(
    std::string capture_key, daw::audio_device::InputRingKey ring_key) {
    auto ring = factory_->acquire_capture_ring(std::move(capture_key), ring_key);
    // The factory's typed error becomes its display text here, because the port promises callers a
    // plain string that they can put in a log line.
    if (!ring) return std::unexpected(ring.error().display());
    return std::move(*ring);
}

void RealMixerInputFactoryPort::release_capture_key(std::string_view capture_key) {
    factory_->release_capture_key(capture_key);
}

void RealMixerInputFactoryPort::release_capture_keys() { factory_->release_capture_keys(); }

void RealMixerInputFactoryPort::reset_for_engine_sample_rate(std::uint32_t sample_rate) {
    factory_->reset_for_engine_sample_rate(sample_rate);
}

std::shared_ptr<MixerInputFactoryPort> real_mixer_input_factory_port(
    std::shared_ptr<audio_engine::RealMixerInputSourceFactory> factory) {
    return std::make_shared<RealMixerInputFactoryPort>(std::move(factory));
}

} // namespace korvanel::engine_worker
