#pragma once
// The one JSON line a probe child prints: {"marker", "protocolVersion",
// "outcome"}, the outcome tagged by "status" ("success" with "plugins", or
// "error" with "message"). Written compact in that key order; read with the
// JSON toolkit from the object or the array form, unknown keys skipped,
// "status" anywhere in the outcome. A repeated key is refused by parsing with
// `DuplicateKeys::refuse`. Pure functions, any thread.

#include "daw/core/json_read.hpp"
#include "daw/core/json_write.hpp"
#include "daw/plugin_api/plugin_info.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::plugin_catalog {

namespace json = daw::core::json;

inline constexpr std::string_view kProbeMarker = "korvanel-plugin-scan-probe";
inline constexpr std::uint32_t kProbeProtocolVersion = 1;

struct ProbeOutcome {
    // The bundle's classes in the host's order, or the display text of the
    // host's error.
    std::expected<std::vector<daw::plugin_api::PluginInfo>, std::string> plugins;

    friend bool operator==(const ProbeOutcome&, const ProbeOutcome&) = default;
};

struct ProbeEnvelope {
    std::string marker{kProbeMarker};
    std::uint32_t protocol_version = kProbeProtocolVersion;
    ProbeOutcome outcome;

    friend bool operator==(const ProbeEnvelope&, const ProbeEnvelope&) = default;
};

void write_json(json::JsonWriter& writer, const ProbeOutcome& outcome);
void write_json(json::JsonWriter& writer, const ProbeEnvelope& envelope);

[[nodiscard]] json::ReadResult<ProbeOutcome> read_json(json::Tag<ProbeOutcome>, const json::Value& value,
                                                       const json::ReadContext& context);
[[nodiscard]] json::ReadResult<ProbeEnvelope> read_json(json::Tag<ProbeEnvelope>, const json::Value& value,
                                                        const json::ReadContext& context);

} // namespace korvanel::plugin_catalog
