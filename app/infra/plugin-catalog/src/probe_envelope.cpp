/*
 * Defines the JSON form of the message a probe child prints and its parent reads back. The
 * envelope wraps a marker, a protocol version and an outcome, and the outcome is an object whose
 * status decides which other field it has. Writer and reader share the status tags, so both ends
 * must change together.
 */
#include "korvanel/plugin_catalog/probe_envelope.hpp"

#include "daw/plugin_api/plugin_json.hpp"

#include <array>
#include <utility>

namespace korvanel::plugin_catalog {
namespace {

// The order matters: the writer picks tags by index and the reader takes variant 0 as success.
constexpr std::array<std::string_view, 2> kStatusTags{"success", "error"};

} // namespace

void write_json(json::JsonWriter& writer, const ProbeOutcome& outcome) {
    writer.begin_object();
    // Exactly one of the two shapes is written: a plugin list with "success", or a message with
    // "error".
    if (outcome.plugins) {
        writer.field("status", kStatusTags[0]);
        writer.field("plugins", *outcome.plugins);
    } else {
        writer.field("status", kStatusTags[1]);
        writer.field("message", outcome.plugins.error());
    }
    writer.end_object();
}

void write_json(json::JsonWriter& writer, const ProbeEnvelope& envelope) {
    writer.begin_object();
    writer.field("marker", envelope.marker);
    writer.field("protocolVersion", envelope.protocol_version);
    writer.field("outcome", envelope.outcome);
    writer.end_object();
}

json::ReadResult<ProbeOutcome> read_json(json::Tag<ProbeOutcome>, const json::Value& value,
                                         const json::ReadContext& context) {
    const json::TagSpec spec{"status", kStatusTags, "internally tagged enum ProbeOutcome"};
    auto tag = json::read_tag(value, context, spec);
    if (!tag) return std::unexpected(std::move(tag.error()));
    if (tag->variant == 0) {
        json::RecordReader reader(tag->payload, context, "struct variant ProbeOutcome::Success");
        auto plugins = reader.required<std::vector<daw::plugin_api::PluginInfo>>("plugins");
        return reader.finish(ProbeOutcome{std::move(plugins)});
    }
    json::RecordReader reader(tag->payload, context, "struct variant ProbeOutcome::Error");
    auto message = reader.required<std::string>("message");
    return reader.finish(ProbeOutcome{std::unexpected(std::move(message))});
}

json::ReadResult<ProbeEnvelope> read_json(json::Tag<ProbeEnvelope>, const json::Value& value,
                                          const json::ReadContext& context) {
    json::RecordReader reader(value, context, "struct ProbeEnvelope");
    ProbeEnvelope envelope;
    // Marker and version are only read here; parse_probe_output compares them afterwards. An
    // envelope without an outcome therefore counts as malformed, even if its version differs too.
    envelope.marker = reader.required<std::string>("marker");
    envelope.protocol_version = reader.required<std::uint32_t>("protocolVersion");
    envelope.outcome = reader.required<ProbeOutcome>("outcome");
    return reader.finish(std::move(envelope));
}

} // namespace korvanel::plugin_catalog
