#include "korvanel/ui/ui_event_sink.hpp"

#include "daw/core/json_write.hpp"

#include <exception>

namespace korvanel::ui {

void UiEventSink::emit(const engine_event::EngineEvent& event) {
    try {
        (void)app_.emit(event.name(), daw::core::json::to_compact_json(event));
    } catch (const std::exception&) {
        // Out of memory while encoding: the event is lost, the producer goes on.
    }
}

} // namespace korvanel::ui
