#pragma once
// The open RtAudio streams, process-wide, for RtAudio's error callback, which
// carries no user data. A system or driver error marks every stream that has
// stopped without being paused as no longer alive and is printed. Warnings are
// printed; one reported from a stream's own callback thread that is not an
// underrun or overrun notice (a write or read that failed, a device that
// cannot be prepared again: the device or its server is gone, and RtAudio
// would go on retrying it at full speed) marks that stream as no longer
// alive. Any thread: streams register on their owner's thread, reports come
// from RtAudio's threads.

#include <RtAudio.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace daw::audio_rtaudio {

class RtAudioStreamRegistry {
public:
    struct Entry {
        std::function<bool()> stopped_unpaused; // the stream is not running and was not paused
        std::shared_ptr<std::atomic<bool>> alive;
        std::function<bool()> on_callback_thread = {}; // the caller is the stream's callback thread
    };

    [[nodiscard]] static RtAudioStreamRegistry& process_wide();
    // The error callback handed to RtAudio; reports to process_wide().
    static void error_callback(RtAudioError::Type type, const std::string& text);

    [[nodiscard]] std::uint64_t add(Entry entry);
    // Once this returns, reports no longer touch the entry.
    void remove(std::uint64_t id);
    void report(RtAudioError::Type type, const std::string& text);
    // The text of the last error reported (not of warnings).
    [[nodiscard]] std::string last_error() const;

private:
    mutable std::mutex mutex_;
    std::uint64_t next_id_ = 0;
    std::vector<std::pair<std::uint64_t, Entry>> entries_;
    std::string last_error_;
};

} // namespace daw::audio_rtaudio
