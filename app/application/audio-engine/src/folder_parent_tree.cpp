/*
 * Records folder bus parents and refuses one that would close a cycle. Check, send and record
 * share one lock, so two changes cannot each pass the check and form a cycle together.
 */
#include "korvanel/audio_engine/folder_parent_tree.hpp"

namespace korvanel::audio_engine {

std::expected<void, std::string> FolderParentTree::set(std::uint64_t epoch, std::uint8_t folder,
                                                       std::optional<std::uint8_t> parent, const Send& send) {
    const std::scoped_lock lock(mutex_);
    // Parents from another epoch are forgotten before the check.
    if (epoch != epoch_) {
        epoch_ = epoch;
        parents_.fill(std::nullopt);
    }
    if (parent) {
        std::string path = std::to_string(folder);
        std::optional<std::uint8_t> step = parent;
        // The chain above the new parent; a well-formed tree ends within its size.
        for (std::size_t hops = 0; step && hops <= kFolderBusTreeSize; ++hops) {
            path += " -> " + std::to_string(*step);
            // With 1 under 2 and 2 under 3, putting 3 under 1 fails with "3 -> 1 -> 2 -> 3".
            if (*step == folder) return std::unexpected("folder bus parent would make a cycle: " + path);
            step = parents_[*step];
        }
    }
    // A failed send leaves the old parent recorded.
    if (auto sent = send(); !sent) return sent;
    parents_[folder] = parent;
    return {};
}

} // namespace korvanel::audio_engine
