#pragma once
// An attached editor view: `attach_view` embeds a plug-in's IPlugView into an
// X11 parent window and gives a `Vst3PluginViewHandle`; `ModulePinnedPluginViewHandle`
// keeps the plug-in's library loaded until that handle is gone. All calls on
// the main thread (the editor-window code's). Errors are `ViewFailed` with the
// failed step; a failed attach leaves nothing attached.

#include "daw/plugin_api/plugin_view.hpp"
#include "daw/plugin_vst3/abi/plug_view.hpp"
#include "daw/plugin_vst3/host_plug_frame.hpp"
#include "daw/plugin_vst3/host_run_loop.hpp"
#include "daw/plugin_vst3/vst3_module.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <utility>

namespace daw::plugin_vst3 {

// The size a view opens at when it reports none.
inline constexpr std::uint32_t kFallbackViewWidth = 800;
inline constexpr std::uint32_t kFallbackViewHeight = 600;

class Vst3PluginViewHandle final : public plugin_api::PluginViewHandle {
public:
    Vst3PluginViewHandle(VstRef<abi::IPlugView> view, VstRef<HostPlugFrame> frame,
                         std::shared_ptr<HostPlugFrameInner> inner, std::pair<std::uint32_t, std::uint32_t> size,
                         bool can_resize) noexcept;
    ~Vst3PluginViewHandle() override;
    Vst3PluginViewHandle(const Vst3PluginViewHandle&) = delete;
    Vst3PluginViewHandle& operator=(const Vst3PluginViewHandle&) = delete;

    // The size found at attach.
    [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> requested_size() override { return size_; }
    // False without a plug-in call for a view that cannot resize, unless the
    // size is the one it last asked for through resizeView (answered once);
    // true without a call for the size resizeView just gave it (once).
    std::expected<bool, plugin_api::PluginError> resize(std::uint32_t width, std::uint32_t height) override;
    [[nodiscard]] bool can_resize() override { return can_resize_; }
    bool try_set_content_scale(float scale) override;
    [[nodiscard]] std::shared_ptr<plugin_api::PluginViewResizeRequests> resize_requests() override {
        return inner_->requests;
    }
    void set_host_resize_in_progress(bool in_progress) override {
        inner_->host_resize_in_progress.store(in_progress, std::memory_order_release);
    }
    void set_window_resizer(plugin_api::PluginViewWindowResizer resizer) override {
        if (view_) inner_->set_window_resizer(std::move(resizer));
    }
    // Detaches the view, drops every run-loop registration made through its
    // frame, then releases it.
    void close() override;

private:
    VstRef<abi::IPlugView> view_;
    VstRef<HostPlugFrame> frame_;
    std::shared_ptr<HostPlugFrameInner> inner_;
    std::pair<std::uint32_t, std::uint32_t> size_;
    bool can_resize_;
};

class ModulePinnedPluginViewHandle final : public plugin_api::PluginViewHandle {
public:
    ModulePinnedPluginViewHandle(std::unique_ptr<plugin_api::PluginViewHandle> inner,
                                 std::shared_ptr<Vst3Module> module) noexcept
        : module_(std::move(module)), inner_(std::move(inner)) {}

    [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> requested_size() override { return inner_->requested_size(); }
    std::expected<bool, plugin_api::PluginError> resize(std::uint32_t width, std::uint32_t height) override {
        return inner_->resize(width, height);
    }
    [[nodiscard]] bool can_resize() override { return inner_->can_resize(); }
    bool try_set_content_scale(float scale) override { return inner_->try_set_content_scale(scale); }
    [[nodiscard]] std::shared_ptr<plugin_api::PluginViewResizeRequests> resize_requests() override {
        return inner_->resize_requests();
    }
    void set_host_resize_in_progress(bool in_progress) override { inner_->set_host_resize_in_progress(in_progress); }
    void set_window_resizer(plugin_api::PluginViewWindowResizer resizer) override {
        inner_->set_window_resizer(std::move(resizer));
    }
    void close() override { inner_->close(); }

private:
    // Declared first so that it is released last, after the view.
    std::shared_ptr<Vst3Module> module_;
    std::unique_ptr<plugin_api::PluginViewHandle> inner_;
};

// Takes over `view` (released on failure). The frame it gets answers IRunLoop
// through `run_loop` when one is given.
[[nodiscard]] std::expected<std::unique_ptr<Vst3PluginViewHandle>, plugin_api::PluginError>
attach_view(VstRef<abi::IPlugView> view, plugin_api::NativeViewParent parent, VstRef<HostRunLoop> run_loop);

} // namespace daw::plugin_vst3
