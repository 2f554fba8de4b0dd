#pragma once
// Incoming MIDI as "midi:input-activity" events for the input indicators:
// note-ons and note-offs at once, one item each; every other channel voice
// message marks its (port, channel) pending, and the pending pairs go out as
// one event of "pulse" items, in port then channel order, at most once per
// 33 ms. The first pulse goes out at once. Engine worker thread only; the
// clock is injected so tests decide what "now" is.

#include "korvanel/engine_event/engine_event_sink.hpp"

#include "daw/midi/midi_message.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace korvanel::engine_worker {

using SteadyInstant = std::chrono::steady_clock::time_point;
using NowFunction = std::function<SteadyInstant()>;

class MidiInputActivityEmitter {
public:
    static constexpr std::chrono::milliseconds kFlushInterval{33};

    explicit MidiInputActivityEmitter(NowFunction now = [] { return std::chrono::steady_clock::now(); });

    void push(engine_event::EngineEventSink& events, std::string_view port, const daw::midi::MidiMessage& message);
    void flush_if_due(engine_event::EngineEventSink& events, SteadyInstant now);

    [[nodiscard]] bool has_pending() const noexcept { return !pending_.empty(); }

private:
    NowFunction now_;
    std::optional<SteadyInstant> last_flush_;
    std::set<std::pair<std::string, std::uint8_t>> pending_;
};

} // namespace korvanel::engine_worker
