/*
 * Turns send inputs into render sends, one for one and in order, with decibel gains made linear.
 */
#include "daw/engine/track_send_states.hpp"

#include <cmath>

#include "daw/mixer/channel_strip.hpp"

namespace daw::engine {

std::vector<audio_graph::RenderSend> track_send_states_from_inputs(std::vector<TrackSendInput> inputs) {
    std::vector<audio_graph::RenderSend> sends;
    sends.reserve(inputs.size());
    for (const TrackSendInput& input : inputs) {
        // A NaN gain becomes silence instead of reaching the mix as a level.
        const float level = std::isnan(input.gain_db) ? 0.0f : mixer::gain_db_to_linear(input.gain_db);
        sends.push_back(audio_graph::RenderSend{level, input.return_index, input.post_fader});
    }
    return sends;
}

} // namespace daw::engine
