#pragma once
// The latency figures of each track's recording path, installed as a whole by
// the engine worker and read by the recording side on other threads (mutex),
// plus one manual offset set by a command (atomic, no lock). Lookups of a
// track without figures answer zeros with the manual offset; nothing fails.

#include "daw/scheduler/recording_latency.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace korvanel::audio_recording {

// Input latency, output latency and plug-in delay compensation, in frames.
struct RecordingLatencyFrames {
    std::uint32_t input = 0;
    std::uint32_t output = 0;
    std::uint32_t plugin_delay = 0;
    friend bool operator==(const RecordingLatencyFrames&, const RecordingLatencyFrames&) = default;
};
using RecordingLatencyProfiles = std::map<std::string, RecordingLatencyFrames, std::less<>>;

class RecordingLatencyRegistry {
public:
    // Replaces every profile; an empty map clears them.
    void install_profiles(RecordingLatencyProfiles profiles);
    [[nodiscard]] daw::scheduler::RecordingLatencyProfile profile_for(std::string_view track_id) const;

    void set_manual_offset(std::int32_t offset_samples) noexcept;
    [[nodiscard]] std::int32_t manual_offset() const noexcept;

private:
    mutable std::mutex mutex_;
    RecordingLatencyProfiles profiles_;
    std::atomic<std::int32_t> manual_offset_{0};
};

// The registry seen through the playback session's provider interface.
class RegistryRecordingLatencyProvider final : public daw::scheduler::RecordingLatencyProvider {
public:
    explicit RegistryRecordingLatencyProvider(std::shared_ptr<const RecordingLatencyRegistry> registry);
    [[nodiscard]] daw::scheduler::RecordingLatencyProfile profile_for(std::string_view track_id) const override;

private:
    std::shared_ptr<const RecordingLatencyRegistry> registry_;
};

} // namespace korvanel::audio_recording
