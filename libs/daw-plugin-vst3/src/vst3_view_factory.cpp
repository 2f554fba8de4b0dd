/*
 * Opens a plug-in's editor by creating its view, attaching that to the native parent and wrapping
 * the result in a handle that also receives the module. A missing view or a failed attachment is
 * returned as an error.
 */
#include "daw/plugin_vst3/vst3_view_factory.hpp"

#include "daw/plugin_vst3/abi/plug_view.hpp"
#include "daw/plugin_vst3/vst3_plugin_view_handle.hpp"

namespace daw::plugin_vst3 {

std::expected<std::unique_ptr<plugin_api::PluginViewHandle>, plugin_api::PluginError>
Vst3ViewFactory::open_view(plugin_api::NativeViewParent parent) {
    // The caller owns the reference createView returns, so it is adopted.
    auto view = VstRef<abi::IPlugView>::adopt(controller_->createView(abi::kEditorViewName));
    if (!view) {
        return std::unexpected(plugin_api::PluginError{
            plugin_api::PluginErrorKind::ViewFailed, "IEditController::createView returned null (plugin has no editor view)"});
    }
    auto attached = attach_view(std::move(view), parent, run_loop_);
    if (!attached) return std::unexpected(std::move(attached.error()));
    return std::make_unique<ModulePinnedPluginViewHandle>(std::move(*attached), module_);
}

} // namespace daw::plugin_vst3
