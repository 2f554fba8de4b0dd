#include "daw/plugin_vst3/host_plug_frame.hpp"

#include <cstdint>

namespace daw::plugin_vst3 {

VstRef<HostPlugFrame> HostPlugFrame::create(std::shared_ptr<HostPlugFrameInner> inner, VstRef<HostRunLoop> run_loop) {
    return VstRef<HostPlugFrame>::adopt(new HostPlugFrame(std::move(inner), std::move(run_loop)));
}

abi::tresult HostPlugFrame::queryInterface(const abi::TUID iid, void** obj) {
    if (obj == nullptr) return abi::kInvalidArgument;
    *obj = nullptr;
    if (iid == nullptr) return abi::kInvalidArgument;
    const abi::Uid wanted = abi::uid_from(iid);
    if (wanted == abi::FUnknown::iid || wanted == abi::IPlugFrame::iid) {
        *obj = static_cast<abi::IPlugFrame*>(this);
    } else if (wanted == abi::IRunLoop::iid && run_loop_) {
        *obj = static_cast<abi::IRunLoop*>(this);
    } else {
        return abi::kNoInterface;
    }
    addRef();
    return abi::kResultOk;
}

abi::uint32 HostPlugFrame::addRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

abi::uint32 HostPlugFrame::release() {
    const abi::uint32 left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

abi::tresult HostPlugFrame::resizeView(abi::IPlugView*, abi::ViewRect* newSize) {
    if (newSize == nullptr) return abi::kInvalidArgument;
    const std::int64_t width = std::int64_t{newSize->right} - newSize->left;
    const std::int64_t height = std::int64_t{newSize->bottom} - newSize->top;
    if (width > 0 && height > 0 && width <= INT32_MAX && height <= INT32_MAX &&
        !inner_->host_resize_in_progress.load(std::memory_order_acquire)) {
        inner_->own_request.store(static_cast<std::uint64_t>(width) << 32 | static_cast<std::uint64_t>(height),
                                  std::memory_order_release);
        inner_->requests->request(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
    }
    return abi::kResultOk;
}

abi::tresult HostPlugFrame::registerEventHandler(abi::IEventHandler* handler, abi::FileDescriptor fd) {
    return run_loop_->registerEventHandler(handler, fd);
}
abi::tresult HostPlugFrame::unregisterEventHandler(abi::IEventHandler* handler) {
    return run_loop_->unregisterEventHandler(handler);
}
abi::tresult HostPlugFrame::registerTimer(abi::ITimerHandler* handler, abi::TimerInterval milliseconds) {
    return run_loop_->registerTimer(handler, milliseconds);
}
abi::tresult HostPlugFrame::unregisterTimer(abi::ITimerHandler* handler) {
    return run_loop_->unregisterTimer(handler);
}

} // namespace daw::plugin_vst3
