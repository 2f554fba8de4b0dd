/*
 * Reads mixer command arguments from JSON, turning numbers too large for a float into infinity
 * instead of rejecting them, and checking the array form of SetTrackInputArgs for its length
 * before the field table is applied.
 */
#include "korvanel/audio_commands/mixer_arguments.hpp"

#include <cmath>
#include <limits>

namespace korvanel::audio_commands {

namespace {

// A double whose nearest float is finite lies below FLT_MAX plus half an ulp.
constexpr double kFloatOverflow = 0x1.ffffffp127;

constexpr auto set_track_input_fields = json::fields<SetTrackInputArgs>(
    "struct SetTrackInputArgs", json::required("trackId", &SetTrackInputArgs::track_id),
    json::required("input", &SetTrackInputArgs::input), json::optional("trackKind", &SetTrackInputArgs::track_kind),
    json::optional("folderIndex", &SetTrackInputArgs::folder_index));

// Must match the number of entries in the table above; the error text in read_json names the same
// count.
constexpr std::size_t kSetTrackInputValues = 4;

} // namespace

json::ReadResult<float> read_f32_or_infinity(const json::Value& value, const json::ReadContext&) {
    auto wide = json::read_f64(value);
    if (!wide) return std::unexpected(json::JsonError::invalid_type(value, "f32"));
    // The range is tested before the cast, as a double beyond the range of float has no defined
    // conversion. 3.4028235e38 lies just above FLT_MAX and still rounds to it, while 1e39 becomes
    // infinity and -1e39 minus infinity.
    if (std::fabs(*wide) < kFloatOverflow) return static_cast<float>(*wide);
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    return *wide < 0 ? -kInfinity : kInfinity;
}

json::ReadResult<F32Argument> read_json(json::Tag<F32Argument>, const json::Value& value,
                                        const json::ReadContext& context) {
    auto read = read_f32_or_infinity(value, context);
    if (!read) return std::unexpected(std::move(read.error()));
    return F32Argument{*read};
}

json::ReadResult<SetTrackInputArgs> read_json(json::Tag<SetTrackInputArgs>, const json::Value& value,
                                              const json::ReadContext& context) {
    // In the array form the two nullable values must be there too.
    if (value.is_array() && value.size() < kSetTrackInputValues) {
        return std::unexpected(
            json::JsonError::invalid_length(value.size(), "struct SetTrackInputArgs with 4 elements"));
    }
    // In the object form trackKind and folderIndex may be left out.
    return json::read_record(set_track_input_fields, value, context);
}

} // namespace korvanel::audio_commands
