#pragma once
// The editor areas as XEmbed embedders. A plug-in's editor makes its window
// inside the area it is given (or reparents one into it) and, when it speaks
// XEmbed, waits to be told it is embedded before it maps and paints: a child
// that carries _XEMBED_INFO gets XEMBED_EMBEDDED_NOTIFY (protocol version 0),
// is mapped when its XEMBED_MAPPED flag is set, and is mapped or unmapped when
// it sets or clears the flag later. A child without the property, or that maps
// itself once notified while its flag stays clear, is left to do so. Main thread only, with its connection; X errors (a child that went
// away meanwhile) only end the step that met them.

#include "x11_connection.hpp"

#include <vector>

namespace korvanel::plugin_window::x11 {

class XEmbedSockets {
public:
    explicit XEmbedSockets(X11Connection& connection) : connection_(connection) {}

    // `socket` must select SubstructureNotifyMask itself (its owner sets its
    // event mask when it makes it).
    void watch(::Window socket);
    // The socket and its children are forgotten (the socket is going).
    void forget(::Window socket);
    // True when the event is about a child of a socket, which nobody else
    // needs; false for every other event, the sockets' own included.
    bool handle(const XEvent& event);

private:
    struct Client {
        ::Window window = 0;
        ::Window socket = 0;
        bool notified = false;   // told it is embedded
        bool wants_map = false;  // its XEMBED_MAPPED flag as last read
    };

    [[nodiscard]] bool is_socket(::Window window) const;
    [[nodiscard]] Client* find_client(::Window window);
    void adopt(::Window socket, ::Window child);
    // Notifies a client whose property is there, then follows its flag.
    void follow_info(Client& client);
    void drop_client(::Window window);

    X11Connection& connection_;
    std::vector<::Window> sockets_;
    std::vector<Client> clients_;
};

} // namespace korvanel::plugin_window::x11
