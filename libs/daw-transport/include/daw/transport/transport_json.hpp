#pragma once
// The JSON forms of musical time as the project document, command arguments
// and MIDI import carry them: tempo points {"beat", "bpm", "curve"} ("curve"
// optional, "step" or "linear", left out when "step"), time signatures
// {"numerator", "denominator"}, signature points {"bar", "numerator",
// "denominator"} and the transport status names. Points are read and written
// exactly as given; maps normalise them when built. Reading fails with the
// toolkit's error texts; writing into a project file passes the bounded
// document writer's error on unchanged. Pure functions, any thread.

#include <array>
#include <string_view>

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"
#include "daw/transport/tempo_map.hpp"
#include "daw/transport/time_signature_map.hpp"
#include "daw/transport/transport_status.hpp"

namespace daw::transport {

namespace json = daw::core::json;

constexpr std::array<std::string_view, 2> json_enum_names(json::Tag<TempoCurve>) { return {"step", "linear"}; }
constexpr std::array<std::string_view, 3> json_enum_names(json::Tag<TransportStatus>) { return kTransportStatusNames; }

[[nodiscard]] json::ReadResult<TempoPoint> read_json(json::Tag<TempoPoint>, const json::Value& value,
                                                     const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const TempoPoint& point);

[[nodiscard]] json::ReadResult<TimeSignature> read_json(json::Tag<TimeSignature>, const json::Value& value,
                                                        const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const TimeSignature& signature);

[[nodiscard]] json::ReadResult<TimeSignaturePoint> read_json(json::Tag<TimeSignaturePoint>, const json::Value& value,
                                                             const json::ReadContext& context);
void write_json(json::JsonWriter& writer, const TimeSignaturePoint& point);

} // namespace daw::transport
