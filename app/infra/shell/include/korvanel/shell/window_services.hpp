#pragma once
// What a window shell asks of the application it shows: command calls from
// the page, menu clicks, quitting and one event subscription. Every call is
// virtual, so a shell built as a module loaded at run time needs no symbol of
// the application it is loaded into. The application attaches the services
// to its window shell once, before the loop runs; they stay valid until the
// window shell is destroyed, but must not be used from its destructor.

#include "korvanel/shell/command_call.hpp"
#include "korvanel/shell/event_hub.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvanel::shell {

// One bounded subscription of every event (the oldest dropped when full).
class WindowEvents {
public:
    virtual ~WindowEvents() = default;
    [[nodiscard]] virtual std::optional<Event> try_next() = 0;
    [[nodiscard]] virtual std::uint64_t dropped() const = 0;
};

// Called on the emitting thread when an event arrives in an empty queue; it
// must only wake the reader (never block, never read the queue itself).
using EventsReady = std::function<void()>;

class WindowServices {
public:
    virtual ~WindowServices() = default;
    // Any thread: the same command delivery every other caller has.
    virtual void invoke(std::string name, CommandPayload payload, ReplySink reply) = 0;
    // Loop thread, with the id of a clicked custom menu item.
    virtual void menu_item_clicked(std::string_view item_id) = 0;
    // Any thread: the loop exits and the exit sequence runs.
    virtual void quit() = 0;
    [[nodiscard]] virtual std::unique_ptr<WindowEvents> subscribe_events(std::size_t capacity,
                                                                         EventsReady ready) = 0;
};

} // namespace korvanel::shell
