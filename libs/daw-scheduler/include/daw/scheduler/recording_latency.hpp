#pragma once
// The latency figures of a recording input, asked for by the playback session
// when it commits a recorded take. What the figures mean and how they are
// combined belongs to the provider and the session; this only carries them.

#include <cstdint>
#include <string_view>

namespace daw::scheduler {

struct RecordingLatencyProfile {
    std::uint32_t input_latency = 0;
    std::uint32_t output_latency = 0;
    std::uint32_t plugin_delay = 0;
    std::int32_t manual_offset = 0; // the provider's own figure; may be negative
    friend bool operator==(const RecordingLatencyProfile&, const RecordingLatencyProfile&) = default;
};

class RecordingLatencyProvider {
public:
    virtual ~RecordingLatencyProvider() = default;
    [[nodiscard]] virtual RecordingLatencyProfile profile_for(std::string_view key) const = 0;
};

class NoRecordingLatency final : public RecordingLatencyProvider {
public:
    [[nodiscard]] RecordingLatencyProfile profile_for(std::string_view) const override { return {}; }
};

} // namespace daw::scheduler
