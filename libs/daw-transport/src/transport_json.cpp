/*
 * Builds one constant field table for each of three transport structs and hands each table to a
 * record macro, which ties the JSON key names to struct members.
 */
#include "daw/transport/transport_json.hpp"

#include "daw/core/json_fields.hpp"

namespace daw::transport {
namespace {

// A point's curve is the one field here with a fallback: it is declared with Step as its default,
// while beat and bpm are required.
constexpr auto tempo_point_fields = json::fields<TempoPoint>(
    "struct TempoPoint", json::required("beat", &TempoPoint::beat), json::required("bpm", &TempoPoint::bpm),
    json::defaulted("curve", &TempoPoint::curve, TempoCurve::Step, json::when_present));

constexpr auto time_signature_fields =
    json::fields<TimeSignature>("struct TimeSignature", json::required("numerator", &TimeSignature::numerator),
                                json::required("denominator", &TimeSignature::denominator));

constexpr auto time_signature_point_fields = json::fields<TimeSignaturePoint>(
    "struct TimeSignaturePoint", json::required("bar", &TimeSignaturePoint::bar),
    json::required("numerator", &TimeSignaturePoint::numerator),
    json::required("denominator", &TimeSignaturePoint::denominator));

} // namespace

// The macros stand outside the unnamed namespace but in the same file, since the tables they name
// are visible only here.
DAW_JSON_RECORD(TempoPoint, tempo_point_fields)
DAW_JSON_RECORD(TimeSignature, time_signature_fields)
DAW_JSON_RECORD(TimeSignaturePoint, time_signature_point_fields)

} // namespace daw::transport
