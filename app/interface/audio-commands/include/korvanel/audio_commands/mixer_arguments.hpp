#pragma once
// The argument records of the live mixer commands and their strict readers:
// a send of a track or folder bus (`daw::engine::TrackSendInput`), the "args"
// of "set_track_input" and "remove_track_input_runtime", and the gains and
// pans they carry, which read a JSON number beyond the 32-bit float range as
// an infinity of its sign (so a huge negative gain is silence). Records come
// as objects (other keys ignored) or as arrays of their values in declaration
// order. Plain values, any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "daw/core/json_fields.hpp"
#include "daw/engine/track_send_states.hpp"
#include "korvanel/project/mixer_input.hpp"

namespace korvanel::audio_commands {

namespace json = daw::core::json;

// Any JSON number as a 32-bit float; beyond the float's range an infinity.
[[nodiscard]] json::ReadResult<float> read_f32_or_infinity(const json::Value& value, const json::ReadContext& context);

// A gain in dB or a pan as a command argument, read by `read_f32_or_infinity`.
struct F32Argument {
    float value = 0.0f;
    friend bool operator==(const F32Argument&, const F32Argument&) = default;
};
[[nodiscard]] json::ReadResult<F32Argument> read_json(json::Tag<F32Argument>, const json::Value& value,
                                                      const json::ReadContext& context);

// "audio" or "instrument" (also {"audio": null} and {"instrument": null}).
enum class TrackInputRuntimeKind : std::uint8_t { Audio = 0, Instrument = 1 };

constexpr std::array<std::string_view, 2> json_enum_names(json::Tag<TrackInputRuntimeKind>) {
    return {"audio", "instrument"};
}

// The "args" of "set_track_input"; its array form has all four values.
struct SetTrackInputArgs {
    std::string track_id;
    project::MixerInput input;
    std::optional<std::string> track_kind; // only "instrument" means anything
    std::optional<std::uint8_t> folder_index;
    friend bool operator==(const SetTrackInputArgs&, const SetTrackInputArgs&) = default;
};
[[nodiscard]] json::ReadResult<SetTrackInputArgs> read_json(json::Tag<SetTrackInputArgs>, const json::Value& value,
                                                            const json::ReadContext& context);

// The "args" of "remove_track_input_runtime".
struct RemoveTrackInputRuntimeArgs {
    std::string track_id;
    TrackInputRuntimeKind track_kind = TrackInputRuntimeKind::Audio;
    friend bool operator==(const RemoveTrackInputRuntimeArgs&, const RemoveTrackInputRuntimeArgs&) = default;
};

constexpr auto json_fields(json::Tag<RemoveTrackInputRuntimeArgs>) {
    return json::fields<RemoveTrackInputRuntimeArgs>(
        "struct RemoveTrackInputRuntimeArgs", json::required("trackId", &RemoveTrackInputRuntimeArgs::track_id),
        json::required("trackKind", &RemoveTrackInputRuntimeArgs::track_kind));
}

} // namespace korvanel::audio_commands

namespace daw::engine {

// {"returnIndex", "gainDb", "postFader"}, all required.
constexpr auto json_fields(core::json::Tag<TrackSendInput>) {
    namespace json = core::json;
    return json::fields<TrackSendInput>(
        "struct TrackSendInput", json::required("returnIndex", &TrackSendInput::return_index),
        json::required("gainDb", &TrackSendInput::gain_db).read_with(&korvanel::audio_commands::read_f32_or_infinity),
        json::required("postFader", &TrackSendInput::post_fader));
}

} // namespace daw::engine
