#pragma once
// The engine events as the user interface hears them: `emit` names the event
// by its kind, encodes its payload as compact JSON and sends it to every
// subscriber of the application, on the caller's thread, with no queue, lock
// or state of its own beyond one copy of the application handle. Every
// failure (a refused name, a payload that cannot be encoded, nobody
// listening) is dropped: nothing is printed and the caller is not told.
// Called from many threads at once; never from the audio thread.

#include "korvanel/engine_event/engine_event_sink.hpp"

#include "korvanel/shell/app_handle.hpp"

namespace korvanel::ui {

class UiEventSink final : public engine_event::EngineEventSink {
public:
    explicit UiEventSink(shell::AppHandle app) : app_(std::move(app)) {}

    void emit(const engine_event::EngineEvent& event) override;

private:
    shell::AppHandle app_;
};

} // namespace korvanel::ui
