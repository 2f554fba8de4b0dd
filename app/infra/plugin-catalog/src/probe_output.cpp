#include "korvanel/plugin_catalog/probe_output.hpp"

#include "korvanel/plugin_catalog/probe_envelope.hpp"

#include "daw/core/json_parse.hpp"
#include "daw/core/utf8_text.hpp"
#include "daw/core/white_space.hpp"

#include <optional>
#include <string>
#include <utility>

namespace korvanel::plugin_catalog {
namespace {

// The last line holding the marker, without its line break.
std::optional<std::string_view> last_marker_line(std::string_view text) {
    std::size_t end = text.size();
    for (;;) {
        const std::size_t break_at = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
        const std::size_t begin = break_at == std::string_view::npos ? 0 : break_at + 1;
        std::string_view line = text.substr(begin, end - begin);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.find(kProbeMarker) != std::string_view::npos) return line;
        if (break_at == std::string_view::npos) return std::nullopt;
        end = break_at;
    }
}

} // namespace

std::expected<std::vector<daw::plugin_api::PluginInfo>, ProbeFailure> parse_probe_output(
    std::string_view stdout_bytes) {
    // Repairing invalid UTF-8 never touches ASCII bytes, so the line breaks
    // and the marker are found in the raw bytes and only the one line read
    // is repaired (the output may be 256 KiB of plug-in text).
    const auto line = last_marker_line(stdout_bytes);
    if (!line) return std::unexpected(ProbeFailure::protocol_missing());

    const std::string text = daw::core::lossy_utf8(*line);
    const auto parsed = json::parse(daw::core::trim_white_space(text), {.duplicate_keys = json::DuplicateKeys::refuse});
    if (!parsed) return std::unexpected(ProbeFailure::protocol_malformed(parsed.error().display()));
    auto envelope = json::read<ProbeEnvelope>(*parsed, {.mode = json::ReadMode::argument});
    if (!envelope) return std::unexpected(ProbeFailure::protocol_malformed(envelope.error().display()));

    if (envelope->marker != kProbeMarker) return std::unexpected(ProbeFailure::protocol_marker(envelope->marker));
    if (envelope->protocol_version != kProbeProtocolVersion) {
        return std::unexpected(ProbeFailure::protocol_version(envelope->protocol_version));
    }
    auto& plugins = envelope->outcome.plugins;
    if (!plugins) return std::unexpected(ProbeFailure::scan_error(std::move(plugins.error())));
    return std::move(*plugins);
}

} // namespace korvanel::plugin_catalog
