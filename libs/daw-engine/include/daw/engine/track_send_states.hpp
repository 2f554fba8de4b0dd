#pragma once
// A track's sends as the mixer commands carry them (gain in dB) turned into
// the mixer's send records (linear level). Pure: any thread, allocation only
// for the result.

#include <cstdint>
#include <vector>

#include "daw/audio_graph/render_plan.hpp"

namespace daw::engine {

struct TrackSendInput {
    float gain_db = 0.0f;
    std::uint8_t return_index = 0;
    bool post_fader = false;
};

// In order: level 10^(dB/20) capped at 4.0, minus infinity gives 0. A gain
// that is not a number gives 0 as well, so it can never reach a return bus.
[[nodiscard]] std::vector<audio_graph::RenderSend> track_send_states_from_inputs(std::vector<TrackSendInput> inputs);

} // namespace daw::engine
