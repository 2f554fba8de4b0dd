#pragma once
// What opening and binding an ARA session report: the probe status, and the
// shim's fixed-size probe record turned into an owned report whose texts are
// valid UTF-8. Pure conversions, any thread.

#include "daw/plugin_vst3/ara/ara_vst3_shim.h"
#include "daw/plugin_vst3/ara/archive.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace daw::plugin_vst3 {

struct AraVst3ProbeStatus {
    enum Kind : std::uint8_t {
        InvalidArgument = 0,
        NotSupported = 1,
        UnsupportedApiGeneration = 2,
        InvalidFactory = 3,
        DocumentControllerFailed = 4,
        ReadyToBind = 5,
        Bound = 6,
        BindFailed = 7,
        InvalidRoles = 8,
        AlreadyBound = 9,
        Unknown = 10, // any other raw value, kept in `raw`
    };
    Kind kind = InvalidArgument;
    std::int32_t raw = 0;

    // 0 to 9 by number; every other value (read as unsigned, so every
    // negative one too) is Unknown.
    [[nodiscard]] static AraVst3ProbeStatus from_raw(std::int32_t raw) noexcept;
    // "ReadyToBind", ..., or "Unknown(12)".
    [[nodiscard]] std::string name() const;

    bool operator==(const AraVst3ProbeStatus&) const = default;
};

struct AraVst3ProbeReport {
    std::string factory_id{};
    std::string plug_in_name{};
    std::string manufacturer_name{};
    std::string information_url{}; // not in the shim's record: filled from the factory metadata
    std::string version{};
    AraVst3ProbeStatus status{};
    std::int32_t lowest_api_generation = 0;
    std::int32_t highest_api_generation = 0;
    std::int32_t api_generation = 0;
    std::uint32_t known_roles = 0;
    std::uint32_t assigned_roles = 0;
    std::uint32_t bind_attempts = 0;
    bool entry_point_found = false;
    bool entry_point2_found = false;
    bool factory_runtime_retained = false;
    bool document_controller_ready = false;
    bool bound = false;

    // The factory's own texts in place of the record's cut ones.
    void use_factory_metadata(const AraArchiveMetadata& metadata);

    bool operator==(const AraVst3ProbeReport&) const = default;
};

// A text field of the shim's record: the bytes before its first NUL as UTF-8,
// every invalid sequence replaced by U+FFFD; a field without any NUL is read
// as Latin-1, each byte the character of that code point.
[[nodiscard]] std::string fixed_c_string(std::span<const char> field);

// The shim's probe record as open and bind fill it.
struct RawProbeResult {
    DawPluginVst3AraProbeReport record{};

    [[nodiscard]] AraVst3ProbeReport report() const;
};

} // namespace daw::plugin_vst3
