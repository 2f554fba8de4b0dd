/*
 * Supplies the default way to reach the system's audio devices: every call of the returned
 * function asks for a backend anew and hands it over under shared ownership, or passes the error
 * on.
 */
#include "korvanel/audio_engine/audio_backend_factory.hpp"

#include "daw/audio_rtaudio/system_audio_backend.hpp"

namespace korvanel::audio_engine {

AudioBackendFactory system_audio_backend_factory() {
    return []() -> std::expected<std::shared_ptr<daw::audio_device::AudioBackend>, daw::audio_api::AudioError> {
        auto backend = daw::audio_rtaudio::make_system_audio_backend();
        if (!backend) return std::unexpected(std::move(backend.error()));
        return std::shared_ptr<daw::audio_device::AudioBackend>(std::move(*backend));
    };
}

} // namespace korvanel::audio_engine
