/*
 * Gets an event's name and its JSON payload by visiting the variant it holds. Plugin is handled
 * apart in both, since it wraps a PluginEvent that has its own name and its own writer.
 */
#include "korvanel/engine_event/engine_event.hpp"

namespace korvanel::engine_event {

// Defaulted here and not in the header, so the code that copies, moves and compares the variant is
// generated in this one translation unit.
EngineEvent::EngineEvent(const EngineEvent&) = default;
EngineEvent::EngineEvent(EngineEvent&&) noexcept = default;
EngineEvent& EngineEvent::operator=(const EngineEvent&) = default;
EngineEvent& EngineEvent::operator=(EngineEvent&&) noexcept = default;
EngineEvent::~EngineEvent() = default;
bool EngineEvent::operator==(const EngineEvent&) const = default;

std::string_view EngineEvent::name() const noexcept {
    return std::visit(
        [](const auto& alternative) -> std::string_view {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(alternative)>, Plugin>) {
                return alternative.event.name();
            } else {
                return alternative.name;
            }
        },
        value);
}

void write_json(json::JsonWriter& writer, const EngineEvent& event) {
    std::visit(
        [&](const auto& alternative) {
            using Alternative = std::remove_cvref_t<decltype(alternative)>;
            if constexpr (std::is_same_v<Alternative, EngineEvent::Plugin>) {
                writer.value(alternative.event);
            } else if constexpr (std::is_same_v<Alternative, EngineEvent::DevicesChanged>) {
                // This event carries no data, so its payload is a JSON null and not an empty
                // object.
                writer.null();
            } else {
                writer.value(alternative.payload);
            }
        },
        event.value);
}

} // namespace korvanel::engine_event
