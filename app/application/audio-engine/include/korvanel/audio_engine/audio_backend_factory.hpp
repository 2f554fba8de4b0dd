#pragma once
// Where the engine side gets a fresh audio back end for each device scan and
// each engine it opens: the system's back end in the application, a shared
// fake in tests. Called on control threads; may block while it probes.

#include <expected>
#include <functional>
#include <memory>

#include "daw/audio_api/audio_error.hpp"
#include "daw/audio_device/audio_backend.hpp"

namespace korvanel::audio_engine {

using AudioBackendFactory =
    std::function<std::expected<std::shared_ptr<daw::audio_device::AudioBackend>, daw::audio_api::AudioError>()>;

// A new system back end on every call.
[[nodiscard]] AudioBackendFactory system_audio_backend_factory();

} // namespace korvanel::audio_engine
