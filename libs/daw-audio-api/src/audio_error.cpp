/*
 * Builds audio errors from a kind and a detail text, and turns them into one readable line. The
 * factories that take a detail receive it by value and move it into the error; the others leave it
 * empty, and display prints a fixed sentence for those kinds without reading it.
 */
#include "daw/audio_api/audio_error.hpp"

#include <utility>

namespace daw::audio_api {

AudioError AudioError::device_not_found(std::string detail) {
    return {AudioErrorKind::DeviceNotFound, std::move(detail)};
}
AudioError AudioError::unsupported_config(std::string detail) {
    return {AudioErrorKind::UnsupportedConfig, std::move(detail)};
}
AudioError AudioError::stream_build_failed(std::string detail) {
    return {AudioErrorKind::StreamBuildFailed, std::move(detail)};
}
AudioError AudioError::command_queue_full() { return {AudioErrorKind::CommandQueueFull, {}}; }
AudioError AudioError::engine_not_started() { return {AudioErrorKind::EngineNotStarted, {}}; }
AudioError AudioError::io_error(std::string detail) { return {AudioErrorKind::IoError, std::move(detail)}; }

std::string AudioError::display() const {
    switch (kind_) {
    case AudioErrorKind::DeviceNotFound: return "audio device not found: " + detail_;
    case AudioErrorKind::UnsupportedConfig: return "unsupported audio config: " + detail_;
    case AudioErrorKind::StreamBuildFailed: return "audio stream build failed: " + detail_;
    case AudioErrorKind::CommandQueueFull: return "audio command queue is full";
    case AudioErrorKind::EngineNotStarted: return "audio engine not started";
    case AudioErrorKind::IoError: return "audio io error: " + detail_;
    }
    // Reached only if kind_ holds a value that no case names; without it control would run off the
    // end of a function that must return a string.
    return "audio io error: " + detail_;
}

} // namespace daw::audio_api
