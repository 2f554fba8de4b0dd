/*
 * Runs the embedder's side of XEmbed for windows that plug-ins put inside watched sockets. Events
 * enter through handle, which turns a child's creation or reparenting into adopt, its loss into
 * drop_client and a change of its info property into follow_info. Adoption ends in follow_info
 * too, so a property that is there from the start and one set later take the same path. Requests
 * on a child run inside checked, because its owner may destroy it at any moment.
 */
#include "x11_embedding.hpp"

#include <algorithm>

namespace korvanel::plugin_window::x11 {

namespace {

constexpr long kXEmbedEmbeddedNotify = 0;
constexpr long kXEmbedProtocolVersion = 0;
constexpr long kXEmbedMapped = 1L << 0;

// The window an event of a watched parent is about, or 0 for other kinds.
::Window subject_of(const XEvent& event) {
    // Each kind keeps the affected window in its own member; xany.window would give the window the
    // event was reported on, which for a child's event is the socket.
    switch (event.type) {
    case CreateNotify: return event.xcreatewindow.window;
    case DestroyNotify: return event.xdestroywindow.window;
    case MapNotify: return event.xmap.window;
    case UnmapNotify: return event.xunmap.window;
    case ReparentNotify: return event.xreparent.window;
    case ConfigureNotify: return event.xconfigure.window;
    case GravityNotify: return event.xgravity.window;
    case CirculateNotify: return event.xcirculate.window;
    default: return 0;
    }
}

} // namespace

void XEmbedSockets::watch(::Window socket) {
    if (!is_socket(socket)) sockets_.push_back(socket);
}

// Only the records go: a later PropertyNotify from a former child finds no client, and handle then
// returns false.
void XEmbedSockets::forget(::Window socket) {
    std::erase(sockets_, socket);
    std::erase_if(clients_, [&](const Client& client) { return client.socket == socket; });
}

bool XEmbedSockets::is_socket(::Window window) const {
    return std::find(sockets_.begin(), sockets_.end(), window) != sockets_.end();
}

// The pointer is into clients_, so it holds only until a client is added or erased.
XEmbedSockets::Client* XEmbedSockets::find_client(::Window window) {
    const auto found = std::find_if(clients_.begin(), clients_.end(), [&](const Client& c) { return c.window == window; });
    return found == clients_.end() ? nullptr : &*found;
}

void XEmbedSockets::drop_client(::Window window) {
    std::erase_if(clients_, [&](const Client& client) { return client.window == window; });
}

// Dropping an older record first keeps one record per child and resets both flags, so a child
// created in a socket and later reparented into one is notified afresh.
void XEmbedSockets::adopt(::Window socket, ::Window child) {
    drop_client(child);
    // Selected before the property is read, so a property set in between is not missed.
    if (!connection_.checked([&] { XSelectInput(connection_.display(), child, PropertyChangeMask); })) return;
    clients_.push_back(Client{child, socket, false});
    follow_info(clients_.back());
}

void XEmbedSockets::follow_info(Client& client) {
    Display* display = connection_.display();
    const Atoms& atoms = connection_.atoms();
    std::vector<long> info;
    if (!connection_.checked([&] { info = read_cardinals(display, client.window, atoms.xembed_info); })) return;
    // The record stays, so the PropertyNotify of a later write leads back here.
    if (info.size() < 2) return; // not an XEmbed client (yet)
    (void)connection_.checked([&] {
        if (!client.notified) {
            XEvent message{};
            message.xclient.type = ClientMessage;
            message.xclient.window = client.window;
            message.xclient.message_type = atoms.xembed;
            message.xclient.format = 32;
            message.xclient.data.l[0] = CurrentTime;
            message.xclient.data.l[1] = kXEmbedEmbeddedNotify;
            message.xclient.data.l[3] = static_cast<long>(client.socket);
            // The lower version is sent: a client that states 1 is told 0.
            message.xclient.data.l[4] = std::min(info[0], kXEmbedProtocolVersion);
            XSendEvent(display, client.window, False, NoEventMask, &message);
        }
        const bool wants_map = (info[1] & kXEmbedMapped) != 0;
        // Only a change of the flag sends a request. As wants_map starts false, a first read with
        // the flag set maps the window, and one with it clear sends nothing.
        if (wants_map && !client.wants_map) XMapWindow(display, client.window);
        if (!wants_map && client.wants_map) XUnmapWindow(display, client.window);
        client.wants_map = wants_map;
    });
    client.notified = true;
}

bool XEmbedSockets::handle(const XEvent& event) {
    if (event.type == PropertyNotify) {
        Client* client = find_client(event.xproperty.window);
        if (client == nullptr) return false;
        if (event.xproperty.atom == connection_.atoms().xembed_info) follow_info(*client);
        return true;
    }
    const ::Window parent = event.xany.window; // the window the event was reported on
    const ::Window subject = subject_of(event);
    // An event about the socket itself has the same window as subject and parent, and is left to
    // the socket's owner.
    if (subject == 0 || subject == parent || !is_socket(parent)) return false;
    if (event.type == CreateNotify) adopt(parent, subject);
    if (event.type == ReparentNotify) {
        // The old parent hears of the move as well as the new one; the new parent in the event
        // tells arrival from departure.
        if (event.xreparent.parent == parent) {
            adopt(parent, subject);
        } else {
            drop_client(subject);
        }
    }
    if (event.type == DestroyNotify) drop_client(subject);
    return true;
}

} // namespace korvanel::plugin_window::x11
