/*
 * Keeps the list of registered streams and turns RtAudio's error reports into cleared liveness
 * flags. The error callback names no stream, so report() asks the entries' own predicates which of
 * them is affected. One mutex guards the list and the last error, and the predicates run while it
 * is held.
 */
#include "daw/audio_rtaudio/rtaudio_stream_registry.hpp"

#include <algorithm>
#include <cstdio>

namespace daw::audio_rtaudio {

RtAudioStreamRegistry& RtAudioStreamRegistry::process_wide() {
    static RtAudioStreamRegistry registry;
    return registry;
}

void RtAudioStreamRegistry::error_callback(RtAudioError::Type type, const std::string& text) {
    process_wide().report(type, text);
}

std::uint64_t RtAudioStreamRegistry::add(Entry entry) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    entries_.emplace_back(id, std::move(entry));
    return id;
}

void RtAudioStreamRegistry::remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& e) { return e.first == id; });
}

namespace {

// RtAudio's callback loops report a lost buffer as a warning ending in
// "underrun." or "overrun."; the stream goes on.
bool xrun_notice(const std::string& text) { return text.ends_with("underrun.") || text.ends_with("overrun."); }

} // namespace

void RtAudioStreamRegistry::report(RtAudioError::Type type, const std::string& text) {
    if (type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING) {
        std::fprintf(stderr, "[audio] rtaudio warning: %s\n", text.c_str());
        if (type == RtAudioError::DEBUG_WARNING || xrun_notice(text)) return;
        std::lock_guard lock(mutex_);
        // The thread is the only clue to the stream concerned: a warning raised inside a callback
        // loop marks the stream whose callbacks run there, and one from elsewhere marks none.
        for (const auto& [id, entry] : entries_) {
            if (entry.on_callback_thread && entry.on_callback_thread()) entry.alive->store(false);
        }
        return;
    }
    std::fprintf(stderr, "[audio] rtaudio error: %s\n", text.c_str());
    std::lock_guard lock(mutex_);
    // Kept before the type is checked, so a failed start can quote errors that mark no stream.
    last_error_ = text;
    if (type != RtAudioError::SYSTEM_ERROR && type != RtAudioError::DRIVER_ERROR) return;
    for (const auto& [id, entry] : entries_) {
        if (entry.stopped_unpaused()) entry.alive->store(false);
    }
}

std::string RtAudioStreamRegistry::last_error() const {
    std::lock_guard lock(mutex_);
    return last_error_;
}

} // namespace daw::audio_rtaudio
