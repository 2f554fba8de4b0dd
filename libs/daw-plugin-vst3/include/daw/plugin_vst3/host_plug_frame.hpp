#pragma once
// The host side of one editor view (IPlugFrame), which also answers IRunLoop by
// passing registrations on to the host's run loop. resizeView only records the
// size the plug-in asks for, in the shared resize requests (and as the size
// the view's handle answers with onSize once the window has it), unless the
// host is resizing the view itself; the editor-window code takes the request
// and resizes. Any thread may call resizeView or take a request (atomic words).

#include "daw/plugin_api/plugin_view.hpp"
#include "daw/plugin_vst3/abi/linux_run_loop.hpp"
#include "daw/plugin_vst3/abi/plug_view.hpp"
#include "daw/plugin_vst3/host_run_loop.hpp"

#include <atomic>
#include <cstdint>
#include <memory>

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
};

class HostPlugFrame final : public abi::IPlugFrame, public abi::IRunLoop {
public:
    // The run loop may be null: then the frame does not answer IRunLoop.
    static VstRef<HostPlugFrame> create(std::shared_ptr<HostPlugFrameInner> inner, VstRef<HostRunLoop> run_loop);

    abi::tresult queryInterface(const abi::TUID iid, void** obj) override;
    abi::uint32 addRef() override;
    abi::uint32 release() override;

    // kInvalidArgument for a null size; kResultOk otherwise, also when the
    // request is not recorded (a width or height below 1, or a host resize).
    abi::tresult resizeView(abi::IPlugView* view, abi::ViewRect* newSize) override;

    abi::tresult registerEventHandler(abi::IEventHandler* handler, abi::FileDescriptor fd) override;
    abi::tresult unregisterEventHandler(abi::IEventHandler* handler) override;
    abi::tresult registerTimer(abi::ITimerHandler* handler, abi::TimerInterval milliseconds) override;
    abi::tresult unregisterTimer(abi::ITimerHandler* handler) override;

private:
    HostPlugFrame(std::shared_ptr<HostPlugFrameInner> inner, VstRef<HostRunLoop> run_loop) noexcept
        : inner_(std::move(inner)), run_loop_(std::move(run_loop)) {}
    ~HostPlugFrame() = default;

    std::atomic<abi::uint32> count_{1};
    std::shared_ptr<HostPlugFrameInner> inner_;
    VstRef<HostRunLoop> run_loop_;
};

} // namespace daw::plugin_vst3
