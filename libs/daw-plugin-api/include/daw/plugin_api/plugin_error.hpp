#pragma once
// Errors of plug-in operations. `PluginError` is what lifecycle, state and view
// operations fail with (a kind and the back end's message, shown as
// "Kind: message"); `PluginProcessError` is the bare status code of a failed
// process or flush call, cheap enough for the audio thread. Plain values.

#include <cstdint>
#include <string>
#include <string_view>

namespace daw::plugin_api {

enum class PluginErrorKind : std::uint8_t {
    NotFound = 0,
    Unsupported = 1,
    InvalidIdentifier = 2,
    ScanFailed = 3,
    FactoryFailed = 4,
    ClassIdMismatch = 5,
    InstantiateFailed = 6,
    ActivateFailed = 7,
    DeactivateFailed = 8,
    StateFailed = 9,
    ViewFailed = 10,
    DestroyFailed = 11,
    Io = 12,
    Other = 13,
};

// The kind's name as written in display texts, e.g. "StateFailed".
[[nodiscard]] std::string_view plugin_error_kind_name(PluginErrorKind kind) noexcept;

struct PluginError {
    PluginErrorKind kind = PluginErrorKind::Other;
    std::string message; // names the failed step and the cause

    // "{kind}: {message}".
    [[nodiscard]] std::string display() const;
    // PluginError { kind: StateFailed, message: "..." }, for diagnostics.
    [[nodiscard]] std::string debug() const;

    friend bool operator==(const PluginError&, const PluginError&) = default;
};

struct PluginProcessError {
    std::int32_t code = 0;

    // Codes the back ends use; any other code is the plug-in's own process result.
    static constexpr std::int32_t kNotActive = -1;
    static constexpr std::int32_t kBlockTooLarge = -2;
    static constexpr std::int32_t kTooManyParameterChanges = -3;
    static constexpr std::int32_t kInputEventsFull = -4;
    static constexpr std::int32_t kMappedControllerChangesFull = -5;
    static constexpr std::int32_t kEditDuringFlush = -6;
    static constexpr std::int32_t kBridgeInstanceDestroyed = -100;

    friend bool operator==(const PluginProcessError&, const PluginProcessError&) = default;
};

} // namespace daw::plugin_api
