/*
 * Lets a test keep hold of the fake and of the counter while the code under test makes as many
 * back ends as it likes. The factory captures both shared pointers and gives copies to each back
 * end it builds, so the count adds up over all of them and outlives each one. Only list_devices
 * touches the counter, and the other overrides pass their arguments and results straight through.
 */
#pragma once
// A back end for tests that forwards everything to one shared fake and
// counts the device listings made through it, so a test sees how often a
// component enumerated.

#include <atomic>
#include <memory>

#include "daw/audio_device/fake_audio_backend.hpp"
#include "korvanel/audio_engine/audio_backend_factory.hpp"

namespace korvanel::audio_engine::testing {

using daw::audio_device::AudioBackend;
using daw::audio_device::AudioDeviceDirection;
using daw::audio_device::AudioDeviceId;
using daw::audio_device::AudioDeviceInfo;
using daw::audio_device::DeviceConfig;

class CountingBackend final : public AudioBackend {
public:
    // Both pointers must be set, since the methods dereference them without a check.
    CountingBackend(std::shared_ptr<daw::audio_device::FakeAudioBackend> fake, std::shared_ptr<std::atomic<int>> lists)
        : fake_(std::move(fake)), lists_(std::move(lists)) {}

    [[nodiscard]] std::string_view short_name() const noexcept override { return fake_->short_name(); }
    [[nodiscard]] std::expected<std::vector<AudioDeviceInfo>, daw::audio_api::AudioError> list_devices(
        AudioDeviceDirection direction) override {
        // Raised before the call is forwarded, so a listing that fails is counted too. The counter
        // is atomic, so back ends used on different threads can share it.
        ++*lists_;
        return fake_->list_devices(direction);
    }
    [[nodiscard]] std::expected<DeviceConfig, daw::audio_api::AudioError> query_default_config(
        const std::optional<AudioDeviceId>& device) override {
        return fake_->query_default_config(device);
    }
    [[nodiscard]] std::expected<daw::audio_device::OpenedStream, daw::audio_api::AudioError> start_stream(
        const std::optional<AudioDeviceId>& device, const DeviceConfig& requested,
        daw::audio_device::RenderCallback render) override {
        return fake_->start_stream(device, requested, std::move(render));
    }
    [[nodiscard]] std::expected<daw::audio_device::OpenedInputStream, daw::audio_api::AudioError> start_input_stream(
        const std::optional<AudioDeviceId>& device, const DeviceConfig& config,
        daw::audio_device::InputCallback callback) override {
        return fake_->start_input_stream(device, config, std::move(callback));
    }

private:
    std::shared_ptr<daw::audio_device::FakeAudioBackend> fake_;
    std::shared_ptr<std::atomic<int>> lists_;
};

// A factory of counting back ends over `fake`; `lists` counts every listing.
inline AudioBackendFactory counting_factory(std::shared_ptr<daw::audio_device::FakeAudioBackend> fake,
                                            std::shared_ptr<std::atomic<int>> lists) {
    // Never returns an error itself, although the factory type allows one; failures can come only
    // from the fake behind the back end.
    return [fake = std::move(fake), lists = std::move(lists)]()
               -> std::expected<std::shared_ptr<AudioBackend>, daw::audio_api::AudioError> {
        // The captures are copied, not moved, because the factory can be called again and each
        // back end must get the same fake and counter.
        return std::make_shared<CountingBackend>(fake, lists);
    };
}

} // namespace korvanel::audio_engine::testing
