/*
 * Bundles a mixer with a snapshot of its render-plan compiler and an empty source id list.
 */
#include "daw/plugin_host/project_runtime_replacement.hpp"

#include <utility>

namespace daw::plugin_host {

ProjectRuntimeReplacement ProjectRuntimeReplacement::create(mixer::Mixer mixer) {
    // Taken first, because the mixer is moved from below.
    mixer::RenderPlanCompiler compiler = mixer.render_plan_compiler_snapshot();
    std::vector<core::AudioSourceId> ids;
    ids.reserve(8);
    return ProjectRuntimeReplacement{std::move(mixer), std::move(ids), std::move(compiler), false};
}

} // namespace daw::plugin_host
