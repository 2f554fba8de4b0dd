/*
 * Implements the frame object through which a plug-in view asks for a new window size and
 * registers event handlers and timers. A resize is carried out at once through the installed
 * window resizer or, where that is not possible, recorded in the shared inner state and passed on
 * as a request. Registrations go to the run loop and are also remembered here, so that
 * drop_registrations can withdraw those the plug-in left behind.
 */
#include "daw/plugin_vst3/host_plug_frame.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace daw::plugin_vst3 {

VstRef<HostPlugFrame> HostPlugFrame::create(std::shared_ptr<HostPlugFrameInner> inner, VstRef<HostRunLoop> run_loop) {
    return VstRef<HostPlugFrame>::adopt(new HostPlugFrame(std::move(inner), std::move(run_loop)));
}

abi::tresult HostPlugFrame::queryInterface(const abi::TUID iid, void** obj) {
    if (obj == nullptr) return abi::kInvalidArgument;
    *obj = nullptr;
    if (iid == nullptr) return abi::kInvalidArgument;
    const abi::Uid wanted = abi::uid_from(iid);
    // FUnknown is answered with the IPlugFrame base, so both queries yield the same pointer.
    // IRunLoop is offered only when a run loop is held, because the registration methods
    // dereference it.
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
    // The acquire-release decrement makes writes done by other threads before their own release
    // visible to the thread that deletes. The result is kept in a local because no member may be
    // read after the delete.
    const abi::uint32 left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

void HostPlugFrameInner::set_window_resizer(plugin_api::PluginViewWindowResizer resizer) {
    std::lock_guard lock(resizer_mutex_);
    window_resizer_ = std::move(resizer);
}

// Returns a copy so that resize_now can call it with the mutex free; set_window_resizer may then
// run during that call.
plugin_api::PluginViewWindowResizer HostPlugFrameInner::window_resizer() const {
    std::lock_guard lock(resizer_mutex_);
    return window_resizer_;
}

abi::tresult HostPlugFrame::resizeView(abi::IPlugView* view, abi::ViewRect* newSize) {
    if (newSize == nullptr) return abi::kInvalidArgument;
    // Widened before subtracting, so extreme edges cannot overflow: right 2147483647 and left -1
    // give 2147483648, which the range check below turns away.
    const std::int64_t width = std::int64_t{newSize->right} - newSize->left;
    const std::int64_t height = std::int64_t{newSize->bottom} - newSize->top;
    // Empty or oversized rectangles, and calls made during a host resize, are answered with
    // success but change nothing.
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX ||
        inner_->host_resize_in_progress.load(std::memory_order_acquire)) {
        return abi::kResultOk;
    }
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    abi::tresult answer = abi::kResultOk;
    if (view != nullptr && resize_now(*view, *newSize, w, h, answer)) return answer;
    // Both sides share one atomic value, width in the upper 32 bits, so a reader cannot pair the
    // width of one request with the height of another.
    inner_->own_request.store(std::uint64_t{w} << 32 | h, std::memory_order_release);
    inner_->requests->request(static_cast<std::int32_t>(w), static_cast<std::int32_t>(h));
    return abi::kResultOk;
}

bool HostPlugFrame::resize_now(abi::IPlugView& view, abi::ViewRect& size, std::uint32_t width, std::uint32_t height,
                               abi::tresult& answer) {
    const plugin_api::PluginViewWindowResizer resizer = inner_->window_resizer();
    // The exchange admits one resize at a time. A call that finds the flag set, or no resizer,
    // returns false and resizeView falls back to a request.
    if (!resizer || resizing_.exchange(true, std::memory_order_acq_rel)) return false;
    // The plug-in's answers to its own resize (a resizeView from onSize, the
    // window's report of the new size) are not requests of its own.
    inner_->host_resize_in_progress.store(true, std::memory_order_release);
    const bool taken = resizer(width, height);
    if (taken) {
        inner_->given_size.store(std::uint64_t{width} << 32 | height, std::memory_order_release);
        // onSize gets a copy, so the caller's rectangle stays as passed even if the view writes to
        // its argument.
        abi::ViewRect rect = size;
        answer = view.onSize(&rect) == abi::kResultOk ? abi::kResultOk : abi::kResultFalse;
    }
    inner_->host_resize_in_progress.store(false, std::memory_order_release);
    resizing_.store(false, std::memory_order_release);
    return taken;
}

abi::tresult HostPlugFrame::registerEventHandler(abi::IEventHandler* handler, abi::FileDescriptor fd) {
    // Held across both the registration and its record, so drop_registrations cannot run between
    // them and miss the handler.
    std::lock_guard lock(registrations_mutex_);
    if (registrations_dropped_) return abi::kResultFalse;
    const abi::tresult result = run_loop_->registerEventHandler(handler, fd);
    if (result == abi::kResultOk) event_handlers_.push_back(handler);
    return result;
}

abi::tresult HostPlugFrame::unregisterEventHandler(abi::IEventHandler* handler) {
    std::lock_guard lock(registrations_mutex_);
    // Removes each record of the handler, matching the run loop, which drops all its entries for
    // that handler in one call.
    std::erase(event_handlers_, handler);
    return run_loop_->unregisterEventHandler(handler);
}

abi::tresult HostPlugFrame::registerTimer(abi::ITimerHandler* handler, abi::TimerInterval milliseconds) {
    std::lock_guard lock(registrations_mutex_);
    if (registrations_dropped_) return abi::kResultFalse;
    const abi::tresult result = run_loop_->registerTimer(handler, milliseconds);
    if (result == abi::kResultOk) timers_.push_back(handler);
    return result;
}

abi::tresult HostPlugFrame::unregisterTimer(abi::ITimerHandler* handler) {
    std::lock_guard lock(registrations_mutex_);
    std::erase(timers_, handler);
    return run_loop_->unregisterTimer(handler);
}

void HostPlugFrame::drop_registrations() {
    std::vector<abi::IEventHandler*> event_handlers;
    std::vector<abi::ITimerHandler*> timers;
    {
        std::lock_guard lock(registrations_mutex_);
        // Set in the same locked section that empties the lists, so a registration arriving later
        // is refused instead of being left behind.
        registrations_dropped_ = true;
        event_handlers.swap(event_handlers_);
        timers.swap(timers_);
    }
    if (!run_loop_) return;
    // A handler registered twice goes with its first unregistration.
    for (abi::IEventHandler* handler : event_handlers) static_cast<void>(run_loop_->unregisterEventHandler(handler));
    for (abi::ITimerHandler* handler : timers) static_cast<void>(run_loop_->unregisterTimer(handler));
}

} // namespace daw::plugin_vst3
