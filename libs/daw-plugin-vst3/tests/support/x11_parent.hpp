#pragma once
// Test support for editor views: a mapped top-level X11 window on the display
// named by DISPLAY (under xvfb-run), which views are embedded in, read back
// from the X server. Without a display it is unavailable and the tests skip.
// X errors fail the test. The test's thread only.

#include "daw/plugin_api/plugin_view.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>

namespace daw::plugin_vst3::testing {

inline int report_x_error(Display*, XErrorEvent* error) {
    ADD_FAILURE() << "X error " << int(error->error_code) << " of request " << int(error->request_code) << " on 0x"
                  << std::hex << error->resourceid;
    return 0;
}

// A mapped top-level window on the display named by DISPLAY.
class X11Parent {
public:
    X11Parent() {
        XSetErrorHandler(report_x_error);
        const char* name = std::getenv("DISPLAY");
        if (name == nullptr || *name == '\0') return;
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1000, 800, 0, 0, 0);
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    ~X11Parent() {
        if (display_ == nullptr) return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    [[nodiscard]] bool available() const { return display_ != nullptr; }
    [[nodiscard]] plugin_api::NativeViewParent parent() const {
        return {plugin_api::NativeViewParent::Platform::X11EmbedWindowId, static_cast<std::uintptr_t>(window_)};
    }
    [[nodiscard]] Window window() const { return window_; }

    // The children of the parent window, as the server sees them.
    [[nodiscard]] unsigned child_count() {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        XSync(display_, False);
        if (XQueryTree(display_, window_, &root, &parent, &children, &count) == 0) return 0;
        if (children) XFree(children);
        return count;
    }
    [[nodiscard]] std::optional<Window> parent_of(Window child) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        XSync(display_, False);
        if (XQueryTree(display_, child, &root, &parent, &children, &count) == 0) return std::nullopt;
        if (children) XFree(children);
        return parent;
    }
    // Delivered to the client that made `target`.
    void send_client_message(Window target) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.format = 32;
        event.xclient.message_type = XInternAtom(display_, "DAW_TEST_WAKE", False);
        XSendEvent(display_, target, False, NoEventMask, &event);
        // Processed by the server before the plug-in may destroy the window.
        XSync(display_, False);
    }
    [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> size_of(Window child) {
        XWindowAttributes attributes{};
        XSync(display_, False);
        if (XGetWindowAttributes(display_, child, &attributes) == 0) return {0, 0};
        return {static_cast<std::uint32_t>(attributes.width), static_cast<std::uint32_t>(attributes.height)};
    }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

} // namespace daw::plugin_vst3::testing
