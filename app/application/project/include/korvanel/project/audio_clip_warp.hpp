#pragma once
// Warp settings of an audio clip: how the clip's source audio is laid onto the
// beat timeline (off, following a source tempo, or pinned by markers).
// Plain values; any thread may use them. `normalize` never fails: it silently
// removes whatever it does not accept. The readers refuse bad JSON with the
// reader's error text and never normalise.

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::project {

namespace json = daw::core::json;

enum class WarpMode : std::uint8_t { Off, Follow, Markers };

constexpr std::array<std::string_view, 3> json_enum_names(json::Tag<WarpMode>) {
    return {"off", "follow", "markers"};
}

struct AudioWarpMarker {
    std::string id{};
    std::uint64_t source_frame = 0;
    double beat = 0.0;

    bool operator==(const AudioWarpMarker&) const = default;
};

struct AudioClipWarp {
    WarpMode mode = WarpMode::Off;
    std::optional<double> source_bpm{};
    std::optional<double> source_bpm_confidence{};
    std::optional<std::uint64_t> source_downbeat_frame{};
    // An absent list and an empty list are different states; both are kept.
    std::optional<std::vector<AudioWarpMarker>> markers{};
    std::optional<double> marker_beat_offset{};

    bool operator==(const AudioClipWarp&) const = default;

    // Cleans the warp in place so that the clip player can trust it: a usable
    // tempo, a confidence in [0, 1], strictly increasing unique markers, and a
    // mode that its data supports.
    void normalize();
};

// JSON form: "mode" always, every other member only when present ("markers"
// also when empty). Reading never normalises.
json::ReadResult<AudioWarpMarker> read_json(json::Tag<AudioWarpMarker>, const json::Value& value,
                                            const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const AudioWarpMarker& record);
json::ReadResult<AudioClipWarp> read_json(json::Tag<AudioClipWarp>, const json::Value& value,
                                          const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const AudioClipWarp& record);

// The same record read from a command argument.
[[nodiscard]] json::ReadResult<AudioClipWarp> read_audio_clip_warp(const json::Value& value);

} // namespace korvanel::project

// Its list is compiled once, in record_lists.cpp.
extern template class std::vector<korvanel::project::AudioWarpMarker>;
