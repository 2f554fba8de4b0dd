#pragma once
// A whole mixer built off the audio thread to replace the running one in one
// swap, with the ids of its instrument nodes and the compiler that describes
// it. Built on a control thread; the audio thread only swaps its members and
// retires it. Once retired it is taken apart on the main thread, one
// instrument node per step (see `GraveyardItem`).

#include <vector>

#include "daw/core/source_id.hpp"
#include "daw/mixer/mixer.hpp"
#include "daw/mixer/render_plan_compiler.hpp"

namespace daw::plugin_host {

struct ProjectRuntimeReplacement {
    mixer::Mixer mixer;
    std::vector<core::AudioSourceId> instrument_node_ids; // room for 8 reserved
    mixer::RenderPlanCompiler compiler;
    bool plugins_destroyed = false;

    // Control thread: wraps a fully built mixer; the compiler is its snapshot.
    [[nodiscard]] static ProjectRuntimeReplacement create(mixer::Mixer mixer);
};

} // namespace daw::plugin_host
