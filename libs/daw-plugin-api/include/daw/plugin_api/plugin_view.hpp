#pragma once
// A plug-in's editor: the factory an instance hands out once, the view handle it
// opens inside a host window, and the shared record of the sizes the plug-in
// asks for. The VST3 back end moves view calls to the main thread itself;
// `PluginViewResizeRequests` may be polled from any thread.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "daw/plugin_api/plugin_error.hpp"

namespace daw::plugin_api {

// The native window a view is embedded in.
struct NativeViewParent {
    enum class Platform : std::uint8_t {
        X11EmbedWindowId = 0, // `handle` is an X11 window id
    };
    Platform platform = Platform::X11EmbedWindowId;
    std::uintptr_t handle = 0;
};

// Latest size the plug-in asked for, taken by the host with one atomic exchange.
class PluginViewResizeRequests {
public:
    // Replaces a request not yet taken; a zero or negative width or height is ignored.
    void request(std::int32_t width, std::int32_t height) noexcept {
        if (width <= 0 || height <= 0) return;
        pending_.store(pack(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)),
                       std::memory_order_release);
    }

    // The latest (width, height) since the previous call, forgotten on return.
    [[nodiscard]] std::optional<std::pair<std::uint32_t, std::uint32_t>> take_requested_size() noexcept {
        const std::uint64_t taken = pending_.exchange(kNone, std::memory_order_acq_rel);
        if (taken == kNone) return std::nullopt;
        return std::pair{static_cast<std::uint32_t>(taken >> 32), static_cast<std::uint32_t>(taken)};
    }

private:
    static constexpr std::uint64_t kNone = 0; // sizes are positive, so 0 never packs a request
    static constexpr std::uint64_t pack(std::uint32_t w, std::uint32_t h) noexcept {
        return (std::uint64_t{w} << 32) | h;
    }
    std::atomic<std::uint64_t> pending_{kNone};
};

// Main thread: gives the window around a view the size (physical pixels) its
// plug-in asks for; true once the window has it.
using PluginViewWindowResizer = std::function<bool(std::uint32_t width, std::uint32_t height)>;

class PluginViewHandle {
public:
    virtual ~PluginViewHandle() = default;
    [[nodiscard]] virtual std::pair<std::uint32_t, std::uint32_t> requested_size() = 0;
    // False without touching the plug-in when the view cannot resize; true when
    // the plug-in took the size; `ViewFailed` when it refused or the view is closed.
    virtual std::expected<bool, PluginError> resize(std::uint32_t width, std::uint32_t height) = 0;
    [[nodiscard]] virtual bool can_resize() = 0;
    // Whether the plug-in accepted the factor.
    virtual bool try_set_content_scale(float scale) = 0;
    [[nodiscard]] virtual std::shared_ptr<PluginViewResizeRequests> resize_requests() = 0;
    // While set, size requests the plug-in makes are not recorded.
    virtual void set_host_resize_in_progress(bool in_progress) = 0;
    // Main thread. With a resizer, a size the plug-in asks for on the main
    // thread is given to the window and to the view before its request
    // returns, instead of being recorded. A format that has no such request
    // ignores it.
    virtual void set_window_resizer(PluginViewWindowResizer resizer) { static_cast<void>(resizer); }
    // Detaches and releases the view; later calls do nothing.
    virtual void close() = 0;
};

class PluginViewFactory {
public:
    virtual ~PluginViewFactory() = default;
    // `ViewFailed` when the plug-in has no editor view.
    virtual std::expected<std::unique_ptr<PluginViewHandle>, PluginError> open_view(NativeViewParent parent) = 0;
};

} // namespace daw::plugin_api
