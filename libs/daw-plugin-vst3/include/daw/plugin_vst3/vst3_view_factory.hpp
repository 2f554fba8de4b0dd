#pragma once
// The editor factory an instance hands out once: it keeps the edit controller,
// the host objects the controller talks to and the plug-in's module alive for
// as long as views may exist, and opens views into X11 parent windows through
// the host's run loop. Main thread only; errors are `ViewFailed`.

#include "daw/plugin_api/plugin_view.hpp"
#include "daw/plugin_vst3/abi/edit_controller.hpp"
#include "daw/plugin_vst3/host_run_loop.hpp"
#include "daw/plugin_vst3/vst3_module.hpp"
#include "daw/plugin_vst3/vst_ref.hpp"

#include <memory>
#include <vector>

namespace daw::plugin_vst3 {

class Vst3ViewFactory final : public plugin_api::PluginViewFactory {
public:
    // `host_objects`: the host context and component handler of the instance.
    Vst3ViewFactory(VstRef<abi::IEditController> controller, std::vector<VstRef<abi::FUnknown>> host_objects,
                    std::shared_ptr<Vst3Module> module, VstRef<HostRunLoop> run_loop) noexcept
        : module_(std::move(module)), host_objects_(std::move(host_objects)), run_loop_(std::move(run_loop)),
          controller_(std::move(controller)) {}

    // createView("editor"), then attach_view; the handle pins the module.
    std::expected<std::unique_ptr<plugin_api::PluginViewHandle>, plugin_api::PluginError>
    open_view(plugin_api::NativeViewParent parent) override;

private:
    // Members go in reverse: the controller first, the module last.
    std::shared_ptr<Vst3Module> module_;
    std::vector<VstRef<abi::FUnknown>> host_objects_;
    VstRef<HostRunLoop> run_loop_;
    VstRef<abi::IEditController> controller_;
};

} // namespace daw::plugin_vst3
