#pragma once
// A live instance of a plug-in built outside the project, for window tests on
// a real display: made on the rig's main thread through the host's real
// instantiation, with its editor registered in the rig's registry. `release`
// (at the latest its destruction) retires every window entry on the main
// thread, as the application's exit does, then destroys the instance there.
// Test support; made and released on the test's thread.

#include "korvanel/plugin_window/plugin_window_retirement.hpp"
#include "korvanel/plugin_window/testing/x11_window_rig.hpp"

#include "daw/core/stable_hash.hpp"
#include "daw/plugin_api/plugin_identifier.hpp"
#include "daw/plugin_vst3/vst3_host.hpp"

#include <memory>
#include <string>
#include <utility>

namespace korvanel::plugin_window::testing {

class OutsideEditorInstance {
public:
    OutsideEditorInstance(X11WindowRig& rig, std::string instance_id)
        : instance_id(std::move(instance_id)), id{daw::core::stable_hash_u64(this->instance_id)}, rig_(rig) {}
    ~OutsideEditorInstance() { release(); }
    OutsideEditorInstance(const OutsideEditorInstance&) = delete;
    OutsideEditorInstance& operator=(const OutsideEditorInstance&) = delete;

    // Empty once made, else why not.
    [[nodiscard]] std::string make(const daw::plugin_api::PluginIdentifier& identifier) {
        return rig_.loop.run([&]() -> std::string {
            auto built = daw::plugin_vst3::Vst3Host().instantiate_impl(identifier);
            if (!built) return built.error().display();
            instance_ = std::move(*built);
            rig_.context.registry->register_entry(id, instance_id, "track-1", instance_->detach_view_factory());
            return {};
        });
    }

    void release() {
        if (auto batch = prepare_all_retirement(*rig_.context.registry, rig_.app())) {
            (void)PluginWindowRetirement::commit_on_main_thread(std::move(*batch), rig_.app(), *rig_.context.registry);
        }
        rig_.loop.drain();
        rig_.loop.run([&] {
            if (instance_) (void)instance_->destroy();
            instance_.reset();
        });
    }

    const std::string instance_id;
    const AudioSourceId id;

private:
    X11WindowRig& rig_;
    std::unique_ptr<daw::plugin_vst3::Vst3PluginInstance> instance_; // main thread only
};

} // namespace korvanel::plugin_window::testing
