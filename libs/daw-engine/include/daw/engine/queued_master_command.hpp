#pragma once
// A master command prepared on the sending control thread: the command's
// topology part applied to a copy of the engine's render-plan compiler, the
// plan compiled from it, the delay lines that plan needs, the metronome a
// metronome or sample-rate command installs, the plug-in slot's panic counter
// and what the mixer's structural changes will take (`reserve_needs`), all
// built here, so the audio thread only swaps finished objects in. Control thread only; preparing
// allocates freely and never fails (refused compiler steps just leave the plan
// as it was).

#include <cstddef>
#include <cstdint>
#include <optional>

#include "daw/audio_graph/render_plan.hpp"
#include "daw/engine/master_command.hpp"
#include "daw/mixer/delay_line.hpp"
#include "daw/mixer/render_plan_compiler.hpp"

namespace daw::engine {

using audio_graph::CompiledMixerGraph;
using mixer::DelayLineReserve;
using mixer::RenderPlanCompiler;

// Which delay lines the running mixer holds once every queued command is
// applied: one per source from the first plan with latency on, and the return
// alignment lines from the first plan with return latency on.
struct DelayLinePresence {
    bool source_lines = false;
    bool return_alignment = false;
};

struct QueuedMasterCommand {
    MasterCommand command;
    std::optional<CompiledMixerGraph> graph;
    // The compiler to keep once the command is queued; present with a graph.
    std::optional<RenderPlanCompiler> compiler;
    // What the mixer takes while applying the command (maps sized by the queue).
    mixer::Mixer::ReserveNeeds reserve_needs{};

    // `engine_rate` is the rate a configured metronome renders its clicks at. A
    // replacement runtime's mixer gets its map headroom here.
    [[nodiscard]] static QueuedMasterCommand prepare(MasterCommand command, const RenderPlanCompiler& compiler,
                                                     std::uint32_t engine_rate);

    void destroy_owned_plugins_on_control_thread() { command.destroy_owned_plugins_on_control_thread(); }
};

// How many fresh delay lines the mixer takes while applying `queued` (its
// command, then its plan), given what it holds now. Updates `presence` to what
// it holds afterwards; the caller keeps that only when the command is queued.
[[nodiscard]] std::size_t delay_lines_needed(const QueuedMasterCommand& queued, const RenderPlanCompiler& before,
                                             DelayLinePresence& presence);

} // namespace daw::engine
