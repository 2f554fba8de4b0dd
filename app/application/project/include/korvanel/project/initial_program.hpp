#pragma once
// The program change sent for a MIDI or instrument track when playback starts
// from stopped. The three numbers take 0..255 as stored; senders must keep MIDI
// data bytes to 7 bits.

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"

#include <cstdint>
#include <optional>

namespace korvanel::project {

namespace json = daw::core::json;

struct InitialProgram {
    bool enabled = false;
    std::optional<std::uint8_t> bank_msb{};
    std::optional<std::uint8_t> bank_lsb{};
    std::uint8_t program = 0;

    bool operator==(const InitialProgram&) const = default;
};

// JSON form: all four keys always, an absent bank byte as null.
json::ReadResult<InitialProgram> read_json(json::Tag<InitialProgram>, const json::Value& value,
                                           const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const InitialProgram& record);

} // namespace korvanel::project
