#pragma once
// The twelve plug-in events as one value: each alternative holds its payload
// record and carries its event name; the kind number is the alternative's
// position (0 "plugin:scan-started" ... 11 "plugin:window-header-action").
// Producers that emit directly use the names and payload writers; the others
// wrap the value in `EngineEvent::Plugin`. Plain value, any thread.

#include "korvanel/engine_event/plugin_payloads.hpp"

#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace korvanel::engine_event {

struct PluginEvent {
    struct ScanStarted {
        static constexpr std::string_view name = "plugin:scan-started";
        PluginScanStartedPayload payload;
        bool operator==(const ScanStarted&) const = default;
    };
    struct ScanProgress {
        static constexpr std::string_view name = "plugin:scan-progress";
        PluginScanProgressPayload payload;
        bool operator==(const ScanProgress&) const = default;
    };
    struct ScanFailedItem {
        static constexpr std::string_view name = "plugin:scan-failed-item";
        PluginScanFailedItemPayload payload;
        bool operator==(const ScanFailedItem&) const = default;
    };
    struct ScanCompleted {
        static constexpr std::string_view name = "plugin:scan-completed";
        PluginScanCompletedPayload payload;
        bool operator==(const ScanCompleted&) const = default;
    };
    struct ParamChanged {
        static constexpr std::string_view name = "plugin:param-changed";
        PluginParamChangedPayload payload;
        bool operator==(const ParamChanged&) const = default;
    };
    struct ParamGestureStarted {
        static constexpr std::string_view name = "plugin:param-gesture-started";
        PluginParamGesturePayload payload;
        bool operator==(const ParamGestureStarted&) const = default;
    };
    struct ParamGestureEnded {
        static constexpr std::string_view name = "plugin:param-gesture-ended";
        PluginParamGesturePayload payload;
        bool operator==(const ParamGestureEnded&) const = default;
    };
    struct InstanceCrashed {
        static constexpr std::string_view name = "plugin:instance-crashed";
        PluginInstanceCrashedPayload payload;
        bool operator==(const InstanceCrashed&) const = default;
    };
    struct AutoRecovered {
        static constexpr std::string_view name = "plugin:auto-recovered";
        PluginAutoRecoveredPayload payload;
        bool operator==(const AutoRecovered&) const = default;
    };
    struct AutoBypassed {
        static constexpr std::string_view name = "plugin:auto-bypassed";
        PluginAutoBypassedPayload payload;
        bool operator==(const AutoBypassed&) const = default;
    };
    struct WindowClosed {
        static constexpr std::string_view name = "plugin:window-closed";
        PluginWindowClosedPayload payload;
        bool operator==(const WindowClosed&) const = default;
    };
    struct WindowHeaderAction {
        static constexpr std::string_view name = "plugin:window-header-action";
        PluginWindowHeaderActionPayload payload;
        bool operator==(const WindowHeaderAction&) const = default;
    };

    using Variant = std::variant<ScanStarted, ScanProgress, ScanFailedItem, ScanCompleted, ParamChanged,
                                 ParamGestureStarted, ParamGestureEnded, InstanceCrashed, AutoRecovered, AutoBypassed,
                                 WindowClosed, WindowHeaderAction>;
    static constexpr std::size_t kKindCount = 12;
    static_assert(std::variant_size_v<Variant> == kKindCount);

    Variant value;

    template <typename Alternative>
        requires std::is_constructible_v<Variant, Alternative&&>
    PluginEvent(Alternative&& alternative) // NOLINT: every alternative is a plug-in event
        : value(std::forward<Alternative>(alternative)) {}

    [[nodiscard]] std::size_t kind() const noexcept { return value.index(); }
    [[nodiscard]] std::string_view name() const noexcept;

    // Defined in plugin_event.cpp: copying, moving, destroying and comparing visit every
    // alternative, and each unit that passes an event would compile them again.
    PluginEvent(const PluginEvent&);
    PluginEvent(PluginEvent&&) noexcept;
    PluginEvent& operator=(const PluginEvent&);
    PluginEvent& operator=(PluginEvent&&) noexcept;
    ~PluginEvent();

    bool operator==(const PluginEvent&) const;
};

// The payload record of the event, as its own JSON object.
void write_json(json::JsonWriter& writer, const PluginEvent& event);

} // namespace korvanel::engine_event
