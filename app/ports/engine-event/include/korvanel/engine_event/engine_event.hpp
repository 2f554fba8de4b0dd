#pragma once
// Everything the running back end reports to the user interface, as one value
// handed to `EngineEventSink::emit`. Each alternative is one kind of report;
// the sink turns it into a named event with a JSON payload. Further kinds are
// added as alternatives; nothing depends on their positions. Plain value, any
// thread.

#include "korvanel/engine_event/plugin_event.hpp"

#include <type_traits>
#include <utility>
#include <variant>

namespace korvanel::engine_event {

struct EngineEvent {
    // Scanning, parameters, crashes and editor windows of plug-ins.
    struct Plugin {
        PluginEvent event;
        bool operator==(const Plugin&) const = default;
    };

    using Variant = std::variant<Plugin>;

    Variant value;

    template <typename Alternative>
        requires std::is_constructible_v<Variant, Alternative&&>
    EngineEvent(Alternative&& alternative) // NOLINT: every alternative is an engine event
        : value(std::forward<Alternative>(alternative)) {}

    bool operator==(const EngineEvent&) const = default;
};

} // namespace korvanel::engine_event
