#pragma once
// The choice of a stream's rate, channel count and buffer size among the
// 32-bit float configuration ranges a device offers, with the diagnostic lines
// the choice prints, and the report of an open built from it. Pure functions
// over plain values: any thread. Every back end opens its streams through
// them, so each fallback is the same everywhere.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daw/audio_api/audio_error.hpp"
#include "daw/audio_device/audio_backend.hpp"
#include "daw/audio_device/audio_device_info.hpp"

namespace daw::audio_device {

struct BufferFrameRange {
    std::uint32_t min = 0;
    std::uint32_t max = 0;

    friend bool operator==(const BufferFrameRange&, const BufferFrameRange&) = default;
};

// One 32-bit float configuration range of a device for one direction.
struct SupportedConfigRange {
    std::uint16_t channels = 0;
    std::uint32_t min_sample_rate = 0;
    std::uint32_t max_sample_rate = 0;
    std::optional<BufferFrameRange> buffer_frames; // none: the device states no buffer range

    friend bool operator==(const SupportedConfigRange&, const SupportedConfigRange&) = default;
};

struct StreamConfigChoice {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    std::optional<std::uint32_t> fixed_buffer_frames; // none: the device's default buffer size
    // Lines for standard error, each ending in a line break: the fallbacks
    // taken, then the configuration line.
    std::vector<std::string> diagnostics;
};

// Output: the range with the fewest channels still at least the requested
// count (0 counts as 1; first on a tie), else the one with the most channels
// (last on a tie), among the ranges holding the requested rate; when none holds
// it, among all ranges at the chosen range's maximum rate. A requested buffer
// inside the chosen range's stated buffer range is kept; outside it, the
// device default is used. `backend_name` is the back end's short name.
// Fails with UnsupportedConfig "device exposes no f32 output config" when
// `f32_ranges` is empty.
[[nodiscard]] std::expected<StreamConfigChoice, audio_api::AudioError> choose_output_stream_config(
    std::span<const SupportedConfigRange> f32_ranges, const DeviceConfig& requested, std::string_view backend_name);

// Input: the requested channel count is ignored; the range with the most
// channels (last on a tie) among those holding the rate, else among all at its
// maximum rate (the consumer converts the rate). An out-of-range buffer request
// silently falls back to the device default. Fails with UnsupportedConfig
// "input device exposes no f32 config" when `f32_ranges` is empty.
[[nodiscard]] std::expected<StreamConfigChoice, audio_api::AudioError> choose_input_stream_config(
    std::span<const SupportedConfigRange> f32_ranges, const DeviceConfig& requested, std::string_view backend_name,
    std::string_view device_name);

// Writes the choice's diagnostic lines to standard error.
void print_diagnostics(const StreamConfigChoice& choice);

// What an open reports: the device, the stream, the chosen rate and channels,
// and the buffer the stream really got (not the one asked for).
[[nodiscard]] OpenedStream opened_stream(AudioDeviceId device, std::unique_ptr<StreamHandle> stream,
                                         const StreamConfigChoice& choice);
[[nodiscard]] OpenedInputStream opened_input_stream(AudioDeviceId device, std::unique_ptr<StreamHandle> stream,
                                                    const StreamConfigChoice& choice);

// A listed device as a system host describes it: its id from `direction` and
// `name`, and max_channels the largest of `default_channels` and the channel
// counts of its 32-bit float ranges.
[[nodiscard]] AudioDeviceInfo describe_listed_device(AudioDeviceDirection direction, std::string name,
                                                     std::uint16_t default_channels,
                                                     std::span<const SupportedConfigRange> f32_ranges,
                                                     bool is_default);

} // namespace daw::audio_device
