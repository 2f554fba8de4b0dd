#include "daw/plugin_host/graveyard_item.hpp"

#include "daw/core/overloaded.hpp"

#include <utility>

namespace daw::plugin_host {

namespace {

// Sources (with their effect chains) a replaced runtime frees per step, so no
// turn of the main thread's loop spends long on a large runtime.
constexpr std::size_t kRetiredSourcesPerStep = 16;

// One step of taking a replaced runtime apart; true while more remain.
bool reclaim_runtime_step(ProjectRuntimeReplacement& runtime) {
    if (!runtime.instrument_node_ids.empty()) {
        const core::AudioSourceId id = runtime.instrument_node_ids.back();
        runtime.instrument_node_ids.pop_back();
        if (audio_api::AudioSource* source = runtime.mixer.get_source_mut(id)) source->reclaim_on_control_thread();
        return true;
    }
    if (!runtime.plugins_destroyed) {
        runtime.plugins_destroyed = !runtime.mixer.release_retired_sources(kRetiredSourcesPerStep);
        return true;
    }
    return false;
}

} // namespace

bool GraveyardItem::needs_main_thread_reclaim() const noexcept {
    switch (kind()) {
    case Kind::PluginInstance:
    case Kind::ProjectRuntime:
    case Kind::TrackSignalPath: return true;
    case Kind::AudioSource: {
        const auto& source = std::get<std::unique_ptr<audio_api::AudioSource>>(payload_);
        return source && source->needs_main_thread_reclaim();
    }
    default: return false;
    }
}

bool GraveyardItem::reclaim_step() {
    return std::visit(
        core::Overloaded{
            [](std::unique_ptr<plugin_api::PluginInstance>& instance) {
                if (instance) (void)instance->destroy(); // teardown goes on whatever the plug-in says
                return false;
            },
            [](std::unique_ptr<audio_api::AudioSource>& source) {
                if (source) source->reclaim_on_control_thread();
                return false;
            },
            [](std::unique_ptr<ProjectRuntimeReplacement>& runtime) {
                return runtime ? reclaim_runtime_step(*runtime) : false;
            },
            [](mixer::RetiredTrackSignalPath& path) {
                path.destroy_plugins();
                return false;
            },
            [](auto&) { return false; },
        },
        payload_);
}

void GraveyardItem::reclaim_on_control_thread() && {
    while (reclaim_step()) {
    }
    // Destroys what the item held, in place: moving it into a local first
    // makes g++ 12 warn about the inactive alternatives of the moved-from copy.
    payload_.emplace<MidiBlockBox>();
}

} // namespace daw::plugin_host
