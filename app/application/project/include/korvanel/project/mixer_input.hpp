#pragma once
// Where the audio entering an audio or instrument track comes from: the track's
// own source, a logical hardware input port, or the output of another mixer
// node (a track, a return bus or the master bus). Plain values; references are
// checked by the document's mixer-input validation, not here.

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <variant>

namespace korvanel::project {

namespace json = daw::core::json;

enum class MixerOutputKind : std::uint8_t { Track, Return, Master };

constexpr std::array<std::string_view, 3> json_enum_names(json::Tag<MixerOutputKind>) {
    return {"track", "return", "master"};
}

struct TrackSourceInput {
    bool operator==(const TrackSourceInput&) const = default;
};

struct InputPortInput {
    std::string input_port_id{};

    bool operator==(const InputPortInput&) const = default;
};

struct MixerOutputInput {
    MixerOutputKind source_kind = MixerOutputKind::Track;
    std::string source_id{};

    bool operator==(const MixerOutputInput&) const = default;
};

using MixerInput = std::variant<TrackSourceInput, InputPortInput, MixerOutputInput>;

// JSON form: an object tagged by "kind" with the variant's members after it.
// In a project document the tag may also be the variant's index.
json::ReadResult<MixerInput> read_json(json::Tag<MixerInput>, const json::Value& value,
                                       const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const MixerInput& record);

// The same record read from a command argument: only the tag's text is taken.
[[nodiscard]] json::ReadResult<MixerInput> read_mixer_input_value(const json::Value& value);

} // namespace korvanel::project
