#include "daw/transport/transport_json.hpp"

#include <cstdint>
#include <utility>

namespace daw::transport {

json::ReadResult<TempoPoint> read_json(json::Tag<TempoPoint>, const json::Value& value,
                                       const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct TempoPoint");
    TempoPoint point;
    point.beat = r.required<double>("beat");
    point.bpm = r.required<double>("bpm");
    point.curve = r.value_or("curve", TempoCurve::Step);
    return r.finish(std::move(point));
}

void write_json(json::JsonWriter& writer, const TempoPoint& point) {
    writer.begin_object();
    writer.field("beat", point.beat);
    writer.field("bpm", point.bpm);
    if (point.curve != TempoCurve::Step) writer.field("curve", point.curve);
    writer.end_object();
}

json::ReadResult<TimeSignature> read_json(json::Tag<TimeSignature>, const json::Value& value,
                                          const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct TimeSignature");
    TimeSignature signature;
    signature.numerator = r.required<std::uint32_t>("numerator");
    signature.denominator = r.required<std::uint32_t>("denominator");
    return r.finish(std::move(signature));
}

void write_json(json::JsonWriter& writer, const TimeSignature& signature) {
    writer.begin_object();
    writer.field("numerator", signature.numerator);
    writer.field("denominator", signature.denominator);
    writer.end_object();
}

json::ReadResult<TimeSignaturePoint> read_json(json::Tag<TimeSignaturePoint>, const json::Value& value,
                                               const json::ReadContext& context) {
    json::RecordReader r(value, context, "struct TimeSignaturePoint");
    TimeSignaturePoint point;
    point.bar = r.required<std::uint32_t>("bar");
    point.numerator = r.required<std::uint32_t>("numerator");
    point.denominator = r.required<std::uint32_t>("denominator");
    return r.finish(std::move(point));
}

void write_json(json::JsonWriter& writer, const TimeSignaturePoint& point) {
    writer.begin_object();
    writer.field("bar", point.bar);
    writer.field("numerator", point.numerator);
    writer.field("denominator", point.denominator);
    writer.end_object();
}

} // namespace daw::transport
