#pragma once
// The position of a member in its owner's chain list, read under the caller's
// lock of that chain table. Pure.

#include "korvanel/plugin_runtime/plugin_instance_map.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>

namespace korvanel::plugin_runtime {

// None when the owner has no list or the member is not in it.
[[nodiscard]] inline std::optional<std::size_t> chain_position(const PluginInstanceMap::Chains& chains,
                                                               AudioSourceId owner, AudioSourceId member) {
    const auto list = chains.find(owner);
    if (list == chains.end()) return std::nullopt;
    const auto found = std::find(list->second.begin(), list->second.end(), member);
    if (found == list->second.end()) return std::nullopt;
    return static_cast<std::size_t>(std::distance(list->second.begin(), found));
}

// Slot indices are 8-bit on the audio thread.
inline constexpr std::size_t kMaxSlotIndex = 255;

} // namespace korvanel::plugin_runtime
