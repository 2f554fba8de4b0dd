/*
 * Turns the fixed-layout record that the ARA probe fills into a report of strings, numbers and
 * bools. RawProbeResult::report decodes the text fields, maps the status number to a kind and
 * splits the flag word. Once the factory's own metadata has been read, use_factory_metadata
 * overwrites the text taken from the record.
 */
#include "daw/plugin_vst3/ara/probe_report.hpp"

#include "daw/core/utf8_text.hpp"

#include <algorithm>
#include <array>

namespace daw::plugin_vst3 {

namespace {

// Indexed directly by the status kind, so the order here must follow the enumerators and a new
// status needs its name at the matching place.
constexpr std::array<const char*, 10> kProbeStatusNames = {
    "InvalidArgument",
    "NotSupported",
    "UnsupportedApiGeneration",
    "InvalidFactory",
    "DocumentControllerFailed",
    "ReadyToBind",
    "Bound",
    "BindFailed",
    "InvalidRoles",
    "AlreadyBound",
};

// Each byte as the character of that code point, in UTF-8.
std::string latin1_to_utf8(std::span<const char> bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text.push_back(c);
        } else {
            // Two bytes cover the rest of Latin-1: 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 |
            // 0x29).
            text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return text;
}

} // namespace

AraVst3ProbeStatus AraVst3ProbeStatus::from_raw(std::int32_t raw) noexcept {
    // As unsigned, a negative status becomes huge (-1 is 4294967295), so the single upper bound
    // below rejects it too. The raw number is kept for the name.
    const auto value = static_cast<std::uint32_t>(raw);
    return {value < kProbeStatusNames.size() ? static_cast<Kind>(value) : Unknown, raw};
}

std::string AraVst3ProbeStatus::name() const {
    // Must come before the lookup, as Unknown has no entry in the table.
    if (kind == Unknown) return "Unknown(" + std::to_string(raw) + ")";
    return kProbeStatusNames[kind];
}

// Bytes after the first NUL are ignored. A field without one is taken whole and read as Latin-1,
// where every byte has a meaning, while terminated text is read as UTF-8 with lossy repair.
std::string fixed_c_string(std::span<const char> field) {
    const auto nul = std::find(field.begin(), field.end(), '\0');
    if (nul == field.end()) return latin1_to_utf8(field);
    return core::lossy_utf8({field.data(), static_cast<std::size_t>(nul - field.begin())});
}

// Replaces the descriptive text only; status, API generations, roles and flags stay as the probe
// recorded them.
void AraVst3ProbeReport::use_factory_metadata(const AraArchiveMetadata& metadata) {
    factory_id = metadata.factory_id;
    plug_in_name = metadata.plug_in_name;
    manufacturer_name = metadata.manufacturer_name;
    information_url = metadata.information_url;
    version = metadata.plug_in_version;
}

AraVst3ProbeReport RawProbeResult::report() const {
    const auto has = [&](std::uint32_t flag) { return (record.flags & flag) != 0; };
    AraVst3ProbeReport report;
    report.factory_id = fixed_c_string(record.factory_id);
    report.plug_in_name = fixed_c_string(record.plug_in_name);
    report.manufacturer_name = fixed_c_string(record.manufacturer_name);
    report.version = fixed_c_string(record.version);
    report.status = AraVst3ProbeStatus::from_raw(record.status);
    report.lowest_api_generation = record.lowest_api_generation;
    report.highest_api_generation = record.highest_api_generation;
    report.api_generation = record.api_generation;
    report.known_roles = record.known_roles;
    report.assigned_roles = record.assigned_roles;
    report.bind_attempts = record.bind_attempts;
    report.entry_point_found = has(DAW_PLUGIN_VST3_ARA_FLAG_ENTRY_POINT);
    report.entry_point2_found = has(DAW_PLUGIN_VST3_ARA_FLAG_ENTRY_POINT2);
    report.factory_runtime_retained = has(DAW_PLUGIN_VST3_ARA_FLAG_FACTORY_RUNTIME_RETAINED);
    report.document_controller_ready = has(DAW_PLUGIN_VST3_ARA_FLAG_DOCUMENT_CONTROLLER_READY);
    report.bound = has(DAW_PLUGIN_VST3_ARA_FLAG_BOUND);
    return report;
}

} // namespace daw::plugin_vst3
