// The instance's editor: its view factory, handed out once.
#include "daw/plugin_vst3/vst3_instance.hpp"

#include "daw/plugin_vst3/host_run_loop.hpp"
#include "daw/plugin_vst3/vst3_view_factory.hpp"

namespace daw::plugin_vst3 {

// Gives null when the instance has no controller, and that refusal leaves the flag unset. The
// first call that finds a controller sets the flag, so later calls give null. The instance keeps
// its own references to what it passes on.
std::unique_ptr<plugin_api::PluginViewFactory> Vst3PluginInstance::detach_view_factory() {
    if (view_factory_detached_ || !controller_) return nullptr;
    view_factory_detached_ = true;
    std::vector<VstRef<abi::FUnknown>> host_objects;
    host_objects.push_back(VstRef<abi::FUnknown>::share(host_application_.get()));
    host_objects.push_back(VstRef<abi::FUnknown>::share(component_handler_.get()));
    return std::make_unique<Vst3ViewFactory>(controller_, std::move(host_objects), module_, process_run_loop());
}

} // namespace daw::plugin_vst3
