#pragma once
// Reads what a probe child printed on standard output. The last line that
// holds the marker text is the envelope, and only that line is tried, so
// output a plug-in prints before or after it does not disturb it (while a
// later line that also names the marker does). Lines end at "\n", with a
// "\r" before it dropped. Pure function, any thread.

#include "korvanel/plugin_catalog/probe_failure.hpp"

#include "daw/plugin_api/plugin_info.hpp"

#include <expected>
#include <string_view>
#include <vector>

namespace korvanel::plugin_catalog {

// The plug-in list of a "success" envelope; otherwise ProtocolMissing,
// ProtocolMalformed, ProtocolMarker, ProtocolVersion or ScanError.
[[nodiscard]] std::expected<std::vector<daw::plugin_api::PluginInfo>, ProbeFailure> parse_probe_output(
    std::string_view stdout_bytes);

} // namespace korvanel::plugin_catalog
