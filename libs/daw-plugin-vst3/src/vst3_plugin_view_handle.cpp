/*
 * Attaches a plug-in's editor to an X11 window and manages it until it is closed. Attaching
 * produces a handle that owns the view and its frame; handle and frame share an inner object
 * through which pending sizes are exchanged. Resizing uses those sizes to tell the plug-in's own
 * requests from the user's. Closing detaches the view, after which resizing gives an error and
 * scaling gives false.
 */
#include "daw/plugin_vst3/vst3_plugin_view_handle.hpp"

#include <algorithm>
#include <string>

namespace daw::plugin_vst3 {

namespace {

using plugin_api::PluginError;
using plugin_api::PluginErrorKind;

PluginError view_failed(std::string message) { return PluginError{PluginErrorKind::ViewFailed, std::move(message)}; }

// "<what> (tresult=<code>)".
PluginError view_failed(std::string what, abi::tresult result) {
    what += " (tresult=";
    what += std::to_string(result);
    what += ')';
    return view_failed(std::move(what));
}

} // namespace

std::expected<std::unique_ptr<Vst3PluginViewHandle>, PluginError>
attach_view(VstRef<abi::IPlugView> view, plugin_api::NativeViewParent parent, VstRef<HostRunLoop> run_loop) {
    if (!view) return std::unexpected(view_failed("plug_view is null (= plugin has no editor)"));
    if (parent.platform != plugin_api::NativeViewParent::Platform::X11EmbedWindowId || parent.handle == 0) {
        return std::unexpected(view_failed("an X11 parent window id is required on Linux"));
    }
    const abi::tresult supported = view->isPlatformTypeSupported(abi::kPlatformTypeX11EmbedWindowID);
    if (supported != abi::kResultOk) {
        return std::unexpected(view_failed("plugin does not support X11EmbedWindowID", supported));
    }
    auto inner = std::make_shared<HostPlugFrameInner>();
    VstRef<HostPlugFrame> frame = HostPlugFrame::create(inner, std::move(run_loop));
    // The frame is set before attached, so a plug-in that needs it while building its window
    // already has it.
    view->setFrame(frame.get());
    const abi::tresult attached =
        view->attached(reinterpret_cast<void*>(parent.handle), abi::kPlatformTypeX11EmbedWindowID);
    if (attached != abi::kResultOk) return std::unexpected(view_failed("IPlugView::attached failed", attached));

    std::pair<std::uint32_t, std::uint32_t> size{kFallbackViewWidth, kFallbackViewHeight};
    abi::ViewRect rect{};
    const abi::tresult got = view->getSize(&rect);
    // The subtraction is done in 64 bits because it can exceed 32: right 2147483647 and left -1
    // give 2147483648. An empty, inverted or failed answer leaves the fallback size in place.
    const std::int64_t width = std::int64_t{rect.right} - rect.left;
    const std::int64_t height = std::int64_t{rect.bottom} - rect.top;
    if ((got == abi::kResultOk || got == abi::kResultFalse) && width >= 1 && height >= 1 && width <= UINT32_MAX &&
        height <= UINT32_MAX) {
        size = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    }
    const bool can_resize = view->canResize() == abi::kResultOk;
    return std::make_unique<Vst3PluginViewHandle>(std::move(view), std::move(frame), std::move(inner), size,
                                                  can_resize);
}

Vst3PluginViewHandle::Vst3PluginViewHandle(VstRef<abi::IPlugView> view, VstRef<HostPlugFrame> frame,
                                           std::shared_ptr<HostPlugFrameInner> inner,
                                           std::pair<std::uint32_t, std::uint32_t> size, bool can_resize) noexcept
    : view_(std::move(view)), frame_(std::move(frame)), inner_(std::move(inner)), size_(size),
      can_resize_(can_resize) {}

// close uses the frame to drop registrations, so the frame is released only afterwards.
Vst3PluginViewHandle::~Vst3PluginViewHandle() {
    close();
    frame_.reset();
}

// True means the view has the size, false that a fixed-size view was left alone, and an error that
// the view is closed or refused it.
std::expected<bool, PluginError> Vst3PluginViewHandle::resize(std::uint32_t width, std::uint32_t height) {
    if (!view_) return std::unexpected(view_failed("plug_view already closed"));
    // The window reporting the size resizeView gave the view at once: the view has it.
    std::uint64_t given = std::uint64_t{width} << 32 | height;
    // Width fills the upper 32 bits and height the lower. Zero stands for nothing pending, so 0 by
    // 0 is never matched. A match clears the value, so it counts once; a mismatch overwrites the
    // local copy, which is why the size is packed again below.
    if (given != 0 && inner_->given_size.compare_exchange_strong(given, 0, std::memory_order_acq_rel)) return true;
    // A view the user cannot resize still gets the size it asked for itself, once.
    std::uint64_t own = std::uint64_t{width} << 32 | height;
    const bool asked_for = own != 0 && inner_->own_request.compare_exchange_strong(own, 0, std::memory_order_acq_rel);
    if (!can_resize_ && !asked_for) return false;
    // The rectangle has signed edges, so larger values are capped: 4000000000 becomes 2147483647.
    const auto edge = [](std::uint32_t v) { return static_cast<abi::int32>(std::min<std::uint32_t>(v, INT32_MAX)); };
    abi::ViewRect rect{0, 0, edge(width), edge(height)};
    // The plug-in may adjust the rectangle; its answer is not a refusal.
    view_->checkSizeConstraint(&rect);
    const abi::tresult result = view_->onSize(&rect);
    if (result != abi::kResultOk) return std::unexpected(view_failed("IPlugView::onSize failed", result));
    return true;
}

// False covers a closed view, one without scaling support and one that refuses the factor.
bool Vst3PluginViewHandle::try_set_content_scale(float scale) {
    if (!view_) return false;
    const auto scaling = query_interface<abi::IPlugViewContentScaleSupport>(view_.get());
    return scaling && scaling->setContentScaleFactor(scale) == abi::kResultOk;
}

void Vst3PluginViewHandle::close() {
    // Emptying the member first makes a second or nested call return at once. The local reference
    // keeps the view alive through the steps below and is dropped when the function ends.
    VstRef<abi::IPlugView> view = std::move(view_);
    if (!view) return;
    view->removed();
    view->setFrame(nullptr);
    // The inner object is shared and may outlive this handle, so the window callback is removed
    // from it here.
    inner_->set_window_resizer({});
    // Before the view goes: what it registered, during its teardown too, is
    // never called again, and it may free its handlers with itself.
    frame_->drop_registrations();
}

} // namespace daw::plugin_vst3
