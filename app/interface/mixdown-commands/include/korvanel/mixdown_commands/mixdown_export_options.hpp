#pragma once
// The "options" of the mixdown and stems exports and the beat range inside
// them, with their strict readers. Both come as an object (keys no field
// names are ignored; a key given twice fails with "duplicate field `{}`"
// when the text is parsed with `DuplicateKeys::refuse`) or as an array of
// their values in order: the options of at most three (tailSeconds,
// projectPath, range), each of which may be null or left out; the range of
// exactly two ([startBeat, endBeat], both required: "missing field `{}`").
// Integer beats read as floating-point ones. A longer array fails with
// "invalid length {}, expected fewer elements in array". Plain values.

#include "daw/core/json_fields.hpp"

#include <optional>
#include <string>

namespace korvanel::mixdown_commands {

namespace json = daw::core::json;

struct MixdownRangePayload {
    double start_beat = 0.0;
    double end_beat = 0.0;

    bool operator==(const MixdownRangePayload&) const = default;
};

struct MixdownExportOptions {
    std::optional<double> tail_seconds{}; // none: the default tail
    std::optional<std::string> project_path{};
    std::optional<MixdownRangePayload> range{}; // none: the whole content

    bool operator==(const MixdownExportOptions&) const = default;
};

[[nodiscard]] json::ReadResult<MixdownRangePayload> read_json(json::Tag<MixdownRangePayload>, const json::Value& value,
                                                              const json::ReadContext& context);
[[nodiscard]] json::ReadResult<MixdownExportOptions> read_json(json::Tag<MixdownExportOptions>,
                                                               const json::Value& value,
                                                               const json::ReadContext& context);

} // namespace korvanel::mixdown_commands
