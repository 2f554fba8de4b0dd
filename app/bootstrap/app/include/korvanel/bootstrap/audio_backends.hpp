#pragma once
// The audio back end start-up hands to what it builds: the device runtime of
// the first engine, the device list cache, the input ring hub and the device
// subscriber. The system's in the application, the fake one in tests. A back
// end that cannot be made is replaced by one that answers that error to every
// call, so the components still come up and report it where they are used.
// Control threads.

#include "korvanel/audio_engine/audio_backend_factory.hpp"

#include <memory>

namespace korvanel::bootstrap {

[[nodiscard]] std::shared_ptr<daw::audio_device::AudioBackend> backend_or_unavailable(
    const audio_engine::AudioBackendFactory& backends);

} // namespace korvanel::bootstrap
