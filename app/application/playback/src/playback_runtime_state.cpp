/*
 * Collects the instrument blocks of loop wraps, putting each new batch behind those still waiting
 * so that their order is kept.
 */
#include "korvanel/playback/playback_runtime_state.hpp"

#include <iterator>
#include <utility>

namespace korvanel::playback {

void PlaybackRuntimeIntents::push_loop_wrap_release_blocks(std::vector<InstrumentBlock> blocks) {
    if (blocks.empty()) return;
    // With nothing waiting, the whole vector is taken over instead of moving its blocks singly.
    if (loop_wrap_release_blocks.empty()) {
        loop_wrap_release_blocks = std::move(blocks);
        return;
    }
    loop_wrap_release_blocks.insert(loop_wrap_release_blocks.end(), std::make_move_iterator(blocks.begin()),
                                    std::make_move_iterator(blocks.end()));
}

} // namespace korvanel::playback
