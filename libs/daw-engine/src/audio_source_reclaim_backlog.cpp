/*
 * Empties the ring of retired items into a vector, under a mutex that lets one consumer pop at a
 * time.
 */
#include "daw/engine/audio_source_reclaim_backlog.hpp"

namespace daw::engine {

std::vector<GraveyardItem> AudioSourceReclaimBacklog::take_graveyard_items() {
    std::lock_guard lock(consumer_mutex_);
    std::vector<GraveyardItem> items;
    while (std::optional<GraveyardItem> item = ring_.try_pop()) items.push_back(std::move(*item));
    return items;
}

} // namespace daw::engine
