/*
 * Gets a plug-in event's name and JSON payload from whichever alternative its variant holds; the
 * name is not part of the JSON.
 */
#include "korvanel/engine_event/plugin_event.hpp"

namespace korvanel::engine_event {

PluginEvent::PluginEvent(const PluginEvent&) = default;
PluginEvent::PluginEvent(PluginEvent&&) noexcept = default;
PluginEvent& PluginEvent::operator=(const PluginEvent&) = default;
PluginEvent& PluginEvent::operator=(PluginEvent&&) noexcept = default;
PluginEvent::~PluginEvent() = default;
bool PluginEvent::operator==(const PluginEvent&) const = default;

std::string_view PluginEvent::name() const noexcept {
    // The return type is deduced and std::visit needs a single one, so name must have the same
    // type in all alternatives.
    return std::visit([](const auto& alternative) { return alternative.name; }, value);
}

void write_json(json::JsonWriter& writer, const PluginEvent& event) {
    std::visit([&](const auto& alternative) { write_json(writer, alternative.payload); }, event.value);
}

} // namespace korvanel::engine_event
