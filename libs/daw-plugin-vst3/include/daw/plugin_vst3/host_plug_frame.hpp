#pragma once
// The host side of one editor view (IPlugFrame), which also answers IRunLoop by
// passing registrations on to the host's run loop. A size the plug-in asks for
// with resizeView on the main thread goes to the window through the resizer
// the editor-window code set, and to the view's onSize, before resizeView
// returns. Without a resizer, off the main thread, or when the window does not
// take it, the size is only recorded in the shared resize requests (and as the
// size the view's handle answers with onSize once the window has it) for the
// editor-window code to take. Nothing is done while the host resizes the view
// itself. The frame keeps the handlers registered through it, and drops them
// all, refusing later ones, when its view is closed.
#include "daw/plugin_api/plugin_view.hpp"
#include "daw/plugin_vst3/abi/linux_run_loop.hpp"
#include "daw/plugin_vst3/abi/plug_view.hpp"
#include "daw/plugin_vst3/host_run_loop.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace daw::plugin_vst3 {

// Shared by the plug frame and its view handle.
struct HostPlugFrameInner {
    std::shared_ptr<plugin_api::PluginViewResizeRequests> requests =
        std::make_shared<plugin_api::PluginViewResizeRequests>();
    std::atomic<bool> host_resize_in_progress{false};
    // The size the plug-in last asked for, packed as width << 32 | height, 0
    // for none: IPlugFrame's contract answers it with onSize, even for a view
    // the user cannot resize.
    std::atomic<std::uint64_t> own_request{0};
    // The size resizeView gave the view at once, packed as above, 0 for none:
    // the window's report of that size must not reach the view again.
    std::atomic<std::uint64_t> given_size{0};

    void set_window_resizer(plugin_api::PluginViewWindowResizer resizer);
    [[nodiscard]] plugin_api::PluginViewWindowResizer window_resizer() const;

private:
    mutable std::mutex resizer_mutex_;
    plugin_api::PluginViewWindowResizer window_resizer_;
};

class HostPlugFrame final : public abi::IPlugFrame, public abi::IRunLoop {
public:
    // The run loop may be null: then the frame does not answer IRunLoop.
    static VstRef<HostPlugFrame> create(std::shared_ptr<HostPlugFrameInner> inner, VstRef<HostRunLoop> run_loop);

    abi::tresult queryInterface(const abi::TUID iid, void** obj) override;
    abi::uint32 addRef() override;
    abi::uint32 release() override;

    // kInvalidArgument for a null size; kResultFalse when the view refused
    // the size the window took; kResultOk otherwise, also when the request is
    // not recorded (a width or height below 1, or a host resize).
    abi::tresult resizeView(abi::IPlugView* view, abi::ViewRect* newSize) override;

    // kResultFalse once the frame's registrations were dropped.
    abi::tresult registerEventHandler(abi::IEventHandler* handler, abi::FileDescriptor fd) override;
    abi::tresult unregisterEventHandler(abi::IEventHandler* handler) override;
    abi::tresult registerTimer(abi::ITimerHandler* handler, abi::TimerInterval milliseconds) override;
    abi::tresult unregisterTimer(abi::ITimerHandler* handler) override;

    // Unregisters every handler registered through this frame and refuses
    // later registrations: the host never calls a closed view's handlers.
    void drop_registrations();

private:
    HostPlugFrame(std::shared_ptr<HostPlugFrameInner> inner, VstRef<HostRunLoop> run_loop) noexcept
        : inner_(std::move(inner)), run_loop_(std::move(run_loop)) {}
    ~HostPlugFrame() = default;

    // Gives the window and the view the size at once; false when it was not
    // done here (no resizer, the window refused, or within such a resize).
    bool resize_now(abi::IPlugView& view, abi::ViewRect& size, std::uint32_t width, std::uint32_t height,
                    abi::tresult& answer);

    std::atomic<abi::uint32> count_{1};
    std::shared_ptr<HostPlugFrameInner> inner_;
    VstRef<HostRunLoop> run_loop_;
    std::atomic<bool> resizing_{false};

    std::mutex registrations_mutex_;
    std::vector<abi::IEventHandler*> event_handlers_; // identities; the run loop holds the references
    std::vector<abi::ITimerHandler*> timers_;
    bool registrations_dropped_ = false;
};

} // namespace daw::plugin_vst3
