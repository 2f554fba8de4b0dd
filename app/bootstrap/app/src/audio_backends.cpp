#include "korvanel/bootstrap/audio_backends.hpp"

namespace korvanel::bootstrap {
namespace {

using daw::audio_api::AudioError;
using namespace daw::audio_device;

class UnavailableAudioBackend final : public AudioBackend {
public:
    explicit UnavailableAudioBackend(AudioError error) : error_(std::move(error)) {}

    [[nodiscard]] std::string_view short_name() const noexcept override { return "none"; }
    [[nodiscard]] std::expected<std::vector<AudioDeviceInfo>, AudioError> list_devices(AudioDeviceDirection) override {
        // Copies the stored error rather than moving it, so a second or hundredth call still
        // answers with the full error; the other calls do the same.
        return std::unexpected(error_);
    }
    [[nodiscard]] std::expected<DeviceConfig, AudioError> query_default_config(
        const std::optional<AudioDeviceId>&) override {
        return std::unexpected(error_);
    }
    [[nodiscard]] std::expected<OpenedStream, AudioError> start_stream(const std::optional<AudioDeviceId>&,
                                                                      const DeviceConfig&, RenderCallback) override {
        return std::unexpected(error_);
    }
    [[nodiscard]] std::expected<OpenedInputStream, AudioError> start_input_stream(const std::optional<AudioDeviceId>&,
                                                                                 const DeviceConfig&,
                                                                                 InputCallback) override {
        return std::unexpected(error_);
    }

private:
    AudioError error_;
};

} // namespace

std::shared_ptr<AudioBackend> backend_or_unavailable(const audio_engine::AudioBackendFactory& backends) {
    auto backend = backends();
    if (backend) return std::move(*backend);
    return std::make_shared<UnavailableAudioBackend>(std::move(backend.error()));
}

} // namespace korvanel::bootstrap
