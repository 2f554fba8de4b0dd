/*
 * Copies the effect owners out of the registry while its mutex is held and sorts the copy after
 * release, so the lock stays short.
 */
#include "korvanel/audio_engine/effect_owner_list.hpp"

#include <algorithm>

namespace korvanel::audio_engine {

std::vector<std::string> sorted_effect_owners(const Guarded<AudioSourceRegistry>& sources) {
    std::vector<std::string> owners;
    {
        const std::scoped_lock lock(sources.mutex);
        owners.assign(sources.value.effect_owners().begin(), sources.value.effect_owners().end());
    }
    std::ranges::sort(owners);
    return owners;
}

} // namespace korvanel::audio_engine
