/*
 * Answers the output and input devices from one stored scan, so a backend is made and asked only
 * when nothing is stored or the caller forces it. Both lists must succeed before anything is
 * stored; after a failure the next call tries again. The mutex is held through the whole scan, so
 * a second caller waits and, unless it forces a scan too, gets the stored result.
 */
#include "korvanel/audio_engine/audio_device_list_cache.hpp"

#include <algorithm>

namespace korvanel::audio_engine {

using daw::audio_device::AudioDeviceDirection;

namespace {

template <typename Dto>
std::expected<std::vector<Dto>, std::string> list(daw::audio_device::AudioBackend& backend,
                                                  AudioDeviceDirection direction) {
    auto devices = backend.list_devices(direction);
    if (!devices) return std::unexpected(devices.error().display());
    std::vector<Dto> dtos;
    dtos.reserve(devices->size());
    std::ranges::transform(*devices, std::back_inserter(dtos), &Dto::from_info);
    return dtos;
}

} // namespace

AudioDeviceListCache::AudioDeviceListCache(AudioBackendFactory backends) : backends_(std::move(backends)) {}

std::expected<ScannedAudioDevices, std::string> AudioDeviceListCache::scan(bool force) {
    const std::scoped_lock lock(mutex_);
    // Dropped before the new scan starts: a forced scan that fails leaves nothing stored, not the
    // old lists.
    if (force) cached_.reset();
    if (cached_) return *cached_;
    auto backend = backends_();
    if (!backend) return std::unexpected(backend.error().display());
    auto outputs = list<AudioOutputDeviceDto>(**backend, AudioDeviceDirection::Output);
    if (!outputs) return std::unexpected(std::move(outputs.error()));
    auto inputs = list<AudioInputDeviceDto>(**backend, AudioDeviceDirection::Input);
    if (!inputs) return std::unexpected(std::move(inputs.error()));
    cached_ = ScannedAudioDevices{std::move(*outputs), std::move(*inputs)};
    return *cached_;
}

void AudioDeviceListCache::invalidate() {
    const std::scoped_lock lock(mutex_);
    cached_.reset();
}

} // namespace korvanel::audio_engine
