#pragma once
// A project's MIDI tracks as a Standard MIDI File: format 1 at 480 ticks per
// quarter note, a conductor track with the tempo (ramps as quarter-beat steps)
// and time-signature changes, then one track per exported MIDI track with its
// name, initial program, notes and controller lanes. A loop region cuts the
// tracks to [start, end] and moves them to tick 0; a note that starts inside
// ends at the region's end at the latest, so no note is left hanging.
// Fails only with "Failed to encode MIDI: {}"; out-of-range values are limited
// or masked. Pure; any thread.

#include "korvanel/project/project.hpp"

#include "daw/core/json_read.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::midi_file {

namespace json = daw::core::json;

inline constexpr std::uint16_t export_ticks_per_quarter = 480;

enum class ExportSourceMode : std::uint8_t { Rendered, Source };

constexpr std::array<std::string_view, 2> json_enum_names(json::Tag<ExportSourceMode>) {
    return {"rendered", "source"};
}

struct ExportProjectMidiOptions {
    ExportSourceMode source_mode = ExportSourceMode::Rendered;
    std::optional<std::array<double, 2>> loop_region{}; // [start beat, end beat]
    bool include_muted = false;
    std::vector<std::string> track_ids{}; // empty: every track

    bool operator==(const ExportProjectMidiOptions&) const = default;
};

// Every key optional, unknown keys ignored, a wrong type refused with the
// reader's text; "loopRegion" is null or an array of exactly two numbers.
json::ReadResult<ExportProjectMidiOptions> read_json(json::Tag<ExportProjectMidiOptions>, const json::Value& value,
                                                     const json::ReadContext& context);

[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode(const project::Project& project,
                                                                           const ExportProjectMidiOptions& options);

} // namespace korvanel::midi_file
