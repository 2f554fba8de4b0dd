#pragma once
// Where producers hand their engine events: the engine worker, the parameter
// throttle, the panic monitor, the device listener and the plug-in commands
// hold one. `emit` is called from many threads at once, never from the audio
// thread; it returns nothing and never fails towards the caller (delivery
// failures are the implementation's and are dropped).

#include "korvanel/engine_event/engine_event.hpp"

namespace korvanel::engine_event {

class EngineEventSink {
public:
    virtual ~EngineEventSink() = default;
    virtual void emit(const EngineEvent& event) = 0;
};

} // namespace korvanel::engine_event
